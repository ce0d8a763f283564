// CPU stand-in for the parts of the CUDA runtime that the kernels and their host code use.
// Device memory is host memory; a kernel launch runs every block of the grid on the host
// (blocks spread over the host's cores), each thread of a block as a fiber, so that
// __syncthreads is a real barrier of the block. Launches are synchronous.
#pragma once

#include <math.h>

#include <atomic>
#include <cstddef>
#include <tuple>
#include <utility>

#define __global__
#define __device__
#define __host__
#define __forceinline__ inline

// ---- vector types and built-in variables ----

struct uint3 {
  unsigned x, y, z;
};

struct dim3 {
  unsigned x, y, z;
  constexpr dim3(unsigned vx = 1, unsigned vy = 1, unsigned vz = 1) : x(vx), y(vy), z(vz) {}
};

struct float3 {
  float x, y, z;
};

struct float4 {
  float x, y, z, w;
};

inline float3 make_float3(float x, float y, float z) { return float3{x, y, z}; }
inline float4 make_float4(float x, float y, float z, float w) { return float4{x, y, z, w}; }

// Set for the fiber that runs, per host thread.
extern thread_local uint3 threadIdx;
extern thread_local uint3 blockIdx;
extern thread_local dim3 blockDim;
extern thread_local dim3 gridDim;

// Barrier of all threads of the block that have not yet returned.
void __syncthreads();

// ---- device math: the fast forms compute exactly on the host ----

inline float __fdividef(float a, float b) { return a / b; }
inline float __frcp_rn(float a) { return 1.0f / a; }
inline float __fsqrt_rn(float a) { return sqrtf(a); }
inline float __fmul_rn(float a, float b) { return a * b; }
inline float __fadd_rn(float a, float b) { return a + b; }
inline float rsqrtf(float a) { return 1.0f / sqrtf(a); }

// ---- runtime types ----

enum cudaError {
  cudaSuccess = 0,
  cudaErrorInvalidValue,
  cudaErrorMemoryAllocation,
  cudaErrorInvalidConfiguration,
  cudaErrorInvalidDevice,
  cudaErrorInvalidDevicePointer,
  cudaErrorInvalidMemcpyDirection,
  cudaErrorInvalidResourceHandle,
  cudaErrorNotReady,
  cudaErrorNoDevice,
  cudaErrorLaunchOutOfResources,
  cudaErrorUnknown,
};
using cudaError_t = cudaError;

enum cudaMemcpyKind {
  cudaMemcpyHostToHost = 0,
  cudaMemcpyHostToDevice = 1,
  cudaMemcpyDeviceToHost = 2,
  cudaMemcpyDeviceToDevice = 3,
};

struct cudaDeviceProp {
  char name[256];
  std::size_t totalGlobalMem;
  std::size_t sharedMemPerBlock;
  int regsPerBlock;
  int warpSize;
  std::size_t memPitch;
  int maxThreadsPerBlock;
  int maxThreadsDim[3];
  int maxGridSize[3];
  int clockRate;
  std::size_t totalConstMem;
  int major;
  int minor;
  std::size_t textureAlignment;
  int multiProcessorCount;
};

struct CudaHostEvent;
using cudaEvent_t = CudaHostEvent*;

enum CUresult {
  CUDA_SUCCESS = 0,
  CUDA_ERROR_INVALID_VALUE = 1,
  CUDA_ERROR_NOT_INITIALIZED = 3,
};

// ---- runtime calls ----

cudaError_t cudaGetDeviceCount(int* count);
cudaError_t cudaSetDevice(int device);
cudaError_t cudaGetDevice(int* device);
cudaError_t cudaGetDeviceProperties(cudaDeviceProp* properties, int device);

cudaError_t cudaMalloc(void** pointer, std::size_t bytes);
cudaError_t cudaMallocPitch(void** pointer, std::size_t* pitch, std::size_t width, std::size_t height);
cudaError_t cudaFree(void* pointer);
cudaError_t cudaMemset(void* pointer, int value, std::size_t bytes);
cudaError_t cudaMemcpy(void* dst, const void* src, std::size_t bytes, cudaMemcpyKind kind);
cudaError_t cudaMemcpy2D(void* dst, std::size_t dst_pitch, const void* src, std::size_t src_pitch, std::size_t width,
                         std::size_t height, cudaMemcpyKind kind);
cudaError_t cudaMemGetInfo(std::size_t* free_bytes, std::size_t* total_bytes);

template <class T>
cudaError_t cudaMalloc(T** pointer, std::size_t bytes) {
  return cudaMalloc(reinterpret_cast<void**>(pointer), bytes);
}
template <class T>
cudaError_t cudaMallocPitch(T** pointer, std::size_t* pitch, std::size_t width, std::size_t height) {
  return cudaMallocPitch(reinterpret_cast<void**>(pointer), pitch, width, height);
}

// Device variables are host variables here; the copies check only the bounds.
template <class T>
cudaError_t cudaMemcpyFromSymbol(void* dst, const T& symbol, std::size_t bytes, std::size_t offset = 0,
                                 cudaMemcpyKind kind = cudaMemcpyDeviceToHost) {
  if (offset > sizeof(T) || bytes > sizeof(T) - offset ||
      (kind != cudaMemcpyDeviceToHost && kind != cudaMemcpyDeviceToDevice))
    return cudaErrorInvalidValue;
  const unsigned char* from = reinterpret_cast<const unsigned char*>(&symbol) + offset;
  for (std::size_t b = 0; b < bytes; ++b) static_cast<unsigned char*>(dst)[b] = from[b];
  return cudaSuccess;
}
template <class T>
cudaError_t cudaMemcpyToSymbol(T& symbol, const void* src, std::size_t bytes, std::size_t offset = 0,
                               cudaMemcpyKind kind = cudaMemcpyHostToDevice) {
  if (offset > sizeof(T) || bytes > sizeof(T) - offset ||
      (kind != cudaMemcpyHostToDevice && kind != cudaMemcpyDeviceToDevice))
    return cudaErrorInvalidValue;
  unsigned char* to = reinterpret_cast<unsigned char*>(&symbol) + offset;
  for (std::size_t b = 0; b < bytes; ++b) to[b] = static_cast<const unsigned char*>(src)[b];
  return cudaSuccess;
}

cudaError_t cudaThreadSynchronize();
cudaError_t cudaDeviceSynchronize();
cudaError_t cudaGetLastError();
cudaError_t cudaPeekAtLastError();
const char* cudaGetErrorString(cudaError_t error);

cudaError_t cudaEventCreate(cudaEvent_t* event);
cudaError_t cudaEventDestroy(cudaEvent_t event);
cudaError_t cudaEventRecord(cudaEvent_t event, int stream = 0);
cudaError_t cudaEventSynchronize(cudaEvent_t event);
cudaError_t cudaEventElapsedTime(float* milliseconds, cudaEvent_t start, cudaEvent_t stop);

// Driver call: free and total memory of the current device.
CUresult cuMemGetInfo_v2(std::size_t* free_bytes, std::size_t* total_bytes);

// ---- kernel launch ----

namespace cudahost {

// Runs body(closure) once per thread of the grid; a launch that a compute capability 1.x
// device would refuse sets cudaErrorInvalidConfiguration and runs nothing.
void launch(const char* kernel_name, dim3 grid, dim3 block, std::size_t shared_bytes, void (*body)(void*),
            void* closure);

// Shared memory of the running block: the launch's dynamic part, then static arrays in
// the order the threads declare them.
void* dynamic_shared_memory();
void* static_shared_memory(std::size_t bytes, std::size_t alignment);

// Arguments are converted to the kernel's parameter types once, as a launch does; every
// thread then gets its own copies.
template <class... Params, class... Args>
void launch_kernel(const char* kernel_name, dim3 grid, dim3 block, std::size_t shared_bytes, void (*kernel)(Params...),
                   Args&&... args) {
  struct Closure {
    void (*kernel)(Params...);
    std::tuple<std::decay_t<Params>...> params;
  } closure{kernel, std::tuple<std::decay_t<Params>...>(std::forward<Args>(args)...)};
  launch(
      kernel_name, grid, block, shared_bytes,
      [](void* c) {
        Closure* self = static_cast<Closure*>(c);
        std::apply(self->kernel, self->params);
      },
      &closure);
}

}  // namespace cudahost

#define CUDA_LAUNCH(kernel, grid, block, shared_bytes, ...) \
  ::cudahost::launch_kernel(#kernel, (grid), (block), (shared_bytes), &kernel, __VA_ARGS__)

#define CUDA_DYNAMIC_SHARED(type, name) type* name = static_cast<type*>(::cudahost::dynamic_shared_memory())

#define CUDA_STATIC_SHARED(type, name, count) \
  type* name = static_cast<type*>(::cudahost::static_shared_memory(sizeof(type) * (count), alignof(type)))

// Same-value writes of many threads at once: relaxed atomics keep them well defined when
// blocks run on several host threads.
inline void cuda_store_flag(bool* flag, bool value) {
  std::atomic_ref<bool>(*flag).store(value, std::memory_order_relaxed);
}
inline void cuda_store_flag(int* flag, int value) {
  std::atomic_ref<int>(*flag).store(value, std::memory_order_relaxed);
}

inline int cuda_query_memory(std::size_t* free_bytes, std::size_t* total_bytes) {
  return static_cast<int>(cuMemGetInfo_v2(free_bytes, total_bytes));
}

inline cudaError_t cuda_synchronize() { return cudaThreadSynchronize(); }
