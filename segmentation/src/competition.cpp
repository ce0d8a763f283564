/*
 * Seeds the connectedness map and runs its sweeps, either one at a time in a chosen direction or
 * repeatedly until nothing changes. Sweeps with labels let the seeds compete, while the run with a
 * null label pointer updates the map alone.
 */
#include "lumora/competition.h"

#include "sweeps.h"

namespace lumora {

// Labels of zero or below count as unseeded. Labels 0, 2, 5 over densities 0.1, 0.4, 0.9 give map
// 0, 0.4, 0.9 and return 5.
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

int forwardSweep(const float* density, float* map, int* labels, Extent extent, unsigned threads) {
  return static_cast<int>(detail::SweepEngine(density, map, labels, extent, {threads}).sweep(true));
}

int backwardSweep(const float* density, float* map, int* labels, Extent extent, unsigned threads) {
  return static_cast<int>(detail::SweepEngine(density, map, labels, extent, {threads}).sweep(false));
}

int competeSeeds(const float* density, float* map, int* labels, Extent extent, std::FILE* out, unsigned threads) {
  return detail::sweepUntilStable(density, map, labels, extent, out, false, {threads});
}

int connectednessSweeps(const float* density, float* map, Extent extent, std::FILE* out, unsigned threads) {
  return detail::sweepUntilStable(density, map, nullptr, extent, out, true, {threads});
}

}  // namespace lumora
