// Settings of the CPU stand-in that a real device fixes: the devices it shows, how many
// host threads run the blocks, faults to inject, and what is still allocated.
#pragma once

#include <cstddef>
#include <string>

namespace cudahost {

struct DeviceConfig {
  int device_count = 1;
  int multiprocessors = 30;
  int major = 1;
  int minor = 3;
  std::size_t total_memory = std::size_t{1} << 30;
  std::string name = "CPU stand-in";
};

// Replaces the device set; the current device becomes 0. Allocations stay.
void configure_devices(const DeviceConfig& config);
DeviceConfig device_config();

// Host threads that run the blocks of a launch; 0 means one per core. The environment
// variable CUDAHOST_THREADS gives the initial value.
void set_host_threads(int threads);
int host_threads();

// The n-th allocation from now (1 = the next) fails with cudaErrorMemoryAllocation;
// 0 turns it off.
void fail_allocation(int n);
// The memory query (cudaMemGetInfo, cuMemGetInfo_v2) fails while set.
void fail_memory_query(bool fail);
// cudaGetDeviceCount fails without writing its result while set.
void fail_device_query(bool fail);

// Device allocations not yet freed, and their bytes (with pitch padding).
std::size_t live_allocations();
std::size_t live_bytes();

// Byte alignment of a pitched row.
constexpr std::size_t kPitchAlignment = 256;

// Default devices and threads, no faults, last error cleared. Allocations stay.
void reset();

}  // namespace cudahost
