// The kernels of a dynacore run and the constants they share with the driver.
// Device pointers throughout; pitches are byte counts.
#pragma once

#include <cuda/runtime.h>

namespace dynacore {

// Threads per block of every per-particle launch.
constexpr int kBlockSize = 128;
// Rows of the Verlet-list table: integer part of 0.75 * (2 * rList)^3.
constexpr int kVerletListHeight = 773;
// Blocks and threads of the reductions' first pass (the partial-sum buffers hold 128).
constexpr int kReductionBlocks = 128;
constexpr int kReductionThreads = 128;

// ---- gpu_forces ----
__global__ void gpuResetForces(float3* dForces, int N);
__global__ void gpuLJForcesVerletList(float3* dPos, float3* dForce, int N, int* dVlists, unsigned vlists_pitch,
                                      int* dVcount, float boxsize, float rCutSq);
__global__ void gpuHarmonicBondForces(float3* dPos, float3* dForce, int* cnn, unsigned pitch, int N, int numNN, float k,
                                      float boxsize);
// Same result as gpuHarmonicBondForces; blockDim.x at most kBlockSize.
__global__ void gpuHarmonicBondForcesSmem(float3* dPos, float3* dForce, int* cnn, unsigned pitch, int N, int numNN,
                                          float k, float boxsize);
// All-pairs forces, added to dForce. The Smem forms need blockDim.x <= kBlockSize.
__global__ void gpuLJForces(float3* dPos, float3* dForce, int N, float boxsize);
__global__ void gpuLJForcesSmem(float3* dPos, float3* dForce, int N, float boxsize);
__global__ void gpuLJForcesSmemSmem(float3* dPos, float3* dForce, int N, float boxsize);
__global__ void gpuLJForcesCut(float3* dPos, float3* dForce, int N, float boxsize, float rCutSq);
__global__ void gpuLJForcesCutVar1(float3* dPos, float3* dForce, int N, float boxsize, float rCutSq);
__global__ void gpuLJForcesCutRSmem(float3* dPos, float3* dForce, int N, float boxsize, float rCutSq);
__global__ void gpuLJForcesCutSmem(float3* dPos, float3* dForce, int N, float boxsize, float rCutSq);
__global__ void gpuLJForcesCutSmemSmem(float3* dPos, float3* dForce, int N, float boxsize, float rCutSq);

// ---- gpu_integrator ----
__global__ void gpuIntegratorLeapFrog(float3* dPos, float3* dVel, float3* dForce, int N, float dt, float boxsize,
                                      float* dmax, float maxDisplacement, bool* needListUpdate);
__global__ void gpuInitialBackstep(float3* dVel, float3* dForce, int N, float dt);

// ---- gpu_tools ----
// List builds: at most kVerletListHeight entries are stored per particle; a particle with
// more sets the list overflow mark (see verlet_list_overflowed).
__global__ void gpuGenerateVerletListSmem(float3* dPos, int* dVlists, unsigned pitchDVlists, int* dVcount, float* dmax,
                                          float rListSq, int N, float boxSize, bool* doUpdate);
__global__ void gpuGenerateVerletListVar1(float3* dPos, int* dVlists, unsigned pitchDVlists, int* dVcount, float* dmax,
                                          float rListSq, int N, float boxSize, bool* doUpdate);
__global__ void gpuGenerateVerletList(float3* dPos, int* dVlists, unsigned pitchDVlists, int* dVcount, float* dmax,
                                      float rListSq, int N, float boxSize, bool* doUpdate);
__global__ void gpuGenerateVerletListSmemVar1(float3* dPos, int* dVlists, unsigned pitchDVlists, int* dVcount,
                                              float* dmax, float rListSq, int N, float boxSize, bool* doUpdate);
__global__ void gpuRescaleTKernel(int N, int dim, float T, float3* dVel, float* vSumSq);
__global__ void gpuRemoveDriftKernel(int N, float3* dVel, float3* compSum);
__global__ void gpuGetVelOnTime(float3* dVel, float3* dVt, float3* dForce, int N, float dt);
__global__ void gpuSqSumReduce1(float3* dInData, float* dInterData, int numInterData, int numThreads, int N);
__global__ void gpuReduce1(float* dInData, float* dInterData, int numInterData, int numThreads, int N);
__global__ void gpuReduce2(float* dInterData, int numInterData, int numThreads);
__global__ void gpuComponentSumReduce1(float3* dInData, float3* dInterData, int numInterData, int numThreads, int N);
__global__ void gpuComponentSumReduce2(float3* dInterData, int numInterData, int numThreads);
__global__ void gpuGetHarmonicPotentialEnergyKernel(float* dEpot, float3* dPos, int* cnn, unsigned pitch, int N,
                                                    int numNN, float k, float boxSize);
__global__ void gpuLJCutPotentialEnergyKernel(float3* dPos, float* dEpot, int N, float boxSize, float rCutSq);
__global__ void copyDevToDev(float3* dA, float3* dB, int N);
__global__ void gpuSimpleSqSum(float3* dVal, float* sqSum, int N);
__global__ void gpuSimpleComponentSum(float3* dVal, float3* sum, int N);

// Host side of the list overflow mark: cleared before a build, read after it. Errors of
// the copies are left for the next error check.
void clear_verlet_list_overflow();
bool verlet_list_overflowed();

}  // namespace dynacore
