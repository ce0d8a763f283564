// Host operations of a dynacore run (the unit main).
#pragma once

#include <cstddef>
#include <string>

#include <cuda/runtime.h>

namespace dynacore {

struct RunParameters {
  std::string input;
  std::string basename;
  int dim;
  int N;
  int num_nn;
  float temperature;
  float k;
  float box;
  float timestep;
  int Noffset;
  int Nsim;
  int Nout;
  int Nadjust;
  int gpuDevNo;
};

// What the last run did, for benchmarks: steps integrated, list builds and their time.
struct RunStatistics {
  long long steps = 0;
  long long list_builds = 0;
  double list_build_seconds = 0.0;
};
RunStatistics last_run_statistics();

// The whole run; no exception leaves it. 0 when completed, 1 when refused or stopped.
int run(const RunParameters& parameters);

// Constants of a run.
struct DerivedConstants {
  float rCut, rCutSq, rList, rListSq, maxDisplacement;
  int listHeight;
  double scheduleConstant;
};
DerivedConstants derive_constants();

// The step of the log schedule with index j from `start`.
long long log_step(long long start, int j, double schedule_constant);

bool select_gpu(int device);
bool print_memory_usage();
void check_cuda_error(const char* message);

void sum_reduction(float* dIn, float* dPartial, int blocks, int threads, int count);
void sq_sum_reduction(float3* dIn, float* dPartial, int blocks, int threads, int count);
void component_sum_reduction(float3* dIn, float3* dPartial, int blocks, int threads, int count);
void rescale_temperature(int N, int dim, int reduction_blocks, int reduction_threads, float temperature, int block_size,
                         int block_count, float3* dVel, float* dPartial);
void remove_drift(int N, int reduction_blocks, int reduction_threads, int block_size, int block_count, float3* dVel,
                  float3* dPartial);

float kinetic_energy(float3* dVel, float* dPartial, int N);
float harmonic_potential_energy(int blocks, int threads, float* dEPot, float3* dPos, int* dCnn, unsigned pitch, int N,
                                int num_nn, float k, float box, float* dPartial);
float lj_cut_potential_energy(int blocks, int threads, float* dEPot, float3* dPos, int N, float box, float rCutSq,
                              float* dPartial);

void print_positions(float3* hPos, int N);
void print_velocities(float3* hVel, int N);
void print_forces(float3* hForce, int N);
void print_device_array(float3* dArray, int N);
void print_neighbor_lists(int* hCnn, int N, int num_nn);
void print_verlet_lists(int* dVcount, int* dVlists, unsigned pitch, int N);

unsigned bytes_to_kb(unsigned bytes);
unsigned bytes_to_mb(unsigned bytes);

}  // namespace dynacore
