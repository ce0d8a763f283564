// Host code of a dynacore run: device selection, buffers, the time-step loop, snapshots,
// reports, and the host operations around the kernels.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <iomanip>
#include <iostream>
#include <limits>
#include <new>
#include <vector>

#include "driver.h"
#include "kernels.h"
#include "particle_files.h"

namespace dynacore {
namespace {

constexpr int kMaxBlocks = 65535;

RunStatistics statistics;

// Processor time in milliseconds: the reports count 1000 clocks per second.
long processor_clock() { return static_cast<long>(static_cast<double>(std::clock()) * 1000.0 / CLOCKS_PER_SEC); }

// Every parameter problem that would make the run undefined, before anything is allocated.
bool parameters_acceptable(const RunParameters& p) {
  const char* problem = nullptr;
  if (p.N < 1) problem = "N must be at least 1";
  else if (p.num_nn < 0) problem = "num_nn must not be negative";
  else if (p.dim < 1) problem = "dim must be at least 1";
  else if (!(std::isfinite(p.box) && p.box > 0.0f)) problem = "box must be finite and positive";
  else if (p.Noffset < 0) problem = "Noffset must not be negative";
  else if (p.Nout <= 0) problem = "Nout must be positive";
  else if (p.Nadjust <= 0) problem = "Nadjust must be positive";
  else if (p.Nout % p.Nadjust != 0) problem = "Nout must be a multiple of Nadjust";
  if (problem == nullptr) return true;
  std::cout << "Invalid run parameter: " << problem << "!\n";
  return false;
}

// The twelve device buffers of a run.
struct DeviceBuffers {
  float3* dPos = nullptr;
  float3* dVel = nullptr;
  float3* velOnDt = nullptr;
  float3* dForce = nullptr;
  float* dEPot = nullptr;
  float* reduction = nullptr;
  float3* compReduction = nullptr;
  int* dCnn = nullptr;
  std::size_t pitchCnn = 0;
  int* vCount = nullptr;
  int* vLists = nullptr;
  std::size_t pitchVLists = 0;
  bool* dListUpdate = nullptr;
  float* dMax = nullptr;

  void free_all() {
    release(dPos);
    release(dVel);
    release(velOnDt);
    release(dForce);
    release(dEPot);
    release(reduction);
    release(compReduction);
    release(dCnn);
    release(vCount);
    release(vLists);
    release(dListUpdate);
    release(dMax);
  }
  template <class T>
  static void release(T*& buffer) {
    cudaFree(buffer);
    buffer = nullptr;
  }
  ~DeviceBuffers() { free_all(); }
};

class Run {
 public:
  Run(const RunParameters& p, const DerivedConstants& c)
      : p_(p), c_(c), m_(static_cast<int>((static_cast<long long>(p.N) + kBlockSize - 1) / kBlockSize)) {}

  int execute();

 private:
  void allocate();
  bool build_lists();
  void evaluate_forces();
  void fetch_on_time_state();
  bool snapshot(const std::string& base, long long step);

  const RunParameters& p_;
  const DerivedConstants& c_;
  int m_;
  int N_ = p_.N;
  int num_nn_ = p_.num_nn;
  std::vector<float3> hPos_, hVel_;
  std::vector<int> hCnn_;
  bool hListUpdate_ = false;
  DeviceBuffers d_;
};

void Run::allocate() {
  const std::size_t n = static_cast<std::size_t>(N_);
  cudaMalloc(&d_.dPos, n * sizeof(float3));
  check_cuda_error("Mem Alloc dPos");
  print_memory_usage();
  cudaMalloc(&d_.dVel, n * sizeof(float3));
  check_cuda_error("Mem Alloc dVel");
  cudaMalloc(&d_.velOnDt, n * sizeof(float3));
  check_cuda_error("Mem Alloc velOnDt");
  cudaMalloc(&d_.dForce, n * sizeof(float3));
  check_cuda_error("Mem Alloc dForce");
  cudaMalloc(&d_.dEPot, n * sizeof(float));
  check_cuda_error("Mem Alloc dEPot");
  cudaMalloc(&d_.reduction, kReductionBlocks * sizeof(float));
  check_cuda_error("Mem Alloc reduction");
  cudaMalloc(&d_.compReduction, kReductionBlocks * sizeof(float3));
  check_cuda_error("Mem Alloc compReduction");
  cudaMallocPitch(&d_.dCnn, &d_.pitchCnn, n * sizeof(int), static_cast<std::size_t>(num_nn_));
  check_cuda_error("Pitch Mem Alloc dCnn");
  cudaMalloc(&d_.vCount, n * sizeof(int));
  check_cuda_error("Mem Alloc vCount");
  cudaMallocPitch(&d_.vLists, &d_.pitchVLists, n * sizeof(int), static_cast<std::size_t>(c_.listHeight));
  check_cuda_error("Pitch Mem Alloc vLists");
  cudaMalloc(&d_.dListUpdate, 1);
  check_cuda_error("Mem Alloc dListUpdate");
  cudaMalloc(&d_.dMax, n * sizeof(float));
  check_cuda_error("Mem Alloc dMax");
  print_memory_usage();
}

// False when some particle had more neighbours than the table holds.
bool Run::build_lists() {
  auto started = std::chrono::steady_clock::now();
  clear_verlet_list_overflow();
  unsigned pitch = static_cast<unsigned>(d_.pitchVLists);
  if (N_ % kBlockSize == 0) {
    CUDA_LAUNCH(gpuGenerateVerletListSmem, m_, kBlockSize, kBlockSize * sizeof(float3), d_.dPos, d_.vLists, pitch,
                d_.vCount, d_.dMax, c_.rListSq, N_, p_.box, d_.dListUpdate);
    check_cuda_error("Kernel error: gpuGenerateVerletListSmem");
  } else {
    CUDA_LAUNCH(gpuGenerateVerletListVar1, m_, kBlockSize, 0, d_.dPos, d_.vLists, pitch, d_.vCount, d_.dMax, c_.rListSq,
                N_, p_.box, d_.dListUpdate);
    check_cuda_error("Kernel error: gpuGenerateVerletList");
  }
  bool overflow = verlet_list_overflowed();
  check_cuda_error("Mem Cpy: list overflow mark");
  ++statistics.list_builds;
  statistics.list_build_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!overflow) return true;
  std::cout << "Verlet list overflow: a particle has more than " << c_.listHeight
            << " neighbours within the list radius!\n";
  return false;
}

void Run::evaluate_forces() {
  CUDA_LAUNCH(gpuResetForces, m_, kBlockSize, 0, d_.dForce, N_);
  check_cuda_error("Kernel error: gpuResetForces");
  CUDA_LAUNCH(gpuLJForcesVerletList, m_, kBlockSize, 0, d_.dPos, d_.dForce, N_, d_.vLists,
              static_cast<unsigned>(d_.pitchVLists), d_.vCount, p_.box, c_.rCutSq);
  check_cuda_error("Kernel error: gpuLJForcesVerletList");
  CUDA_LAUNCH(gpuHarmonicBondForces, m_, kBlockSize, 0, d_.dPos, d_.dForce, d_.dCnn, static_cast<unsigned>(d_.pitchCnn),
              N_, num_nn_, p_.k, p_.box);
  check_cuda_error("Kernel error: gpuHarmonicBondForces");
}

// Forces at the current positions, on-time velocities, and both back to the host.
void Run::fetch_on_time_state() {
  evaluate_forces();
  CUDA_LAUNCH(gpuGetVelOnTime, m_, kBlockSize, 0, d_.dVel, d_.velOnDt, d_.dForce, N_, p_.timestep);
  check_cuda_error("Kernel error: gpuGetVelOnTime");
  cudaMemcpy(hPos_.data(), d_.dPos, hPos_.size() * sizeof(float3), cudaMemcpyDeviceToHost);
  check_cuda_error("Mem Cpy: hPos, dPos");
  cudaMemcpy(hVel_.data(), d_.velOnDt, hVel_.size() * sizeof(float3), cudaMemcpyDeviceToHost);
  check_cuda_error("Mem Cpy: hVel, velOnDt");
}

bool Run::snapshot(const std::string& base, long long step) {
  return write_snapshot(base, hPos_.data(), hVel_.data(), hCnn_.data(), &N_, &num_nn_, step);
}

int Run::execute() {
  // Schedule of the log-spaced snapshots.
  const long long start = p_.Noffset == 0 ? 1 : p_.Noffset;
  int j = 1;
  long long next_log = log_step(start, j, c_.scheduleConstant);
  const std::string backup = backup_base(p_.basename);

  const std::size_t n = static_cast<std::size_t>(N_);
  hPos_.assign(n, float3{0.0f, 0.0f, 0.0f});
  hVel_.assign(n, float3{0.0f, 0.0f, 0.0f});
  hCnn_.assign(n * static_cast<std::size_t>(num_nn_), -1);
  if (!read_particles(p_.input, hPos_.data(), hVel_.data(), hCnn_.data(), &N_, &num_nn_)) {
    std::cout << "Data could not be read!\n";
    return 1;
  }
  if (!snapshot(p_.basename, p_.Noffset)) return 1;

  allocate();
  cudaMemcpy(d_.dPos, hPos_.data(), n * sizeof(float3), cudaMemcpyHostToDevice);
  check_cuda_error("Mem Cpy: dPos, hPos");
  cudaMemcpy(d_.dVel, hVel_.data(), n * sizeof(float3), cudaMemcpyHostToDevice);
  check_cuda_error("Mem Cpy: dVel, hVel");
  cudaMemcpy2D(d_.dCnn, d_.pitchCnn, hCnn_.data(), n * sizeof(int), n * sizeof(int), static_cast<std::size_t>(num_nn_),
               cudaMemcpyHostToDevice);
  check_cuda_error("Mem Cpy 2D: dCnn, hCnn");
  cudaMemcpy(d_.dListUpdate, &hListUpdate_, 1, cudaMemcpyHostToDevice);

  CUDA_LAUNCH(gpuResetForces, m_, kBlockSize, 0, d_.dForce, N_);
  check_cuda_error("Kernel error: gpuResetForces");
  cudaEvent_t start_event = nullptr, stop_event = nullptr;
  cudaEventCreate(&start_event);
  cudaEventCreate(&stop_event);
  cudaEventRecord(start_event, 0);
  const long clock_start = processor_clock();

  bool stopped = !build_lists();
  if (!stopped) {
    rescale_temperature(N_, p_.dim, kReductionBlocks, kReductionThreads, p_.temperature, kBlockSize, m_, d_.dVel,
                        d_.reduction);
    remove_drift(N_, kReductionBlocks, kReductionThreads, kBlockSize, m_, d_.dVel, d_.compReduction);
    evaluate_forces();
    CUDA_LAUNCH(gpuInitialBackstep, m_, kBlockSize, 0, d_.dVel, d_.dForce, N_, p_.timestep);
    check_cuda_error("Kernel error: gpuInitialBackstep");
  }

  std::cout << std::scientific << std::setprecision(6);

  long long step = static_cast<long long>(p_.Noffset) + 1;
  long long block_end = static_cast<long long>(p_.Noffset) + p_.Nout;
  bool block_end_written = false;
  while (!stopped && block_end <= p_.Nsim) {
    for (long long a = p_.Nadjust; !stopped && a <= p_.Nout; a += p_.Nadjust) {
      rescale_temperature(N_, p_.dim, kReductionBlocks, kReductionThreads, p_.temperature, kBlockSize, m_, d_.dVel,
                          d_.reduction);
      remove_drift(N_, kReductionBlocks, kReductionThreads, kBlockSize, m_, d_.dVel, d_.compReduction);
      for (int s = 0; !stopped && s < p_.Nadjust; ++s) {
        cudaMemcpy(&hListUpdate_, d_.dListUpdate, 1, cudaMemcpyDeviceToHost);
        check_cuda_error("Mem Cpy: &hListUpdate, dListUpdate");
        if (hListUpdate_) {
          if (!build_lists()) {
            stopped = true;
            break;
          }
          hListUpdate_ = false;
        }
        evaluate_forces();
        CUDA_LAUNCH(gpuIntegratorLeapFrog, m_, kBlockSize, 0, d_.dPos, d_.dVel, d_.dForce, N_, p_.timestep, p_.box,
                    d_.dMax, c_.maxDisplacement, d_.dListUpdate);
        check_cuda_error("Kernel error: gpuIntegratorLeapFrog");
        ++statistics.steps;
        if (step == next_log) {
          if (step == block_end) block_end_written = true;
          fetch_on_time_state();
          if (!snapshot(p_.basename, step)) stopped = true;
          long long used = next_log;
          while (next_log == used) next_log = log_step(start, ++j, c_.scheduleConstant);
        }
        ++step;
      }
    }
    if (stopped) break;
    if (!block_end_written) fetch_on_time_state();
    if (!snapshot(backup, block_end)) stopped = true;
    block_end_written = false;
    block_end += p_.Nout;
  }

  cuda_synchronize();
  cudaEventRecord(stop_event, 0);
  cudaEventSynchronize(stop_event);
  const long clock_end = processor_clock();
  if (!stopped) {
    float elapsed = 0.0f;
    cudaEventElapsedTime(&elapsed, start_event, stop_event);
    std::cout << "########### CPU TIME ###########\n";
    std::cout << "start: " << clock_start << "\nend: " << clock_end << "\n";
    std::cout << "clocks per second: " << 1000 << "\n";
    std::cout << "cpu time: " << (clock_end - clock_start) / 1000.0 << "s\n\n";
    std::cout << "########## CUDA TIMER #########\n";
    std::cout << "elapsed time: " << elapsed << "ms\n";
  }
  cudaEventDestroy(start_event);
  cudaEventDestroy(stop_event);

  hPos_ = {};
  hVel_ = {};
  hCnn_ = {};
  d_.free_all();
  print_memory_usage();
  if (stopped) std::cout << "Run stopped before step " << step << "!\n";
  return stopped ? 1 : 0;
}

int run_checked(const RunParameters& p) {
  statistics = RunStatistics{};
  if (!select_gpu(p.gpuDevNo)) return 1;
  if (!parameters_acceptable(p)) return 1;
  DerivedConstants c = derive_constants();
  long long blocks = (static_cast<long long>(p.N) + kBlockSize - 1) / kBlockSize;
  if (blocks > kMaxBlocks) {
    std::cout << "Maximum block number (65536) exeeded: " << blocks << "\n";
    return 1;
  }
  Run run(p, c);
  return run.execute();
}

}  // namespace

RunStatistics last_run_statistics() { return statistics; }

DerivedConstants derive_constants() {
  DerivedConstants c{};
  c.rCut = 3.0f * std::pow(2.0f, 1.0f / 6.0f);
  c.rCutSq = c.rCut * c.rCut;
  c.rList = 1.5f * c.rCut;
  c.rListSq = c.rList * c.rList;
  c.maxDisplacement = (c.rList - c.rCut) / 2.0f;
  float diameter = 2.0f * c.rList;
  c.listHeight = static_cast<int>(0.75f * diameter * diameter * diameter);
  c.scheduleConstant = (static_cast<double>(std::log(10.0f)) - static_cast<double>(std::log(1.0f))) / 20.0;
  return c;
}

long long log_step(long long start, int j, double schedule_constant) {
  double value = static_cast<double>(start) * std::exp(j * schedule_constant);
  // Far beyond any reachable step; keeps the conversion defined.
  if (!(value < 9.0e18)) return std::numeric_limits<long long>::max();
  return static_cast<long long>(value);
}

bool select_gpu(int device) {
  int count = 0;
  if (cudaGetDeviceCount(&count) != cudaSuccess) count = 0;
  cudaGetLastError();  // a failed query must not surface at a later check
  if (device < 0 || device >= count) {
    std::cout << "Device ID '" << device << "' not present!\n";
    return false;
  }
  cudaSetDevice(device);
  int current = 0;
  cudaGetDevice(&current);
  cudaDeviceProp properties{};
  cudaGetDeviceProperties(&properties, current);
  const char* line = "_______________________________________________________\n";
  std::cout << line;
  std::cout << "Number of GPU devices: " << count << "\n";
  std::cout << "Running on GPU device #: " << current << "\n";
  std::cout << "GPU processor #: " << properties.multiProcessorCount * 8 << "\n";
  std::cout << "Computing Capability: [" << properties.major << "." << properties.minor << "]\n";
  std::cout << line;
  return true;
}

bool print_memory_usage() {
  std::size_t free_bytes = 0, total = 0;
  int code = cuda_query_memory(&free_bytes, &total);
  if (code != 0) {
    std::cout << "uMemGetInfo failed: " << code << "\n";
    return false;
  }
  std::size_t used = total - free_bytes;
  std::cout << "________________ Memory usage ________________\n";
  auto line = [](const char* label, std::size_t bytes) {
    std::cout << label << bytes << " bytes (" << (bytes >> 10) << " KB) (" << (bytes >> 20) << " MB)\n";
  };
  line("Free : ", free_bytes);
  line("Used : ", used);
  line("Total: ", total);
  double all = static_cast<double>(total);
  std::cout << "-----> " << static_cast<double>(free_bytes) * 100.0 / all << "% free, "
            << static_cast<double>(used) * 100.0 / all << "% used\n";
  std::cout << "______________________________________________\n";
  return true;
}

void check_cuda_error(const char* message) {
  cuda_synchronize();
  cudaError_t error = cudaGetLastError();
  if (error == cudaSuccess) return;
  std::cout << "Cuda error: " << message << " : " << cudaGetErrorString(error) << "\n";
  std::cout.flush();
  std::exit(1);
}

void sum_reduction(float* dIn, float* dPartial, int blocks, int threads, int count) {
  std::size_t shared = static_cast<std::size_t>(threads) * sizeof(float);
  CUDA_LAUNCH(gpuReduce1, blocks, threads, shared, dIn, dPartial, blocks, threads, count);
  check_cuda_error("Kernel error: reduce 1");
  CUDA_LAUNCH(gpuReduce2, 1, threads, shared, dPartial, blocks, threads);
  check_cuda_error("Kernel error: reduce 2");
}

void sq_sum_reduction(float3* dIn, float* dPartial, int blocks, int threads, int count) {
  std::size_t shared = static_cast<std::size_t>(threads) * sizeof(float);
  CUDA_LAUNCH(gpuSqSumReduce1, blocks, threads, shared, dIn, dPartial, blocks, threads, count);
  check_cuda_error("Kernel error: gpuSqSumReductionKernel");
  CUDA_LAUNCH(gpuReduce2, 1, threads, shared, dPartial, blocks, threads);
  check_cuda_error("Kernel error: reduce2");
}

void component_sum_reduction(float3* dIn, float3* dPartial, int blocks, int threads, int count) {
  std::size_t shared = static_cast<std::size_t>(threads) * sizeof(float3);
  CUDA_LAUNCH(gpuComponentSumReduce1, blocks, threads, shared, dIn, dPartial, blocks, threads, count);
  check_cuda_error("Kernel error: component reduction kernel");
  CUDA_LAUNCH(gpuComponentSumReduce2, 1, threads, shared, dPartial, blocks, threads);
  check_cuda_error("Kernel error: component reduce 2");
}

void rescale_temperature(int N, int dim, int reduction_blocks, int reduction_threads, float temperature, int block_size,
                         int block_count, float3* dVel, float* dPartial) {
  sq_sum_reduction(dVel, dPartial, reduction_blocks, reduction_threads, N);
  CUDA_LAUNCH(gpuRescaleTKernel, block_count, block_size, 0, N, dim, temperature, dVel, dPartial);
  check_cuda_error("Kernel error: gpuRescaleTKernel");
}

void remove_drift(int N, int reduction_blocks, int reduction_threads, int block_size, int block_count, float3* dVel,
                  float3* dPartial) {
  component_sum_reduction(dVel, dPartial, reduction_blocks, reduction_threads, N);
  CUDA_LAUNCH(gpuRemoveDriftKernel, block_count, block_size, 0, N, dVel, dPartial);
  check_cuda_error("Kernel error: gpuRemoveDriftKernel");
}

float kinetic_energy(float3* dVel, float* dPartial, int N) {
  sq_sum_reduction(dVel, dPartial, 64, 64, N);
  float total = 0.0f;
  cudaMemcpy(&total, dPartial, sizeof total, cudaMemcpyDeviceToHost);
  return 0.5f * total;
}

float harmonic_potential_energy(int blocks, int threads, float* dEPot, float3* dPos, int* dCnn, unsigned pitch, int N,
                                int num_nn, float k, float box, float* dPartial) {
  CUDA_LAUNCH(gpuGetHarmonicPotentialEnergyKernel, blocks, threads, 0, dEPot, dPos, dCnn, pitch, N, num_nn, k, box);
  check_cuda_error("Kernel error: gpu_get_harmonic_potential");
  sum_reduction(dEPot, dPartial, 64, 64, N);
  float total = 0.0f;
  cudaMemcpy(&total, dPartial, sizeof total, cudaMemcpyDeviceToHost);
  return total;
}

float lj_cut_potential_energy(int blocks, int threads, float* dEPot, float3* dPos, int N, float box, float rCutSq,
                              float* dPartial) {
  CUDA_LAUNCH(gpuLJCutPotentialEnergyKernel, blocks, threads, 0, dPos, dEPot, N, box, rCutSq);
  check_cuda_error("Kernel error: gpuLJCutPotentialEnergyKernel");
  sum_reduction(dEPot, dPartial, 64, 64, N);
  float total = 0.0f;
  cudaMemcpy(&total, dPartial, sizeof total, cudaMemcpyDeviceToHost);
  return total;
}

namespace {
void print_vectors(const char* name, const float3* values, int N) {
  for (int i = 0; i < N; ++i)
    std::cout << name << "[" << i << "] = " << values[i].x << " , " << values[i].y << " , " << values[i].z << "\n";
}
}  // namespace

void print_positions(float3* hPos, int N) { print_vectors("hPos", hPos, N); }
void print_velocities(float3* hVel, int N) { print_vectors("hVel", hVel, N); }
void print_forces(float3* hForce, int N) { print_vectors("hForce", hForce, N); }

void print_device_array(float3* dArray, int N) {
  std::vector<float3> host(static_cast<std::size_t>(N > 0 ? N : 0));
  cudaMemcpy(host.data(), dArray, host.size() * sizeof(float3), cudaMemcpyDeviceToHost);
  std::cout << "---- Device array ----\n\n";
  for (int i = 0; i < N; ++i) std::cout << i << ": " << host[i].x << " " << host[i].y << " " << host[i].z << "\n";
  std::cout << "----------------------\n\n";
}

void print_neighbor_lists(int* hCnn, int N, int num_nn) {
  for (int i = 0; i < N; ++i) {
    std::cout << "---------------------\nparticle: " << i << "\nneighbors:\n";
    for (int s = 0; s < num_nn; ++s) std::cout << hCnn[static_cast<std::size_t>(s) * N + i] << "\n";
  }
  std::cout << "------------------------\n";
  std::cout << "------------------------\n";
}

void print_verlet_lists(int* dVcount, int* dVlists, unsigned pitch, int N) {
  if (N < 1) return;
  const std::size_t n = static_cast<std::size_t>(N);
  std::vector<int> count(n);
  std::vector<int> lists(n * kVerletListHeight);
  cudaMemcpy(count.data(), dVcount, n * sizeof(int), cudaMemcpyDeviceToHost);
  cudaMemcpy2D(lists.data(), n * sizeof(int), dVlists, pitch, n * sizeof(int), kVerletListHeight,
               cudaMemcpyDeviceToHost);
  int shown = N < 10 ? N : 10;
  for (int i = 0; i < shown; ++i) {
    std::cout << "i: " << i << " ; vcount: " << count[i] << " -->";
    int entries = count[i] < kVerletListHeight ? count[i] : kVerletListHeight;
    for (int r = 0; r < entries; ++r) std::cout << " " << lists[static_cast<std::size_t>(r) * n + i];
    std::cout << "\n_________________\n";
  }
  int largest = count[0];
  int where = 0;
  for (int i = 1; i < N; ++i)
    if (count[i] > largest) {
      largest = count[i];
      where = i;
    }
  std::cout << "max entry: " << largest << " @ index: " << where << "\n";
}

unsigned bytes_to_kb(unsigned bytes) { return bytes >> 10; }
unsigned bytes_to_mb(unsigned bytes) { return bytes >> 20; }

int run(const RunParameters& parameters) {
  try {
    return run_checked(parameters);
  } catch (const std::bad_alloc&) {
    std::cout << "Run failed: not enough host memory!\n";
  } catch (const std::exception& e) {
    std::cout << "Run failed: " << e.what() << "\n";
  } catch (...) {
    std::cout << "Run failed!\n";
  }
  return 1;
}

}  // namespace dynacore
