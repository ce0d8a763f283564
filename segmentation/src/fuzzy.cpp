/*
 * Computes fuzzy connectedness, a distance transform weighted by membership, and a descending path
 * through a map. The two transforms work on flat arrays in raster order and alternate forward and
 * backward sweeps until the values settle. Path growing instead walks greedily from one seed
 * voxel. Each result is put back into a new volume on the region of its input.
 */
#include "lumora/fuzzy.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <vector>

#include "lumora/competition.h"
#include "raster.h"

namespace {

using lumora::detail::Raster;

// Runs the sweeps until a forward and a backward sweep in a row change nothing.
// `sweep(forward, iteration)` returns the number of changed voxels.
template <typename Sweep>
void sweepUntilStable(const char* iterationFormat, Sweep&& sweep) {
  // Both counts start at 1 so that the loop is entered and a quiet first forward sweep does not
  // end it before a backward sweep has run.
  int iteration = 0, fwd = 1, bwd = 1;
  while (fwd != 0 || bwd != 0) {
    ++iteration;
    std::printf(iterationFormat, iteration);
    std::fflush(stdout);
    fwd = sweep(true, iteration);
    std::printf("fwd: %10d\t", fwd);
    std::fflush(stdout);
    // The previous backward sweep and this forward sweep both changed nothing, so another backward
    // sweep is not needed. Counts of 5, 0, 0 stop here in the second iteration.
    if (fwd == 0 && bwd == 0) {
      std::printf("\n");
      std::fflush(stdout);
      break;
    }
    bwd = sweep(false, iteration);
    std::printf("bwd: %10d\n", bwd);
    std::fflush(stdout);
  }
  std::cerr << "completed" << std::endl;
}

// Visits every voxel, in raster order when `forward`, else from the last to the first.
template <typename Visit>
void rasterWalk(const Raster& r, bool forward, Visit&& visit) {
  if (forward) {
    for (long z = 0; z < r.nz; ++z)
      for (long y = 0; y < r.ny; ++y)
        for (long x = 0; x < r.nx; ++x) visit(x, y, z);
  } else {
    for (long z = r.nz - 1; z >= 0; --z)
      for (long y = r.ny - 1; y >= 0; --y)
        for (long x = r.nx - 1; x >= 0; --x) visit(x, y, z);
  }
}

}  // namespace

FloatVolume::Pointer fuzzyConnectednessMap(FloatVolume::Pointer density, LabelVolume::Pointer seeds) {
  std::cerr << "fuzzy connectedness map:" << std::endl;
  const auto region = density->GetRequestedRegion();
  const auto seedRegion = seeds->GetRequestedRegion();
  // Seeds and densities are paired by their position in the flat arrays, so the voxel counts must
  // agree before the two are read together.
  if (seedRegion.GetNumberOfPixels() != region.GetNumberOfPixels()) {
    throw itk::ExceptionObject(__FILE__, __LINE__,
                               "fuzzyConnectednessMap: the seed volume does not match the density in size");
  }
  const Raster r(region);
  const auto d = lumora::detail::readRegion(density.GetPointer(), region);
  const auto labels = lumora::detail::readRegion(seeds.GetPointer(), seedRegion);
  std::vector<float> m(r.voxels());
  // Seed voxels start at their own density and the rest at zero. The label numbers are not used
  // beyond this test, so all seeds feed one common map.
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<float>(labels[i]) > 0.0f ? d[i] : 0.0f;

  const lumora::Extent extent{static_cast<std::size_t>(r.nx), static_cast<std::size_t>(r.ny),
                              static_cast<std::size_t>(r.nz)};
  lumora::connectednessSweeps(d.data(), m.data(), extent, stdout);
  std::cerr << "completed" << std::endl;
  return lumora::detail::newVolume<FloatVolume>(region, m);
}

FloatVolume::Pointer fuzzyDistanceTransform(FloatVolume::Pointer membership) {
  std::cerr << "fuzzy distance transform:" << std::endl;
  const auto region = membership->GetRequestedRegion();
  const Raster r(region);
  const auto m = lumora::detail::readRegion(membership.GetPointer(), region);
  std::vector<float> dist(r.voxels(), 0.0f);

  sweepUntilStable("\titeration %4d: \t", [&](bool forward, int iteration) {
    int changed = 0;
    const int first = forward ? 0 : 14, last = forward ? 12 : 26;
    // The distances are allocated as zero, and taking a minimum could never raise them. The first
    // forward sweep therefore starts each member voxel from a large value, and later sweeps can
    // only lower it.
    const bool fromFar = forward && iteration == 1;
    rasterWalk(r, forward, [&](long x, long y, long z) {
      const std::size_t c = r.at(x, y, z);
      // Voxels without membership stay at distance zero and act as the sources. If there are none,
      // the member voxels keep 1000000.
      if (m[c] <= 0.0f) return;
      const float old = dist[c];
      float candidate = fromFar ? 1000000.0f : old;
      r.forNeighbours(x, y, z, first, last, [&](std::size_t q, int n) {
        // A step costs the mean membership of its two ends times the neighbour weight. Memberships
        // 0.4 and 0.8 with a weight of 1 would cost 0.6.
        const float sum = m[q] + m[c];
        const float step =
            static_cast<float>(0.5 * static_cast<double>(sum) * static_cast<double>(lumora::detail::chamferWeight(n)));
        candidate = std::min(candidate, dist[q] + step);
      });
      // Changes within the tolerance are neither stored nor counted, so rounding noise cannot keep
      // the sweeps going.
      if (std::fabs(candidate - old) > lumora::kChangeTolerance) {
        dist[c] = candidate;
        ++changed;
      }
    });
    return changed;
  });
  return lumora::detail::newVolume<FloatVolume>(region, dist);
}

// Follows the steepest descent: each step moves to the lowest of the neighbours that lie strictly
// below the current voxel, and the walk ends at a local minimum. Values fall at every step, so it
// must end. The result holds 1 on the path, including the seed, and 0 elsewhere.
LabelVolume::Pointer pathGrowing(FloatVolume::Pointer map, FloatVolume::IndexType seed) {
  const auto region = map->GetRequestedRegion();
  if (!region.IsInside(seed)) {
    throw itk::ExceptionObject(__FILE__, __LINE__, "pathGrowing: the seed lies outside the map");
  }
  const Raster r(region);
  const auto values = lumora::detail::readRegion(map.GetPointer(), region);
  std::vector<int> path(r.voxels(), 0);
  // Array positions count from the start of the region: a seed at x = 12 in a region starting at
  // 10 becomes x = 2.
  long x = seed[0] - region.GetIndex(0), y = seed[1] - region.GetIndex(1), z = seed[2] - region.GetIndex(2);
  for (;;) {
    const std::size_t c = r.at(x, y, z);
    float best = values[c];
    int chosen = -1;
    r.forNeighbours(x, y, z, 0, 26, [&](std::size_t q, int n) {
      if (path[q] == 0 && values[q] < best) {
        best = values[q];
        chosen = n;
      }
    });
    path[c] = 1;
    if (chosen < 0) break;
    x += lumora::detail::offsetX(chosen);
    y += lumora::detail::offsetY(chosen);
    z += lumora::detail::offsetZ(chosen);
  }
  return lumora::detail::newVolume<LabelVolume>(region, path);
}
