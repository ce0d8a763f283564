// Seed competition on a 256^3 volume of uniform random densities with 8 seeds: a plain
// loop of the update rule, and the library on one thread and on every core, each in
// voxel updates per second and against the plain loop; then whole runs of the Lumora
// program on the same volume.
//
// "sweep_pair" runs one forward and one backward sweep on the settled volume (every row
// updated); "competition" runs the whole competition from the seeds, where the library
// passes over rows that cannot change (they count as updated: the result is the same).
// Beside each library figure stands the share of processor time that the host of a
// virtual machine gave to others meanwhile: threads that wait on one another lose most.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "lumora/competition.h"
#include "lumora/volume.h"
#include "lumora/writers.h"

namespace {

constexpr std::size_t kSide = 256;

struct Scene {
  lumora::Extent extent{kSide, kSide, kSide};
  std::vector<float> density;
  std::vector<int> seeds;
  std::vector<float> startMap;
  std::vector<float> settledMap;  // after the whole competition
  std::vector<int> settledLabels;

  Scene() : density(extent.voxels()), seeds(extent.voxels(), 0), startMap(extent.voxels()) {
    std::mt19937 random(1);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    for (auto& d : density) d = value(random);
    for (int s = 1; s <= 8; ++s) seeds[random() % seeds.size()] = s;
    lumora::initialiseSeeds(density.data(), startMap.data(), seeds.data(), seeds.size());
    settledMap = startMap;
    settledLabels = seeds;
    std::FILE* quiet = std::fopen("/dev/null", "w");
    lumora::competeSeeds(density.data(), settledMap.data(), settledLabels.data(), extent, quiet);
    std::fclose(quiet);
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
        const int x = forward ? xi : n - 1 - xi, y = forward ? yi : n - 1 - yi, z = forward ? zi : n - 1 - zi;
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

// The competition loop around the plain sweeps; returns the sweeps run.
int plainCompetition(const float* density, float* map, int* labels) {
  int forward = 1, backward = 1, sweeps = 0;
  while (forward != 0 || backward != 0) {
    forward = plainSweep(density, map, labels, kSide, true);
    ++sweeps;
    if (forward == 0 && backward == 0) break;
    backward = plainSweep(density, map, labels, kSide, false);
    ++sweeps;
  }
  return sweeps;
}

// The library's competition, returning the sweeps it ran (its printout has one "fwd:" or
// "bwd:" per sweep).
int libraryCompetition(const Scene& s, float* map, int* labels, unsigned threads) {
  std::FILE* out = std::tmpfile();
  lumora::competeSeeds(s.density.data(), map, labels, s.extent, out, threads);
  std::rewind(out);
  int sweeps = 0;
  for (int c, previous = 0; (c = std::fgetc(out)) != EOF; previous = c)
    if (c == ':' && (previous == 'd' || previous == 'w')) ++sweeps;  // "fwd:", "bwd:"
  std::fclose(out);
  return sweeps;
}

// Processor time of the whole machine, in clock ticks: all of it and the part a
// hypervisor gave to other guests while this one wanted to run ("steal").
struct ProcessorTime {
  unsigned long long total = 0, stolen = 0;

  static ProcessorTime now() {
    ProcessorTime time;
    std::ifstream stat("/proc/stat");
    std::string name;
    stat >> name;
    unsigned long long value;
    for (int column = 0; column < 8 && stat >> value; ++column) {
      time.total += value;
      if (column == 7) time.stolen = value;
    }
    return time;
  }
};

// Percent of the machine's processor time taken by other guests since `start`; a busy
// host slows the threads that wait on one another most.
void countStolen(benchmark::State& state, const ProcessorTime& start) {
  const ProcessorTime end = ProcessorTime::now();
  if (end.total > start.total)
    state.counters["stolen_%"] =
        100.0 * static_cast<double>(end.stolen - start.stolen) / static_cast<double>(end.total - start.total);
}

void countUpdates(benchmark::State& state, double sweeps) {
  state.counters["voxel_updates"] =
      benchmark::Counter(sweeps * static_cast<double>(scene().density.size()), benchmark::Counter::kIsRate);
}

// threads 0: the plain loop.
void SweepPair(benchmark::State& state) {
  const Scene& s = scene();
  const auto threads = static_cast<unsigned>(state.range(0));
  std::vector<float> map = s.settledMap;
  std::vector<int> labels = s.settledLabels;
  const ProcessorTime start = ProcessorTime::now();
  for (auto _ : state) {
    int changes;
    if (threads == 0) {
      changes = plainSweep(s.density.data(), map.data(), labels.data(), kSide, true) +
                plainSweep(s.density.data(), map.data(), labels.data(), kSide, false);
    } else {
      changes = lumora::forwardSweep(s.density.data(), map.data(), labels.data(), s.extent, threads) +
                lumora::backwardSweep(s.density.data(), map.data(), labels.data(), s.extent, threads);
    }
    benchmark::DoNotOptimize(changes);
  }
  countUpdates(state, 2.0 * static_cast<double>(state.iterations()));
  countStolen(state, start);
}

void Competition(benchmark::State& state) {
  const Scene& s = scene();
  const auto threads = static_cast<unsigned>(state.range(0));
  std::vector<float> map;
  std::vector<int> labels;
  double sweeps = 0;
  const ProcessorTime start = ProcessorTime::now();
  for (auto _ : state) {
    state.PauseTiming();
    map = s.startMap;
    labels = s.seeds;
    state.ResumeTiming();
    sweeps += threads == 0 ? plainCompetition(s.density.data(), map.data(), labels.data())
                           : libraryCompetition(s, map.data(), labels.data(), threads);
  }
  if (map != s.settledMap || labels != s.settledLabels) state.SkipWithError("the competition ended elsewhere");
  countUpdates(state, sweeps);
  countStolen(state, start);
}

// Keeps the voxel update rates for the summary.
class Collector : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, std::vector<double>> rates, stolen;

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const auto counter = run.counters.find("voxel_updates");
      if (counter != run.counters.end()) rates[run.benchmark_name()].push_back(counter->second.value);
      const auto steal = run.counters.find("stolen_%");
      if (steal != run.counters.end()) stolen[run.benchmark_name()].push_back(steal->second.value);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The repetitions of the benchmark `name` (its name up to the "/" after the argument),
  // smallest first.
  std::vector<double> sorted(const std::string& name, const std::map<std::string, std::vector<double>>& of) const {
    std::vector<double> values;
    for (const auto& [full, runs] : of)
      if (full == name || full.rfind(name + "/", 0) == 0) values.insert(values.end(), runs.begin(), runs.end());
    std::sort(values.begin(), values.end());
    return values;
  }
  double median(const std::string& name) const {
    const auto values = sorted(name, rates);
    return values.empty() ? 0.0 : values[values.size() / 2];
  }
  double best(const std::string& name) const {
    const auto values = sorted(name, rates);
    return values.empty() ? 0.0 : values.back();
  }
  // The median share of processor time stolen by the host, or a negative value where the
  // machine does not count it.
  double stolenShare(const std::string& name) const {
    const auto values = sorted(name, stolen);
    return values.empty() ? -1.0 : values[values.size() / 2];
  }
};

void printSummary(const Collector& results, const char* kind, unsigned allThreads) {
  const std::string base = std::string(kind) + "/threads:";
  const double plain = results.median(base + "0");
  if (plain <= 0) return;
  // Against the plain loop's median; the machine may be shared, so the best repetition
  // is shown beside the median.
  std::printf("%s, voxel updates per second (median, best of the repetitions):\n", kind);
  std::printf("  plain loop           %8.1f M/s (%8.1f M/s)\n", plain / 1e6, results.best(base + "0") / 1e6);
  for (unsigned threads : {1u, allThreads}) {
    const std::string name = base + std::to_string(threads);
    const double rate = results.median(name), best = results.best(name);
    if (rate <= 0) continue;
    std::printf("  library, %2u thread%s %8.1f M/s (%8.1f M/s)  %6.1f x the plain loop (%6.1f x)", threads,
                threads == 1 ? " " : "s", rate / 1e6, best / 1e6, rate / plain, best / plain);
    const double stolen = results.stolenShare(name);
    if (stolen >= 0) std::printf("  %4.1f%% of the processor time stolen by the host", stolen);
    std::printf("\n");
  }
}

// ---- whole runs of the program ---------------------------------------------------------------

FloatVolume::Pointer floatVolume(const std::vector<float>& values) {
  auto volume = FloatVolume::New();
  FloatVolume::RegionType region;
  region.SetSize({{kSide, kSide, kSide}});
  volume->SetRegions(region);
  volume->Allocate();
  std::copy(values.begin(), values.end(), volume->GetBufferPointer());
  return volume;
}

LabelVolume::Pointer labelVolume(const std::vector<int>& values) {
  auto volume = LabelVolume::New();
  LabelVolume::RegionType region;
  region.SetSize({{kSide, kSide, kSide}});
  volume->SetRegions(region);
  volume->Allocate();
  std::copy(values.begin(), values.end(), volume->GetBufferPointer());
  return volume;
}

// Seconds of one run of the program on `settings`; `threads` 0 leaves OMP_NUM_THREADS out.
double runLumora(const std::string& settings, unsigned threads) {
  std::fflush(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    std::FILE* out = std::freopen("/dev/null", "w", stdout);
    std::FILE* err = std::freopen("/dev/null", "w", stderr);
    (void)out;
    (void)err;
    if (threads == 0) unsetenv("OMP_NUM_THREADS");
    else setenv("OMP_NUM_THREADS", std::to_string(threads).c_str(), 1);
    execl(LUMORA_BINARY, LUMORA_BINARY, settings.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1.0;
}

void timeLumoraRuns(double plainCompetitionSeconds, unsigned allThreads) {
  namespace fs = std::filesystem;
  const fs::path directory = fs::temp_directory_path() / ("lumora_bench_" + std::to_string(getpid()));
  fs::create_directories(directory);
  const Scene& s = scene();
  writeFloatVolumeVTK(floatVolume(s.density), (directory / "density.vtk").string());
  writeLabelVolumeVTK(labelVolume(s.seeds), (directory / "seeds.vtk").string());
  const std::string settings = (directory / "settings.txt").string();
  std::ofstream(settings) << (directory / "density.vtk").string() << "\n"
                          << (directory / "seeds.vtk").string() << "\n0\n";

  std::printf("\nLumora on the same volume (background label 0: FCM.vtk and FCMlabels.vtk), seconds:\n");
  for (unsigned threads : {1u, 0u}) {
    std::vector<double> seconds;
    for (int run = 0; run < 3; ++run) seconds.push_back(runLumora(settings, threads));
    std::sort(seconds.begin(), seconds.end());
    if (seconds.front() < 0) {
      std::printf("  the program failed\n");
      break;
    }
    const double median = seconds[seconds.size() / 2];
    std::printf("  %2u thread%s  median %.3f s (best %.3f s)", threads == 0 ? allThreads : threads,
                threads == 1 ? " " : "s", median, seconds.front());
    if (plainCompetitionSeconds > 0)
      std::printf(", %.2f of the plain loop's competition (%.2f s)", median / plainCompetitionSeconds,
                  plainCompetitionSeconds);
    std::printf("\n");
  }
  std::error_code ignored;
  fs::remove_all(directory, ignored);
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned allThreads = lumora::sweepThreads();
  for (const char* name : {"sweep_pair", "competition"}) {
    auto* b = benchmark::RegisterBenchmark(name, name[0] == 's' ? SweepPair : Competition);
    b->ArgName("threads")->Arg(0)->Arg(1);
    if (allThreads > 1) b->Arg(allThreads);
    b->Unit(benchmark::kMillisecond)->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Collector results;
  benchmark::RunSpecifiedBenchmarks(&results);
  benchmark::Shutdown();

  std::printf("\n");
  printSummary(results, "sweep_pair", allThreads);
  printSummary(results, "competition", allThreads);
  const double plainRate = results.median("competition/threads:0");
  // The plain loop's competition runs the same sweeps as the library's.
  double plainSeconds = 0;
  if (plainRate > 0) {
    std::vector<float> map = scene().startMap;
    std::vector<int> labels = scene().seeds;
    const int sweeps = libraryCompetition(scene(), map.data(), labels.data(), 0);
    plainSeconds = sweeps * static_cast<double>(scene().density.size()) / plainRate;
  }
  timeLumoraRuns(plainSeconds, allThreads);
  return 0;
}
