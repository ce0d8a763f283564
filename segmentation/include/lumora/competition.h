// Seed competition by fuzzy connectedness on raw voxel arrays in raster order
// (x fastest, then y, then z).
#pragma once

#include <cstddef>
#include <cstdio>

namespace lumora {

struct Extent {
  std::size_t nx = 0, ny = 0, nz = 0;
  std::size_t voxels() const { return nx * ny * nz; }
};

// Changes smaller than this (in single precision) are stored but not counted.
inline constexpr float kChangeTolerance = 1e-4f;

// Seeds (label > 0) start at their density, every other voxel at 0. Returns the
// largest seed label, 0 when there is none.
int initialiseSeeds(const float* density, float* map, const int* labels, std::size_t voxels);

// The threads a sweep uses unless told otherwise: OMP_NUM_THREADS when it starts with a
// positive number, else every processor this process may run on. Small volumes use fewer.
unsigned sweepThreads();

// One raster sweep, forward over the 13 earlier neighbours or backward (from the last
// voxel to the first) over the 13 later ones; map and labels are updated in place.
// Returns the number of counted changes. The result is the same for every number of
// `threads` (0: sweepThreads()).
int forwardSweep(const float* density, float* map, int* labels, Extent extent, unsigned threads = 0);
int backwardSweep(const float* density, float* map, int* labels, Extent extent, unsigned threads = 0);

// Alternates forward and backward sweeps until a forward and a backward sweep in a row
// count no change, printing the iteration counters to `out`. Returns the iterations run.
int competeSeeds(const float* density, float* map, int* labels, Extent extent, std::FILE* out, unsigned threads = 0);

// The same sweeps on the map alone, without labels, for the connectedness map: a
// forward sweep that ends the loop is followed by a newline.
int connectednessSweeps(const float* density, float* map, Extent extent, std::FILE* out, unsigned threads = 0);

}  // namespace lumora
