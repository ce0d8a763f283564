#include "lumora/competition.h"

#include <cmath>
#include <cstddef>

namespace lumora {
namespace {

struct Offset {
  int dx, dy, dz;
};

// Neighbours 0 to 12 of the 3x3x3 numbering (dx + 1) + 3 (dy + 1) + 9 (dz + 1): those
// before the voxel in raster order.
constexpr Offset kForwardSet[13] = {
    {-1, -1, -1}, {0, -1, -1}, {1, -1, -1}, {-1, 0, -1}, {0, 0, -1}, {1, 0, -1}, {-1, 1, -1},
    {0, 1, -1},   {1, 1, -1},  {-1, -1, 0}, {0, -1, 0},  {1, -1, 0}, {-1, 0, 0}};

// Neighbours 14 to 26: those after the voxel in raster order.
constexpr Offset kBackwardSet[13] = {
    {1, 0, 0},   {-1, 1, 0}, {0, 1, 0}, {1, 1, 0},  {-1, -1, 1}, {0, -1, 1}, {1, -1, 1},
    {-1, 0, 1},  {0, 0, 1},  {1, 0, 1}, {-1, 1, 1}, {0, 1, 1},   {1, 1, 1}};

// Stores the voxel's new value and label; returns 1 when the change counts.
inline int settle(float density, float old, float best, int bestLabel, float& map, int& label) {
  if (density > best) {
    map = best;
    label = bestLabel;
    return std::fabs(best - old) > kChangeTolerance ? 1 : 0;
  }
  // Capped by its own density: the label follows only a counted change.
  map = density;
  if (std::fabs(density - old) > kChangeTolerance) {
    label = bestLabel;
    return 1;
  }
  return 0;
}

template <bool Forward>
int sweep(const float* density, float* map, int* labels, Extent extent) {
  const Offset* set = Forward ? kForwardSet : kBackwardSet;
  const auto nx = static_cast<std::ptrdiff_t>(extent.nx);
  const auto ny = static_cast<std::ptrdiff_t>(extent.ny);
  const auto nz = static_cast<std::ptrdiff_t>(extent.nz);
  std::ptrdiff_t step[13];
  for (int k = 0; k < 13; ++k) step[k] = set[k].dx + nx * (set[k].dy + ny * set[k].dz);

  int changes = 0;
  auto visit = [&](std::ptrdiff_t x, std::ptrdiff_t y, std::ptrdiff_t z, bool interior) {
    const std::ptrdiff_t i = x + nx * (y + ny * z);
    const float old = map[i];
    float best = old;
    int bestLabel = labels[i];
    // Strictly greater: the voxel itself wins ties, then the lowest neighbour number.
    if (interior) {
      for (int k = 0; k < 13; ++k) {
        const float v = map[i + step[k]];
        if (v > best) {
          best = v;
          bestLabel = labels[i + step[k]];
        }
      }
    } else {
      for (int k = 0; k < 13; ++k) {
        const std::ptrdiff_t ux = x + set[k].dx, uy = y + set[k].dy, uz = z + set[k].dz;
        if (ux < 0 || uy < 0 || uz < 0 || ux >= nx || uy >= ny || uz >= nz) continue;
        const float v = map[i + step[k]];
        if (v > best) {
          best = v;
          bestLabel = labels[i + step[k]];
        }
      }
    }
    changes += settle(density[i], old, best, bestLabel, map[i], labels[i]);
  };

  for (std::ptrdiff_t zi = 0; zi < nz; ++zi) {
    const std::ptrdiff_t z = Forward ? zi : nz - 1 - zi;
    for (std::ptrdiff_t yi = 0; yi < ny; ++yi) {
      const std::ptrdiff_t y = Forward ? yi : ny - 1 - yi;
      const bool rowInterior = z > 0 && z < nz - 1 && y > 0 && y < ny - 1;
      for (std::ptrdiff_t xi = 0; xi < nx; ++xi) {
        const std::ptrdiff_t x = Forward ? xi : nx - 1 - xi;
        visit(x, y, z, rowInterior && x > 0 && x < nx - 1);
      }
    }
  }
  return changes;
}

}  // namespace

int initialiseSeeds(const float* density, float* map, const int* labels, std::size_t voxels) {
  int largest = 0;
  for (std::size_t i = 0; i < voxels; ++i) {
    if (labels[i] > 0) {
      map[i] = density[i];
      if (labels[i] > largest) largest = labels[i];
    } else {
      map[i] = 0.0f;
    }
  }
  return largest;
}

int forwardSweep(const float* density, float* map, int* labels, Extent extent) {
  return sweep<true>(density, map, labels, extent);
}

int backwardSweep(const float* density, float* map, int* labels, Extent extent) {
  return sweep<false>(density, map, labels, extent);
}

int competeSeeds(const float* density, float* map, int* labels, Extent extent, std::FILE* out) {
  int forward = 1, backward = 1, iteration = 0;
  while (forward != 0 || backward != 0) {
    ++iteration;
    std::fprintf(out, "iteration %4d: \t", iteration);
    std::fflush(out);
    forward = forwardSweep(density, map, labels, extent);
    std::fprintf(out, "fwd: %10d\t", forward);
    std::fflush(out);
    if (forward == 0 && backward == 0) break;
    backward = backwardSweep(density, map, labels, extent);
    std::fprintf(out, "bwd: %10d\n", backward);
    std::fflush(out);
  }
  return iteration;
}

}  // namespace lumora
