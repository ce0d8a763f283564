// Device helpers shared by the kernel units.
#pragma once

#include <cuda/runtime.h>

#include <cstddef>

namespace dynacore {

// One component of the minimum-image difference: the nearest image, halves away from zero.
__device__ __forceinline__ float minimum_image(float d, float boxsize) {
  float s = d / boxsize;
  float n = s < 0.0f ? truncf(s - 0.5f) : truncf(s + 0.5f);
  return d - n * boxsize;
}

__device__ __forceinline__ float3 minimum_image(float3 a, float3 b, float boxsize) {
  return make_float3(minimum_image(a.x - b.x, boxsize), minimum_image(a.y - b.y, boxsize),
                     minimum_image(a.z - b.z, boxsize));
}

__device__ __forceinline__ float squared_length(float3 d) { return d.x * d.x + d.y * d.y + d.z * d.z; }

// Entry (row, column) of a pitched int table.
__device__ __forceinline__ int* table_entry(int* table, unsigned pitch, int row, int column) {
  return reinterpret_cast<int*>(reinterpret_cast<char*>(table) + static_cast<std::size_t>(row) * pitch) + column;
}

// Lennard-Jones force factor f, the force on i being f * d; r2 > 0.
__device__ __forceinline__ float lj_force_factor(float r2) {
  float r2inv = __fdividef(1.0f, r2);
  float r6inv = r2inv * r2inv * r2inv;
  return 48.0f * r2inv * r6inv * (r6inv - 0.5f);
}

__device__ __forceinline__ void add_scaled(float3& sum, float f, float3 d) {
  sum.x += f * d.x;
  sum.y += f * d.y;
  sum.z += f * d.z;
}

__device__ __forceinline__ int particle_index() { return blockIdx.x * blockDim.x + threadIdx.x; }

}  // namespace dynacore
