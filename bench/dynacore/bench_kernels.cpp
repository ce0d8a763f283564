// One force evaluation and one Verlet-list build for 4096 particles on a 16^3 lattice in
// a box of 32, with one host thread and with all cores.
#include <benchmark/benchmark.h>

#include <vector>

#include <cuda/control.h>

#include "kernels.h"

namespace {

using namespace dynacore;

// Times the two GPU kernels that make up the pair-force path. A System owns the device arrays,
// fills the positions from the host once and builds the neighbour lists in its constructor, so
// forces() has lists to read from the start. Nothing here moves the particles, so each iteration
// repeats the same work. Both benchmarks set the host thread count before they construct the
// System.
constexpr int kSide = 16;
constexpr int kN = kSide * kSide * kSide;
constexpr float kBox = 32.0f;
// The list radius is 1.5 times the cutoff, since 11.339289 * 2.25 is about 25.5134. At lattice
// spacing 2 the squared distances run 4, 8, 12, 16, 20, 24, 32, so 18 neighbours lie inside the
// cutoff and 80 inside the list radius.
constexpr float kRCutSq = 11.339289f;
constexpr float kRListSq = 25.513401f;
constexpr int kBlocks = kN / kBlockSize;

struct System {
  float3* pos = nullptr;
  float3* force = nullptr;
  int* lists = nullptr;
  std::size_t pitch = 0;
  int* count = nullptr;
  float* dmax = nullptr;
  bool* flag = nullptr;

  System() {
    std::vector<float3> lattice;
    for (int x = 0; x < kSide; ++x)
      for (int y = 0; y < kSide; ++y)
        for (int z = 0; z < kSide; ++z) lattice.push_back(make_float3(2.0f * x, 2.0f * y, 2.0f * z));
    cudaMalloc(&pos, kN * sizeof(float3));
    cudaMalloc(&force, kN * sizeof(float3));
    // One row holds an entry for each particle. Rows may be padded, so the kernels receive the
    // pitch in bytes along with the pointer.
    cudaMallocPitch(&lists, &pitch, kN * sizeof(int), kVerletListHeight);
    cudaMalloc(&count, kN * sizeof(int));
    cudaMalloc(&dmax, kN * sizeof(float));
    cudaMalloc(&flag, 1);
    cudaMemcpy(pos, lattice.data(), kN * sizeof(float3), cudaMemcpyHostToDevice);
    build();
  }
  ~System() {
    cudaFree(pos);
    cudaFree(force);
    cudaFree(lists);
    cudaFree(count);
    cudaFree(dmax);
    cudaFree(flag);
  }
  void build() {
    CUDA_LAUNCH(gpuGenerateVerletListSmem, kBlocks, kBlockSize, kBlockSize * sizeof(float3), pos, lists,
                static_cast<unsigned>(pitch), count, dmax, kRListSq, kN, kBox, flag);
  }
  void forces() {
    CUDA_LAUNCH(gpuResetForces, kBlocks, kBlockSize, 0, force, kN);
    CUDA_LAUNCH(gpuLJForcesVerletList, kBlocks, kBlockSize, 0, pos, force, kN, lists, static_cast<unsigned>(pitch),
                count, kBox, kRCutSq);
  }
};

void BM_ForceEvaluation(benchmark::State& state) {
  cudahost::set_host_threads(static_cast<int>(state.range(0)));
  System system;
  for (auto _ : state) {
    system.forces();
    benchmark::ClobberMemory();
  }
  // Reports the count in force, because the argument 0 only stands for one thread per core.
  state.counters["host_threads"] = cudahost::host_threads();
}

void BM_ListBuild(benchmark::State& state) {
  cudahost::set_host_threads(static_cast<int>(state.range(0)));
  System system;
  for (auto _ : state) {
    system.build();
    benchmark::ClobberMemory();
  }
  state.counters["host_threads"] = cudahost::host_threads();
}

// 1 host thread, then 0 = one per core.
BENCHMARK(BM_ForceEvaluation)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ListBuild)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
