// Integration kernels: the leapfrog step and the back-step that starts it.
#include "device_math.h"
#include "kernels.h"

namespace dynacore {
namespace {

// Wraps one coordinate into [0, boxsize); a value just below 0 may come out as boxsize.
__device__ __forceinline__ float wrap(float p, float boxsize) {
  p = p - truncf(p / boxsize) * boxsize;
  if (p < 0.0f) p += boxsize;
  return p;
}

}  // namespace

__global__ void gpuIntegratorLeapFrog(float3* dPos, float3* dVel, float3* dForce, int N, float dt, float boxsize,
                                      float* dmax, float maxDisplacement, bool* needListUpdate) {
  int i = particle_index();
  if (i >= N) return;
  float3 v = dVel[i];
  float3 f = dForce[i];
  v.x += f.x * dt;
  v.y += f.y * dt;
  v.z += f.z * dt;
  dVel[i] = v;

  float3 step = make_float3(v.x * dt, v.y * dt, v.z * dt);
  float3 p = dPos[i];
  p.x += step.x;
  p.y += step.y;
  p.z += step.z;

  float path = dmax[i] + sqrtf(squared_length(step));
  dmax[i] = path;
  if (path > maxDisplacement) cuda_store_flag(needListUpdate, true);

  dPos[i] = make_float3(wrap(p.x, boxsize), wrap(p.y, boxsize), wrap(p.z, boxsize));
}

__global__ void gpuInitialBackstep(float3* dVel, float3* dForce, int N, float dt) {
  int i = particle_index();
  if (i >= N) return;
  float half = dt * 0.5f;
  float3 v = dVel[i];
  float3 f = dForce[i];
  dVel[i] = make_float3(v.x - f.x * half, v.y - f.y * half, v.z - f.z * half);
}

}  // namespace dynacore
