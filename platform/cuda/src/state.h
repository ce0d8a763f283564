// What the runtime and the launcher of the stand-in share.
//
// Threads: runtime calls run on their caller's thread, each of which keeps its own last
// error. A launch runs its blocks on the calling thread, or, when both the grid and
// host_threads() allow more than one, in an OpenMP parallel region (the calling thread
// and libgomp's pool threads, kept between launches) that hands out whole blocks one at
// a time; it returns once every block has run. The CUDA threads of a block run as fibers
// on that block's host thread, one at a time, switched at each __syncthreads. Each host
// thread owns its Worker (fiber stacks, fibers, the block's shared memory), its running
// block and the built-in index variables; device memory is shared by all blocks.
//
// Locks: the memory state's mutex (allocations and the failure countdown), then
// config_mutex (the device set and the current device): an allocation reads the device
// configuration under the memory mutex, and nothing takes them the other way round.
// Neither is held while a kernel runs. The host-thread count and the query faults are
// atomics.
#pragma once

#include "cuda/standin.h"

namespace cudahost {

// Keeps error as the last error when it is one, and returns it.
cudaError_t record(cudaError_t error);
// Properties of the current device.
cudaDeviceProp current_properties();
// Host threads back to the environment's or the default value.
void reset_host_threads();

}  // namespace cudahost
