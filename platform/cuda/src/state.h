// What the runtime and the launcher of the stand-in share.
#pragma once

#include "cudahost/standin.h"

namespace cudahost {

// Keeps error as the last error when it is one, and returns it.
cudaError_t record(cudaError_t error);
// Properties of the current device.
cudaDeviceProp current_properties();
// Host threads back to the environment's or the default value.
void reset_host_threads();

}  // namespace cudahost
