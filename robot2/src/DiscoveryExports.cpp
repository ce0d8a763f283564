// Exported device discovery.
#include "TalvexAPI2/TalvexAPI2.h"

#include "Discovery.h"
#include "ExportGuard.h"

// Gives the number of entries filled, 0 for a null array.
extern "C" int taGetDevices(DeviceEntry* entries, int max) {
  return talvex2::Guarded([&] { return talvex2::GetDevices(entries, max); });
}
