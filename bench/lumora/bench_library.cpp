// Library functions of Lumora on synthetic volumes: the chamfer distance map (two
// sweeps) and grey-level thinning of a solid block. Reports voxels per second.
#include <benchmark/benchmark.h>
#include <itkImageRegionIteratorWithIndex.h>

#include "lumora/distance.h"
#include "lumora/thinning.h"

namespace {

// Fills cubic ITK volumes from a function of the voxel index and times two library calls on them.
// Each volume is built once, before the timing loop, and every iteration passes the same one.
template <typename Volume, typename Value>
typename Volume::Pointer makeVolume(unsigned n, Value value) {
  auto volume = Volume::New();
  typename Volume::RegionType region;
  region.SetSize({{n, n, n}});
  volume->SetRegions(region);
  volume->Allocate();
  for (itk::ImageRegionIteratorWithIndex<Volume> it(volume, region); !it.IsAtEnd(); ++it) {
    const auto i = it.GetIndex();
    it.Set(value(i[0], i[1], i[2]));
  }
  return volume;
}

void BM_ChamferDistance(benchmark::State& state) {
  const auto n = static_cast<unsigned>(state.range(0));
  // A voxel is a source where the weighted sum is a multiple of 997: (0, 0, 0) is one, and so is
  // (2, 31, 20), as 14 + 403 + 580 = 997. That scatters about one source per thousand voxels
  // without a random generator.
  auto sources =
      makeVolume<LabelVolume>(n, [](long x, long y, long z) { return (x * 7 + y * 13 + z * 29) % 997 == 0; });
  for (auto _ : state) benchmark::DoNotOptimize(optimalweightsdistancetransform(sources));
  state.SetItemsProcessed(state.iterations() * n * n * n);
}
BENCHMARK(BM_ChamferDistance)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond);

void BM_ThinSolidBlock(benchmark::State& state) {
  const auto n = static_cast<unsigned>(state.range(0));
  // Leaves a shell of zeros one voxel thick around the block: for n = 16 the block spans 1 to 14,
  // which is 2744 of the 4096 voxels.
  const long last = static_cast<long>(n) - 2;
  auto grey = makeVolume<FloatVolume>(n, [last](long x, long y, long z) {
    const bool inside = x >= 1 && y >= 1 && z >= 1 && x <= last && y <= last && z <= last;
    return inside ? 0.5f + 0.001f * static_cast<float>((x * 3 + y * 5 + z * 7) % 100) : 0.0f;
  });
  auto mask = makeVolume<LabelVolume>(n, [](long, long, long) { return 0; });
  for (auto _ : state) benchmark::DoNotOptimize(iterthin3Dgrey(grey, mask));
  // Counts the zero shell too, so the rate is per voxel of the volume.
  state.SetItemsProcessed(state.iterations() * n * n * n);
}
BENCHMARK(BM_ThinSolidBlock)->Arg(16)->Arg(24)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
