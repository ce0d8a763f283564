// Force kernels: Lennard-Jones over the Verlet lists or all pairs, and harmonic bonds.
#include "device_math.h"
#include "kernels.h"

namespace dynacore {
namespace {

// Adds the Lennard-Jones force of j on i to sum when the pair is inside rCutSq; pairs at
// distance 0 are skipped, they have no direction.
__device__ __forceinline__ void add_lj_pair(float3& sum, float3 pi, float3 pj, float boxsize, float rCutSq) {
  float3 d = minimum_image(pi, pj, boxsize);
  float r2 = squared_length(d);
  if (r2 < rCutSq && r2 > 0.0f) add_scaled(sum, lj_force_factor(r2), d);
}

__device__ __forceinline__ void add_to_force(float3* dForce, int i, float3 f) {
  float3 total = dForce[i];
  total.x += f.x;
  total.y += f.y;
  total.z += f.z;
  dForce[i] = total;
}

// Bond forces of particle i at position pi, written back slot by slot.
__device__ __forceinline__ void bond_forces(float3 pi, float3* dPos, float3* dForce, int* cnn, unsigned pitch, int i,
                                            int N, int numNN, float k, float boxsize) {
  for (int s = 0; s < numNN; ++s) {
    int j = *table_entry(cnn, pitch, s, i);
    if (j < 0 || j >= N) continue;
    float3 d = minimum_image(pi, dPos[j], boxsize);
    float3 f = dForce[i];
    f.x -= k * d.x;
    f.y -= k * d.y;
    f.z -= k * d.z;
    dForce[i] = f;
  }
}

constexpr float kNoCut = 3.402823466e38f;

// All pairs with the other positions staged tile by tile; every thread of the block
// takes part in staging, so N need not be a multiple of the block size.
__device__ __forceinline__ float3 tiled_pairs(float3 pi, bool active, int i, float3* dPos, float3* tile, int N,
                                              float boxsize, float rCutSq) {
  float3 sum = make_float3(0.0f, 0.0f, 0.0f);
  int tiles = (N + static_cast<int>(blockDim.x) - 1) / static_cast<int>(blockDim.x);
  for (int t = 0; t < tiles; ++t) {
    int load = t * blockDim.x + threadIdx.x;
    if (load < N) tile[threadIdx.x] = dPos[load];
    __syncthreads();
    if (active) {
      for (unsigned k = 0; k < blockDim.x; ++k) {
        int j = t * blockDim.x + k;
        if (j >= N) break;
        if (j != i) add_lj_pair(sum, pi, tile[k], boxsize, rCutSq);
      }
    }
    __syncthreads();
  }
  return sum;
}

// Own position re-read for every pair.
__device__ __forceinline__ void lj_cut_reread(float3* dPos, float3* dForce, int N, float boxsize, float rCutSq) {
  int i = particle_index();
  if (i >= N) return;
  float3 sum = make_float3(0.0f, 0.0f, 0.0f);
  for (int j = 0; j < N; ++j)
    if (j != i) add_lj_pair(sum, dPos[i], dPos[j], boxsize, rCutSq);
  add_to_force(dForce, i, sum);
}

// The block's own positions in shared memory.
__device__ __forceinline__ void lj_cut_own_shared(float3* sPos, float3* dPos, float3* dForce, int N, float boxsize,
                                                  float rCutSq) {
  int i = particle_index();
  if (i >= N) return;
  sPos[threadIdx.x] = dPos[i];
  float3 sum = make_float3(0.0f, 0.0f, 0.0f);
  for (int j = 0; j < N; ++j)
    if (j != i) add_lj_pair(sum, sPos[threadIdx.x], dPos[j], boxsize, rCutSq);
  add_to_force(dForce, i, sum);
}

// Own positions and the other positions, tile by tile, in shared memory.
__device__ __forceinline__ void lj_cut_both_shared(float3* sPos, float3* tile, float3* dPos, float3* dForce, int N,
                                                   float boxsize, float rCutSq) {
  int i = particle_index();
  bool active = i < N;
  if (active) sPos[threadIdx.x] = dPos[i];
  float3 sum = tiled_pairs(active ? sPos[threadIdx.x] : make_float3(0.0f, 0.0f, 0.0f), active, i, dPos, tile, N,
                           boxsize, rCutSq);
  if (active) add_to_force(dForce, i, sum);
}

}  // namespace

__global__ void gpuResetForces(float3* dForces, int N) {
  int i = particle_index();
  if (i < N) dForces[i] = make_float3(0.0f, 0.0f, 0.0f);
}

__global__ void gpuLJForcesVerletList(float3* dPos, float3* dForce, int N, int* dVlists, unsigned vlists_pitch,
                                      int* dVcount, float boxsize, float rCutSq) {
  int i = particle_index();
  if (i >= N) return;
  int c = dVcount[i];
  if (c <= 0) return;
  float3 pi = dPos[i];
  float3 sum = make_float3(0.0f, 0.0f, 0.0f);
  for (int r = 0; r < c; ++r) {
    int j = *table_entry(dVlists, vlists_pitch, r, i);
    add_lj_pair(sum, pi, dPos[j], boxsize, rCutSq);
  }
  add_to_force(dForce, i, sum);
}

__global__ void gpuHarmonicBondForces(float3* dPos, float3* dForce, int* cnn, unsigned pitch, int N, int numNN, float k,
                                      float boxsize) {
  int i = particle_index();
  if (i >= N) return;
  bond_forces(dPos[i], dPos, dForce, cnn, pitch, i, N, numNN, k, boxsize);
}

__global__ void gpuHarmonicBondForcesSmem(float3* dPos, float3* dForce, int* cnn, unsigned pitch, int N, int numNN,
                                          float k, float boxsize) {
  CUDA_STATIC_SHARED(float3, sPos, kBlockSize);
  int i = particle_index();
  if (i >= N) return;
  sPos[threadIdx.x] = dPos[i];
  bond_forces(sPos[threadIdx.x], dPos, dForce, cnn, pitch, i, N, numNN, k, boxsize);
}

__global__ void gpuLJForces(float3* dPos, float3* dForce, int N, float boxsize) {
  lj_cut_reread(dPos, dForce, N, boxsize, kNoCut);
}

__global__ void gpuLJForcesSmem(float3* dPos, float3* dForce, int N, float boxsize) {
  CUDA_STATIC_SHARED(float3, sPos, kBlockSize);
  lj_cut_own_shared(sPos, dPos, dForce, N, boxsize, kNoCut);
}

__global__ void gpuLJForcesSmemSmem(float3* dPos, float3* dForce, int N, float boxsize) {
  CUDA_STATIC_SHARED(float3, sPos, kBlockSize);
  CUDA_STATIC_SHARED(float3, tile, kBlockSize);
  lj_cut_both_shared(sPos, tile, dPos, dForce, N, boxsize, kNoCut);
}

__global__ void gpuLJForcesCut(float3* dPos, float3* dForce, int N, float boxsize, float rCutSq) {
  lj_cut_reread(dPos, dForce, N, boxsize, rCutSq);
}

__global__ void gpuLJForcesCutVar1(float3* dPos, float3* dForce, int N, float boxsize, float rCutSq) {
  int i = particle_index();
  if (i >= N) return;
  float3 pi = dPos[i];
  float3 sum = make_float3(0.0f, 0.0f, 0.0f);
  for (int j = 0; j < N; ++j)
    if (j != i) add_lj_pair(sum, pi, dPos[j], boxsize, rCutSq);
  add_to_force(dForce, i, sum);
}

__global__ void gpuLJForcesCutRSmem(float3* dPos, float3* dForce, int N, float boxsize, float rCutSq) {
  CUDA_STATIC_SHARED(float3, sPos, kBlockSize);
  lj_cut_own_shared(sPos, dPos, dForce, N, boxsize, rCutSq);
}

__global__ void gpuLJForcesCutSmem(float3* dPos, float3* dForce, int N, float boxsize, float rCutSq) {
  CUDA_STATIC_SHARED(float3, tile, kBlockSize);
  int i = particle_index();
  bool active = i < N;
  float3 pi = active ? dPos[i] : make_float3(0.0f, 0.0f, 0.0f);
  float3 sum = tiled_pairs(pi, active, i, dPos, tile, N, boxsize, rCutSq);
  if (active) add_to_force(dForce, i, sum);
}

__global__ void gpuLJForcesCutSmemSmem(float3* dPos, float3* dForce, int N, float boxsize, float rCutSq) {
  CUDA_STATIC_SHARED(float3, sPos, kBlockSize);
  CUDA_STATIC_SHARED(float3, tile, kBlockSize);
  lj_cut_both_shared(sPos, tile, dPos, dForce, N, boxsize, rCutSq);
}

}  // namespace dynacore
