#!/usr/bin/env python3
"""Writes the example volumes: three density blobs on a noisy floor (blobs.vtk) and a
seed-label volume (blobs-seeds.vtk) with seeds 1, 2 and 4 in the blobs and the
background label 3 in the corners."""
import math
import random

N = 64
BLOBS = [((20, 22, 24), 7.0), ((44, 40, 30), 9.0), ((30, 44, 46), 6.0)]
SEEDS = {1: (20, 22, 24), 2: (44, 40, 30), 4: (30, 44, 46)}
BACKGROUND = 3


def header(title, kind):
    return (f"# vtk DataFile Version 3.0\n{title}\nBINARY\nDATASET STRUCTURED_POINTS\n"
            f"DIMENSIONS {N} {N} {N}\nSPACING 1 1 1\nORIGIN 0 0 0\nPOINT_DATA {N ** 3}\n"
            f"SCALARS {kind} unsigned_char 1\nLOOKUP_TABLE default\n").encode()


def main():
    rng = random.Random(7)
    density = bytearray(N ** 3)
    seeds = bytearray(N ** 3)
    for z in range(N):
        for y in range(N):
            for x in range(N):
                value = 0.0
                for (cx, cy, cz), radius in BLOBS:
                    r2 = (x - cx) ** 2 + (y - cy) ** 2 + (z - cz) ** 2
                    value = max(value, math.exp(-r2 / (2 * radius * radius)))
                value = 0.08 + 0.85 * value + rng.uniform(-0.05, 0.05)
                density[x + N * (y + N * z)] = max(0, min(255, round(255 * value)))
    for label, (x, y, z) in SEEDS.items():
        seeds[x + N * (y + N * z)] = label
    for x in (1, N - 2):
        for y in (1, N - 2):
            for z in (1, N - 2):
                seeds[x + N * (y + N * z)] = BACKGROUND
    with open("blobs.vtk", "wb") as out:
        out.write(header("blobs", "density") + bytes(density) + b"\n")
    with open("blobs-seeds.vtk", "wb") as out:
        out.write(header("blobs seeds", "labels") + bytes(seeds) + b"\n")


if __name__ == "__main__":
    main()
