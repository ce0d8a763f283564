// Devices, memory, copies, errors and events of the stand-in.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>

#include "cuda/control.h"
#include "cuda/standin.h"
#include "state.h"

namespace cudahost {
namespace {

// One entry per block handed out, keyed by its start address in MemoryState. The size is the
// rounded one, so frees give back exactly what allocate charged.
struct Allocation {
  std::size_t bytes;  // accounted size, padding included
};

// The mutex guards all the other members. While it is held, allocated equals the sum of the sizes
// in allocations, so a change to one needs the matching change to the other.
struct MemoryState {
  std::mutex mutex;
  std::map<std::uintptr_t, Allocation> allocations;
  std::size_t allocated = 0;
  // Allocations left until the injected failure: 0 is off, 1 fails the next one.
  int fail_countdown = 0;
};

// The state is built at the first call, which C++ makes thread-safe, and every host thread shares
// it.
MemoryState& memory() {
  static MemoryState state;
  return state;
}

// Guards config and current_device together. It is not recursive, so a function holding it must
// not call device_config().
std::mutex config_mutex;
DeviceConfig config;
int current_device = 0;
// These flags are atomic because the queries read them without taking a lock.
std::atomic<bool> memory_query_fails{false};
std::atomic<bool> device_query_fails{false};

// The runtime keeps the last error per host thread.
thread_local cudaError_t last_error = cudaSuccess;

// Both the alignment and the size step of a device block, so the size passed to aligned_alloc is a
// multiple of the alignment.
constexpr std::size_t kGranularity = 256;
// Four such bytes read as a NaN float or as the int -1, so results computed from unset memory
// stand out.
constexpr unsigned char kUninitialisedByte = 0xff;

// Gives the next multiple of `to`: 300 to 256 gives (300 + 255) / 256 * 256 = 512. Close to
// SIZE_MAX the sum wraps and the result is smaller than value, which callers detect by comparing
// the two.
std::size_t round_up(std::size_t value, std::size_t to) { return (value + to - 1) / to * to; }

// Common path of cudaMalloc and cudaMallocPitch. The caller's pointer is written only on success,
// and every failure goes through record.
cudaError_t allocate(void** pointer, std::size_t bytes) {
  if (pointer == nullptr) return record(cudaErrorInvalidValue);
  MemoryState& state = memory();
  std::lock_guard<std::mutex> lock(state.mutex);
  // With a countdown of 3, two calls pass here and the third fails; the countdown is then 0, so
  // the fault turns itself off. A null pointer argument returns earlier and does not count.
  if (state.fail_countdown > 0 && --state.fail_countdown == 0) return record(cudaErrorMemoryAllocation);
  // This takes config_mutex while the memory mutex is held. Code that holds config_mutex must
  // therefore not lock the memory state, or two threads could deadlock.
  std::size_t total = device_config().total_memory;
  // A request for 0 bytes is charged as 1 and so gets a real 256-byte block with its own address.
  std::size_t accounted = round_up(bytes == 0 ? 1 : bytes, kGranularity);
  // The first test catches a rounding that wrapped around.
  if (accounted < bytes || accounted > total - state.allocated) return record(cudaErrorMemoryAllocation);
  void* block = std::aligned_alloc(kGranularity, accounted);
  if (block == nullptr) return record(cudaErrorMemoryAllocation);
  // Device memory is not cleared; garbage makes code that relies on it fail.
  std::memset(block, kUninitialisedByte, accounted);
  state.allocations[reinterpret_cast<std::uintptr_t>(block)] = Allocation{accounted};
  state.allocated += accounted;
  *pointer = block;
  return cudaSuccess;
}

// True when [pointer, pointer + bytes) lies inside one live allocation.
bool inside_device_memory(const void* pointer, std::size_t bytes) {
  MemoryState& state = memory();
  std::lock_guard<std::mutex> lock(state.mutex);
  auto address = reinterpret_cast<std::uintptr_t>(pointer);
  // upper_bound finds the first block that starts after the address, so the one before it is the
  // only block that can contain the address.
  auto it = state.allocations.upper_bound(address);
  if (it == state.allocations.begin()) return false;
  --it;
  std::uintptr_t offset = address - it->first;
  // Comparing with the remaining size avoids a sum that could overflow. In a 512-byte block at
  // offset 300, 212 bytes pass and 213 do not. Padding counts as part of the block.
  return offset <= it->second.bytes && bytes <= it->second.bytes - offset;
}

// Tells whether the destination, or else the source, of a copy must be device memory. Unknown
// kinds give false, which would skip the bounds checks, so callers test valid_kind first.
bool device_side(cudaMemcpyKind kind, bool destination) {
  switch (kind) {
    case cudaMemcpyHostToDevice: return destination;
    case cudaMemcpyDeviceToHost: return !destination;
    case cudaMemcpyDeviceToDevice: return true;
    default: return false;
  }
}

bool valid_kind(cudaMemcpyKind kind) {
  return kind == cudaMemcpyHostToHost || kind == cudaMemcpyHostToDevice || kind == cudaMemcpyDeviceToHost ||
         kind == cudaMemcpyDeviceToDevice;
}

}  // namespace

// Returns its argument so that callers can report and return in one statement. Success leaves an
// earlier error in place; cudaGetLastError or reset clears it.
cudaError_t record(cudaError_t error) {
  if (error != cudaSuccess) last_error = error;
  return error;
}

DeviceConfig device_config() {
  std::lock_guard<std::mutex> lock(config_mutex);
  return config;
}

void configure_devices(const DeviceConfig& new_config) {
  std::lock_guard<std::mutex> lock(config_mutex);
  config = new_config;
  current_device = 0;
}

void fail_allocation(int n) {
  MemoryState& state = memory();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.fail_countdown = n > 0 ? n : 0;
}

void fail_memory_query(bool fail) { memory_query_fails = fail; }
void fail_device_query(bool fail) { device_query_fails = fail; }

std::size_t live_allocations() {
  MemoryState& state = memory();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.allocations.size();
}

std::size_t live_bytes() {
  MemoryState& state = memory();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.allocated;
}

// Clears the last error of the calling host thread only, as last_error is thread-local.
void reset() {
  configure_devices(DeviceConfig{});
  fail_allocation(0);
  fail_memory_query(false);
  fail_device_query(false);
  reset_host_threads();
  last_error = cudaSuccess;
}

// If the device query fails, as with a device count of 0, the struct stays zeroed; its zero limits
// then make launch refuse every grid.
cudaDeviceProp current_properties() {
  cudaDeviceProp properties{};
  int device = 0;
  {
    // The lock must end before cudaGetDeviceProperties, which takes the same mutex through
    // device_config().
    std::lock_guard<std::mutex> lock(config_mutex);
    device = current_device;
  }
  cudaGetDeviceProperties(&properties, device);
  return properties;
}

}  // namespace cudahost

using cudahost::record;

cudaError_t cudaGetDeviceCount(int* count) {
  if (count == nullptr) return record(cudaErrorInvalidValue);
  if (cudahost::device_query_fails) return record(cudaErrorUnknown);
  // With no devices the count is still written, along with the error; the injected failure above
  // leaves it untouched.
  int devices = cudahost::device_config().device_count;
  *count = devices;
  return devices > 0 ? cudaSuccess : record(cudaErrorNoDevice);
}

cudaError_t cudaSetDevice(int device) {
  // Held over both the check and the assignment, so configure_devices cannot change the device
  // count between them.
  std::lock_guard<std::mutex> lock(cudahost::config_mutex);
  if (device < 0 || device >= cudahost::config.device_count) return record(cudaErrorInvalidDevice);
  cudahost::current_device = device;
  return cudaSuccess;
}

cudaError_t cudaGetDevice(int* device) {
  if (device == nullptr) return record(cudaErrorInvalidValue);
  std::lock_guard<std::mutex> lock(cudahost::config_mutex);
  *device = cudahost::current_device;
  return cudaSuccess;
}

cudaError_t cudaGetDeviceProperties(cudaDeviceProp* properties, int device) {
  if (properties == nullptr) return record(cudaErrorInvalidValue);
  cudahost::DeviceConfig config = cudahost::device_config();
  if (device < 0 || device >= config.device_count) return record(cudaErrorInvalidDevice);
  cudaDeviceProp p{};
  // Longer names are cut to 255 bytes; the zeroed struct supplies the terminator that strncpy then
  // omits.
  std::strncpy(p.name, config.name.c_str(), sizeof p.name - 1);
  p.totalGlobalMem = config.total_memory;
  p.major = config.major;
  p.minor = config.minor;
  p.multiProcessorCount = config.multiprocessors;
  p.warpSize = 32;
  // The limits of compute capability 1.x.
  p.sharedMemPerBlock = 16384;
  // Compute capability 1.0 and 1.1 get 8192 registers; the default 1.3 gets 16384.
  p.regsPerBlock = config.major == 1 && config.minor < 2 ? 8192 : 16384;
  p.maxThreadsPerBlock = 512;
  p.maxThreadsDim[0] = 512;
  p.maxThreadsDim[1] = 512;
  p.maxThreadsDim[2] = 64;
  p.maxGridSize[0] = 65535;
  p.maxGridSize[1] = 65535;
  p.maxGridSize[2] = 1;
  p.memPitch = 262144;
  p.clockRate = 1300000;
  p.totalConstMem = 65536;
  p.textureAlignment = 256;
  *properties = p;
  return cudaSuccess;
}

cudaError_t cudaMalloc(void** pointer, std::size_t bytes) { return cudahost::allocate(pointer, bytes); }

cudaError_t cudaMallocPitch(void** pointer, std::size_t* pitch, std::size_t width, std::size_t height) {
  if (pitch == nullptr || pointer == nullptr) return record(cudaErrorInvalidValue);
  // A width of 1000 gives a row of 1024 bytes, so 10 rows take 10240.
  std::size_t row = cudahost::round_up(width == 0 ? 1 : width, cudahost::kPitchAlignment);
  // Division tests row * height before it is computed, since a wrapped product would yield a block
  // that is too small.
  if (row < width || (height != 0 && row > SIZE_MAX / height)) return record(cudaErrorMemoryAllocation);
  cudaError_t error = cudahost::allocate(pointer, row * height);
  if (error == cudaSuccess) *pitch = row;
  return error;
}

cudaError_t cudaFree(void* pointer) {
  if (pointer == nullptr) return cudaSuccess;
  cudahost::MemoryState& state = cudahost::memory();
  std::lock_guard<std::mutex> lock(state.mutex);
  // Only the exact start address matches, so a pointer into the middle of a block is refused.
  auto it = state.allocations.find(reinterpret_cast<std::uintptr_t>(pointer));
  if (it == state.allocations.end()) return record(cudaErrorInvalidDevicePointer);
  state.allocated -= it->second.bytes;
  state.allocations.erase(it);
  std::free(pointer);
  return cudaSuccess;
}

cudaError_t cudaMemset(void* pointer, int value, std::size_t bytes) {
  if (bytes == 0) return cudaSuccess;
  if (!cudahost::inside_device_memory(pointer, bytes)) return record(cudaErrorInvalidValue);
  std::memset(pointer, value, bytes);
  return cudaSuccess;
}

cudaError_t cudaMemcpy(void* dst, const void* src, std::size_t bytes, cudaMemcpyKind kind) {
  // The kind is checked before the size, so an invalid kind fails even for 0 bytes, while null
  // pointers are accepted then.
  if (!cudahost::valid_kind(kind)) return record(cudaErrorInvalidMemcpyDirection);
  if (bytes == 0) return cudaSuccess;
  if (dst == nullptr || src == nullptr) return record(cudaErrorInvalidValue);
  if (cudahost::device_side(kind, true) && !cudahost::inside_device_memory(dst, bytes))
    return record(cudaErrorInvalidValue);
  if (cudahost::device_side(kind, false) && !cudahost::inside_device_memory(src, bytes))
    return record(cudaErrorInvalidValue);
  std::memmove(dst, src, bytes);
  return cudaSuccess;
}

cudaError_t cudaMemcpy2D(void* dst, std::size_t dst_pitch, const void* src, std::size_t src_pitch, std::size_t width,
                         std::size_t height, cudaMemcpyKind kind) {
  if (!cudahost::valid_kind(kind)) return record(cudaErrorInvalidMemcpyDirection);
  if (width > dst_pitch || width > src_pitch) return record(cudaErrorInvalidValue);
  if (width == 0 || height == 0) return cudaSuccess;
  if (dst == nullptr || src == nullptr) return record(cudaErrorInvalidValue);
  // Neither pitch can be 0 here, because width is at least 1 and fits in both. The test keeps
  // (height - 1) * pitch from wrapping.
  if (height - 1 > SIZE_MAX / (dst_pitch > src_pitch ? dst_pitch : src_pitch)) return record(cudaErrorInvalidValue);
  // The last row needs only width bytes, not a full pitch: 3 rows of 100 bytes at pitch 256 span 2
  // * 256 + 100 = 612.
  std::size_t dst_span = (height - 1) * dst_pitch + width;
  std::size_t src_span = (height - 1) * src_pitch + width;
  if (cudahost::device_side(kind, true) && !cudahost::inside_device_memory(dst, dst_span))
    return record(cudaErrorInvalidValue);
  if (cudahost::device_side(kind, false) && !cudahost::inside_device_memory(src, src_span))
    return record(cudaErrorInvalidValue);
  for (std::size_t row = 0; row < height; ++row)
    std::memmove(static_cast<char*>(dst) + row * dst_pitch, static_cast<const char*>(src) + row * src_pitch, width);
  return cudaSuccess;
}

cudaError_t cudaMemGetInfo(std::size_t* free_bytes, std::size_t* total_bytes) {
  if (free_bytes == nullptr || total_bytes == nullptr) return record(cudaErrorInvalidValue);
  if (cudahost::memory_query_fails) return record(cudaErrorUnknown);
  std::size_t total = cudahost::device_config().total_memory;
  // Usage can exceed a total that configure_devices has lowered, as allocations stay; free memory
  // is then reported as 0 instead of wrapping.
  std::size_t used = cudahost::live_bytes();
  *total_bytes = total;
  *free_bytes = used < total ? total - used : 0;
  return cudaSuccess;
}

// Gives the same numbers as cudaMemGetInfo, but reports failure only through its result and leaves
// the last error unchanged.
CUresult cuMemGetInfo_v2(std::size_t* free_bytes, std::size_t* total_bytes) {
  if (free_bytes == nullptr || total_bytes == nullptr) return CUDA_ERROR_INVALID_VALUE;
  if (cudahost::memory_query_fails) return CUDA_ERROR_NOT_INITIALIZED;
  std::size_t total = cudahost::device_config().total_memory;
  std::size_t used = cudahost::live_bytes();
  *total_bytes = total;
  *free_bytes = used < total ? total - used : 0;
  return CUDA_SUCCESS;
}

// Launches finish before they return, so there is nothing to wait for.
cudaError_t cudaThreadSynchronize() { return cudaSuccess; }
cudaError_t cudaDeviceSynchronize() { return cudaSuccess; }

cudaError_t cudaGetLastError() {
  cudaError_t error = cudahost::last_error;
  cudahost::last_error = cudaSuccess;
  return error;
}

cudaError_t cudaPeekAtLastError() { return cudahost::last_error; }

// Returns string literals, which the caller must not free. Values outside the enum reach the final
// return.
const char* cudaGetErrorString(cudaError_t error) {
  switch (error) {
    case cudaSuccess: return "no error";
    case cudaErrorInvalidValue: return "invalid argument";
    case cudaErrorMemoryAllocation: return "out of memory";
    case cudaErrorInvalidConfiguration: return "invalid configuration argument";
    case cudaErrorInvalidDevice: return "invalid device ordinal";
    case cudaErrorInvalidDevicePointer: return "invalid device pointer";
    case cudaErrorInvalidMemcpyDirection: return "invalid copy direction for memcpy";
    case cudaErrorInvalidResourceHandle: return "invalid resource handle";
    case cudaErrorNotReady: return "device not ready";
    case cudaErrorNoDevice: return "no CUDA-capable device is detected";
    case cudaErrorLaunchOutOfResources: return "too many resources requested for launch";
    case cudaErrorUnknown: return "unknown error";
  }
  return "unrecognized error code";
}

struct CudaHostEvent {
  bool recorded = false;
  std::chrono::steady_clock::time_point time;
};

// The caller owns the event until cudaEventDestroy; it cannot be used for timing before
// cudaEventRecord.
cudaError_t cudaEventCreate(cudaEvent_t* event) {
  if (event == nullptr) return record(cudaErrorInvalidValue);
  *event = new CudaHostEvent;
  return cudaSuccess;
}

cudaError_t cudaEventDestroy(cudaEvent_t event) {
  if (event == nullptr) return record(cudaErrorInvalidResourceHandle);
  delete event;
  return cudaSuccess;
}

cudaError_t cudaEventRecord(cudaEvent_t event, int stream) {
  if (event == nullptr || stream != 0) return record(cudaErrorInvalidResourceHandle);
  // Host time is enough: launches are synchronous, so two records around a launch enclose all its
  // work.
  event->time = std::chrono::steady_clock::now();
  event->recorded = true;
  return cudaSuccess;
}

cudaError_t cudaEventSynchronize(cudaEvent_t event) {
  if (event == nullptr) return record(cudaErrorInvalidResourceHandle);
  return cudaSuccess;
}

cudaError_t cudaEventElapsedTime(float* milliseconds, cudaEvent_t start, cudaEvent_t stop) {
  if (milliseconds == nullptr) return record(cudaErrorInvalidValue);
  if (start == nullptr || stop == nullptr) return record(cudaErrorInvalidResourceHandle);
  if (!start->recorded || !stop->recorded) return record(cudaErrorInvalidResourceHandle);
  // The result is negative when stop was recorded before start.
  std::chrono::duration<float, std::milli> elapsed = stop->time - start->time;
  *milliseconds = elapsed.count();
  return cudaSuccess;
}
