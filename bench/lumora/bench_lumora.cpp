// Seed competition sweeps on a 256^3 volume with 8 seeds, beside a plain loop of the same
// rule over raw arrays. Reports voxel updates per second.
#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "lumora/competition.h"

namespace {

constexpr std::size_t kSide = 256;

struct Scene {
  lumora::Extent extent{kSide, kSide, kSide};
  std::vector<float> density;
  std::vector<int> seeds;

  Scene() : density(extent.voxels()), seeds(extent.voxels(), 0) {
    std::mt19937 random(1);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    for (auto& d : density) d = value(random);
    for (int s = 1; s <= 8; ++s) seeds[random() % seeds.size()] = s;
  }
};

const Scene& scene() {
  static const Scene instance;
  return instance;
}

// The same update rule written as plainly as possible.
int plainSweep(const float* density, float* map, int* labels, int n, bool forward) {
  int changes = 0;
  for (int zi = 0; zi < n; ++zi)
    for (int yi = 0; yi < n; ++yi)
      for (int xi = 0; xi < n; ++xi) {
        const int x = forward ? xi : n - 1 - xi, y = forward ? yi : n - 1 - yi,
                  z = forward ? zi : n - 1 - zi;
        const long i = x + static_cast<long>(n) * (y + static_cast<long>(n) * z);
        const float old = map[i];
        float best = old;
        int bestLabel = labels[i];
        for (int k = forward ? 0 : 14; k < (forward ? 13 : 27); ++k) {
          const int ux = x + k % 3 - 1, uy = y + (k / 3) % 3 - 1, uz = z + k / 9 - 1;
          if (ux < 0 || uy < 0 || uz < 0 || ux >= n || uy >= n || uz >= n) continue;
          const long j = ux + static_cast<long>(n) * (uy + static_cast<long>(n) * uz);
          if (map[j] > best) {
            best = map[j];
            bestLabel = labels[j];
          }
        }
        const float d = density[i];
        if (d > best) {
          map[i] = best;
          labels[i] = bestLabel;
          if (std::fabs(best - old) > 1e-4f) ++changes;
        } else {
          map[i] = d;
          if (std::fabs(d - old) > 1e-4f) {
            ++changes;
            labels[i] = bestLabel;
          }
        }
      }
  return changes;
}

template <bool Library>
void SweepPair(benchmark::State& state) {
  const Scene& s = scene();
  std::vector<float> map(s.density.size());
  std::vector<int> labels = s.seeds;
  lumora::initialiseSeeds(s.density.data(), map.data(), labels.data(), labels.size());
  for (auto _ : state) {
    int changes;
    if constexpr (Library) {
      changes = lumora::forwardSweep(s.density.data(), map.data(), labels.data(), s.extent) +
                lumora::backwardSweep(s.density.data(), map.data(), labels.data(), s.extent);
    } else {
      changes = plainSweep(s.density.data(), map.data(), labels.data(), kSide, true) +
                plainSweep(s.density.data(), map.data(), labels.data(), kSide, false);
    }
    benchmark::DoNotOptimize(changes);
  }
  state.counters["voxel_updates"] = benchmark::Counter(
      2.0 * static_cast<double>(s.density.size()) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

BENCHMARK(SweepPair<true>)->Name("competition_sweeps")->Unit(benchmark::kMillisecond);
BENCHMARK(SweepPair<false>)->Name("plain_loop_sweeps")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
