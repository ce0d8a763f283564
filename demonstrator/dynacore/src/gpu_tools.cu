// Neighbour lists, thermostat, drift removal, on-time velocities, energies and reductions.
#include "device_math.h"
#include "kernels.h"

namespace dynacore {

// Set to 1 by a list build in which some particle had more neighbours than the table holds.
__device__ int gpuVerletListOverflow = 0;

namespace {

// Appends j to particle i's list when inside rListSq; entries past the table are counted
// but not stored.
__device__ __forceinline__ void consider(int* dVlists, unsigned pitch, int i, int j, float3 d, float rListSq,
                                         int& count) {
  if (squared_length(d) < rListSq) {
    if (count < kVerletListHeight) *table_entry(dVlists, pitch, count, i) = j;
    ++count;
  }
}

__device__ __forceinline__ void finish_list(int* dVcount, float* dmax, int i, int count) {
  if (count > kVerletListHeight) {
    cuda_store_flag(&gpuVerletListOverflow, 1);
    count = kVerletListHeight;
  }
  dVcount[i] = count;
  dmax[i] = 0.0f;
}

__device__ __forceinline__ float3 zero3() { return make_float3(0.0f, 0.0f, 0.0f); }

}  // namespace

__global__ void gpuGenerateVerletListVar1(float3* dPos, int* dVlists, unsigned pitchDVlists, int* dVcount, float* dmax,
                                          float rListSq, int N, float boxSize, bool* doUpdate) {
  int i = particle_index();
  if (i < N) {
    float3 pi = dPos[i];
    int count = 0;
    for (int j = 0; j < N; ++j)
      if (j != i) consider(dVlists, pitchDVlists, i, j, minimum_image(pi, dPos[j], boxSize), rListSq, count);
    finish_list(dVcount, dmax, i, count);
  }
  cuda_store_flag(doUpdate, false);
}

__global__ void gpuGenerateVerletList(float3* dPos, int* dVlists, unsigned pitchDVlists, int* dVcount, float* dmax,
                                      float rListSq, int N, float boxSize, bool* doUpdate) {
  int i = particle_index();
  if (i < N) {
    int count = 0;
    for (int j = 0; j < N; ++j)
      if (j != i) consider(dVlists, pitchDVlists, i, j, minimum_image(dPos[i], dPos[j], boxSize), rListSq, count);
    finish_list(dVcount, dmax, i, count);
  }
  cuda_store_flag(doUpdate, false);
}

__global__ void gpuGenerateVerletListSmemVar1(float3* dPos, int* dVlists, unsigned pitchDVlists, int* dVcount,
                                              float* dmax, float rListSq, int N, float boxSize, bool* doUpdate) {
  CUDA_STATIC_SHARED(float3, sPos, kBlockSize);
  int i = particle_index();
  if (i < N) {
    sPos[threadIdx.x] = dPos[i];
    int count = 0;
    for (int j = 0; j < N; ++j)
      if (j != i)
        consider(dVlists, pitchDVlists, i, j, minimum_image(sPos[threadIdx.x], dPos[j], boxSize), rListSq, count);
    finish_list(dVcount, dmax, i, count);
  }
  cuda_store_flag(doUpdate, false);
}

// Positions staged tile by tile in the launch's shared memory (blockDim float3). Every
// thread of the block helps to stage, so the lists are right for any N.
__global__ void gpuGenerateVerletListSmem(float3* dPos, int* dVlists, unsigned pitchDVlists, int* dVcount, float* dmax,
                                          float rListSq, int N, float boxSize, bool* doUpdate) {
  CUDA_DYNAMIC_SHARED(float3, sPos);
  int i = particle_index();
  bool active = i < N;
  float3 pi = active ? dPos[i] : zero3();
  int count = 0;
  for (unsigned t = 0; t < gridDim.x; ++t) {
    int load = t * blockDim.x + threadIdx.x;
    if (load < N) sPos[threadIdx.x] = dPos[load];
    __syncthreads();
    if (active) {
      for (unsigned k = 0; k < blockDim.x; ++k) {
        int j = t * blockDim.x + k;
        if (j >= N) break;
        if (j != i) consider(dVlists, pitchDVlists, i, j, minimum_image(pi, sPos[k], boxSize), rListSq, count);
      }
    }
    __syncthreads();
  }
  if (active) finish_list(dVcount, dmax, i, count);
  cuda_store_flag(doUpdate, false);
}

__global__ void gpuRescaleTKernel(int N, int dim, float T, float3* dVel, float* vSumSq) {
  int i = particle_index();
  if (i >= N) return;
  float sum = vSumSq[0];
  // Nothing to scale when every particle is at rest; a zero sum would give infinity.
  if (!(sum > 0.0f)) return;
  float degrees = static_cast<float>(static_cast<long long>(dim) * N);
  float factor = __fsqrt_rn(T * degrees / sum);
  if (!isfinite(factor)) return;
  float3 v = dVel[i];
  dVel[i] = make_float3(v.x * factor, v.y * factor, v.z * factor);
}

__global__ void gpuRemoveDriftKernel(int N, float3* dVel, float3* compSum) {
  int i = particle_index();
  if (i >= N) return;
  float n = static_cast<float>(N);
  float3 total = compSum[0];
  float3 v = dVel[i];
  dVel[i] = make_float3(v.x + (-total.x) / n, v.y + (-total.y) / n, v.z + (-total.z) / n);
}

__global__ void gpuGetVelOnTime(float3* dVel, float3* dVt, float3* dForce, int N, float dt) {
  int i = particle_index();
  if (i >= N) return;
  float half = dt * 0.5f;
  float3 v = dVel[i];
  float3 f = dForce[i];
  dVt[i] = make_float3(v.x + f.x * half, v.y + f.y * half, v.z + f.z * half);
}

namespace {

__device__ __forceinline__ float sq_value(float3 v) { return v.y * v.y + v.x * v.x + v.z * v.z; }

__device__ __forceinline__ void add3(float3& sum, float3 v) {
  sum.x += v.x;
  sum.y += v.y;
  sum.z += v.z;
}

}  // namespace

// First passes: a strided sum per thread, then thread 0 adds the block's slots in order.
__global__ void gpuSqSumReduce1(float3* dInData, float* dInterData, int numInterData, int numThreads, int N) {
  CUDA_DYNAMIC_SHARED(float, slots);
  int g = blockIdx.x * blockDim.x + threadIdx.x;
  int stride = numInterData * numThreads;
  float sum = 0.0f;
  for (int k = g; k < N; k += stride) sum += sq_value(dInData[k]);
  slots[threadIdx.x] = sum;
  __syncthreads();
  if (threadIdx.x == 0) {
    float total = 0.0f;
    for (int t = 0; t < numThreads; ++t) total += slots[t];
    dInterData[blockIdx.x] = total;
  }
}

__global__ void gpuReduce1(float* dInData, float* dInterData, int numInterData, int numThreads, int N) {
  CUDA_DYNAMIC_SHARED(float, slots);
  int g = blockIdx.x * blockDim.x + threadIdx.x;
  int stride = numInterData * numThreads;
  float sum = 0.0f;
  for (int k = g; k < N; k += stride) sum += dInData[k];
  slots[threadIdx.x] = sum;
  __syncthreads();
  if (threadIdx.x == 0) {
    float total = 0.0f;
    for (int t = 0; t < numThreads; ++t) total += slots[t];
    dInterData[blockIdx.x] = total;
  }
}

__global__ void gpuComponentSumReduce1(float3* dInData, float3* dInterData, int numInterData, int numThreads, int N) {
  CUDA_DYNAMIC_SHARED(float3, slots);
  int g = blockIdx.x * blockDim.x + threadIdx.x;
  int stride = numInterData * numThreads;
  float3 sum = zero3();
  for (int k = g; k < N; k += stride) add3(sum, dInData[k]);
  slots[threadIdx.x] = sum;
  __syncthreads();
  if (threadIdx.x == 0) {
    float3 total = zero3();
    for (int t = 0; t < numThreads; ++t) add3(total, slots[t]);
    dInterData[blockIdx.x] = total;
  }
}

// Second passes, one block: the total lands in element 0.
__global__ void gpuReduce2(float* dInterData, int numInterData, int numThreads) {
  CUDA_DYNAMIC_SHARED(float, slots);
  float sum = 0.0f;
  for (int k = threadIdx.x; k < numInterData; k += numThreads) sum += dInterData[k];
  slots[threadIdx.x] = sum;
  __syncthreads();
  if (threadIdx.x == 0) {
    float total = 0.0f;
    for (int t = 0; t < numThreads; ++t) total += slots[t];
    dInterData[0] = total;
  }
}

__global__ void gpuComponentSumReduce2(float3* dInterData, int numInterData, int numThreads) {
  CUDA_DYNAMIC_SHARED(float3, slots);
  float3 sum = zero3();
  for (int k = threadIdx.x; k < numInterData; k += numThreads) add3(sum, dInterData[k]);
  slots[threadIdx.x] = sum;
  __syncthreads();
  if (threadIdx.x == 0) {
    float3 total = zero3();
    for (int t = 0; t < numThreads; ++t) add3(total, slots[t]);
    dInterData[0] = total;
  }
}

__global__ void gpuGetHarmonicPotentialEnergyKernel(float* dEpot, float3* dPos, int* cnn, unsigned pitch, int N,
                                                    int numNN, float k, float boxSize) {
  int i = particle_index();
  if (i >= N) return;
  float3 pi = dPos[i];
  float sum = 0.0f;
  for (int s = 0; s < numNN; ++s) {
    int j = *table_entry(cnn, pitch, s, i);
    if (j < 0 || j >= N) continue;
    sum += squared_length(minimum_image(pi, dPos[j], boxSize));
  }
  dEpot[i] = 0.25f * k * sum;
}

__global__ void gpuLJCutPotentialEnergyKernel(float3* dPos, float* dEpot, int N, float boxSize, float rCutSq) {
  int i = particle_index();
  if (i >= N) return;
  float3 pi = dPos[i];
  float sum = 0.0f;
  for (int j = 0; j < N; ++j) {
    if (j == i) continue;
    float r2 = squared_length(minimum_image(pi, dPos[j], boxSize));
    if (r2 < rCutSq && r2 > 0.0f) {
      float r2inv = __fdividef(1.0f, r2);
      float r6inv = r2inv * r2inv * r2inv;
      sum += 2.0f * r6inv * (r6inv - 1.0f);
    }
  }
  dEpot[i] = sum;
}

__global__ void copyDevToDev(float3* dA, float3* dB, int N) {
  int i = particle_index();
  if (i < N) dB[i] = dA[i];
}

__global__ void gpuSimpleSqSum(float3* dVal, float* sqSum, int N) {
  if (particle_index() != 0) return;
  float sum = 0.0f;
  for (int k = 0; k < N; ++k) sum += sq_value(dVal[k]);
  sqSum[0] = sum;
}

__global__ void gpuSimpleComponentSum(float3* dVal, float3* sum, int N) {
  if (particle_index() != 0) return;
  float3 total = zero3();
  for (int k = 0; k < N; ++k) add3(total, dVal[k]);
  sum[0] = total;
}

void clear_verlet_list_overflow() {
  int zero = 0;
  cudaMemcpyToSymbol(gpuVerletListOverflow, &zero, sizeof zero);
}

bool verlet_list_overflowed() {
  int mark = 0;
  cudaMemcpyFromSymbol(&mark, gpuVerletListOverflow, sizeof mark);
  return mark != 0;
}

}  // namespace dynacore
