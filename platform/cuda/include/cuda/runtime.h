// Selects the CUDA backend: the real runtime under nvcc (or, for host-only sources, when
// CUDAHOST_REAL_RUNTIME is defined), the CPU stand-in otherwise.
// Kernel sources and host code include only this header and launch kernels through
// CUDA_LAUNCH, so one source builds for both.
#pragma once

#include <cstddef>

#ifdef __CUDACC__

#include <cuda_runtime.h>

// kernel<<<grid, block, shared>>>(args...) in a form the host compiler also accepts.
#define CUDA_LAUNCH(kernel, grid, block, shared_bytes, ...) kernel<<<(grid), (block), (shared_bytes)>>>(__VA_ARGS__)

// Dynamic shared memory of the launch, seen as an array of `type`.
#define CUDA_DYNAMIC_SHARED(type, name)             \
  extern __shared__ float4 cudahost_shared_words[]; \
  type* name = reinterpret_cast<type*>(cudahost_shared_words)

// A fixed-size shared array of the block.
#define CUDA_STATIC_SHARED(type, name, count) __shared__ type name[count]

// A value that many threads may write at once, all writing the same value.
__device__ inline void cuda_store_flag(bool* flag, bool value) { *flag = value; }
__device__ inline void cuda_store_flag(int* flag, int value) { *flag = value; }

// Free and total memory of the current device; 0 on success.
inline int cuda_query_memory(std::size_t* free_bytes, std::size_t* total_bytes) {
  return static_cast<int>(cudaMemGetInfo(free_bytes, total_bytes));
}

// Waits for the device to finish all work.
inline cudaError_t cuda_synchronize() { return cudaDeviceSynchronize(); }

#elif defined(CUDAHOST_REAL_RUNTIME)

// Host-only sources of a build against the real runtime: its types and calls, no launch.
#include <cuda_runtime.h>

#else

#include <cuda/standin.h>

#endif
