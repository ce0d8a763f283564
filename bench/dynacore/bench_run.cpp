// A run of the example system: 4096 particles on a 16^3 lattice in a box of 32, six
// bonds each, k 0.1, T 0.5, dt 0.004; steps per second and the share of list builds,
// with one host thread and with all cores.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <random>
#include <sstream>
#include <string>

#include <cuda/control.h>

#include "driver.h"

namespace {

// Writes a particle file into a fresh temporary directory, runs the whole simulation on it and
// turns the run's own statistics into rates. The run's console output is diverted into a string
// stream meanwhile, and std::cout must get its buffer back before the function returns. The
// directory, with input and output, is deleted at the end.
constexpr int kSide = 16;
constexpr int kN = kSide * kSide * kSide;

std::string write_example_input(const std::string& dir) {
  std::string path = dir + "/N16_T0.5_g2.0_k0.1_init.dat";
  std::FILE* out = std::fopen(path.c_str(), "w");
  // The fixed seed gives both thread settings the same starting velocities. The deviation 0.7 is
  // close to sqrt(0.5), the thermal value at T 0.5 for unit mass.
  std::mt19937 rng(1);
  std::normal_distribution<float> velocity(0.0f, 0.7f);
  // Adding kSide before the remainder keeps -1 from going negative: x = -1 becomes 15, so
  // index(-1, 0, 0) is 15 * 256 = 3840. z varies fastest, as in the loops below, so an index
  // equals the particle's line number counted from 0.
  auto index = [](int x, int y, int z) {
    return ((x + kSide) % kSide * kSide + (y + kSide) % kSide) * kSide + (z + kSide) % kSide;
  };
  for (int x = 0; x < kSide; ++x)
    for (int y = 0; y < kSide; ++y)
      for (int z = 0; z < kSide; ++z) {
        std::fprintf(out, "%e %e %e %e %e %e ", 2.0 * x, 2.0 * y, 2.0 * z, velocity(rng), velocity(rng), velocity(rng));
        std::fprintf(out, "%d %d %d %d %d %d\n", index(x + 1, y, z), index(x - 1, y, z), index(x, y + 1, z),
                     index(x, y - 1, z), index(x, y, z + 1), index(x, y, z - 1));
      }
  std::fclose(out);
  return path;
}

void BM_ExampleRun(benchmark::State& state) {
  // mkdtemp overwrites the X characters in place, so this must be a writable array.
  char pattern[] = "/tmp/dynacore_benchXXXXXX";
  std::string dir = mkdtemp(pattern);
  std::string input = write_example_input(dir);
  cudahost::set_host_threads(static_cast<int>(state.range(0)));
  dynacore::RunParameters p{input, dir + "/N16_T0.5_g2.0_k0.1_",     3,   kN,  6, 0.5f, 0.1f, 32.0f, 0.004f,
                            0,     static_cast<int>(state.range(1)), 100, 100, 0};
  long long steps = 0, builds = 0;
  double build_seconds = 0.0, seconds = 0.0;
  std::ostringstream sink;
  std::streambuf* console = std::cout.rdbuf(sink.rdbuf());
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (dynacore::run(p) != 0) state.SkipWithError("run failed");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    dynacore::RunStatistics s = dynacore::last_run_statistics();
    steps += s.steps;
    builds += s.list_builds;
    build_seconds += s.list_build_seconds;
    // Empties the captured text so that it does not grow from one run to the next.
    sink.str("");
  }
  std::cout.rdbuf(console);
  // Only the buffer was swapped, so number formatting set on std::cout during the run would
  // otherwise persist.
  std::cout << std::defaultfloat;
  state.counters["steps_per_second"] = steps / seconds;
  state.counters["list_build_share"] = build_seconds / seconds;
  state.counters["list_builds"] = static_cast<double>(builds) / state.iterations();
  state.counters["host_threads"] = cudahost::host_threads();
  std::filesystem::remove_all(dir);
}

// {host threads (0 = one per core), last step}
BENCHMARK(BM_ExampleRun)->Args({1, 100})->Args({0, 1000})->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
