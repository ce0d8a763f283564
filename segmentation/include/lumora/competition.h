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

// One raster sweep, forward over the 13 earlier neighbours or backward (from the last
// voxel to the first) over the 13 later ones; map and labels are updated in place.
// Returns the number of counted changes.
int forwardSweep(const float* density, float* map, int* labels, Extent extent);
int backwardSweep(const float* density, float* map, int* labels, Extent extent);

// Alternates forward and backward sweeps until a forward and a backward sweep in a row
// count no change, printing the iteration counters to `out`. Returns the iterations run.
int competeSeeds(const float* density, float* map, int* labels, Extent extent, std::FILE* out);

}  // namespace lumora
