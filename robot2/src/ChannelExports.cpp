// Exported opening and closing of the scope, bubble-sheet and voxel-grid channels.
#include "TalvexAPI2/TalvexAPI2.h"

#include "BinaryChannel.h"
#include "ExportGuard.h"

using namespace talvex2;

extern "C" {

int taOpenScope(const char* host) {
  return Guarded([&] { return OpenBinaryChannel(ChannelKind::Scope, host); });
}

int taOpenBubbleSheet(const char* host) {
  return Guarded([&] { return OpenBinaryChannel(ChannelKind::BubbleSheet, host); });
}

int taOpenGrid3D(const char* host) {
  return Guarded([&] { return OpenBinaryChannel(ChannelKind::Grid3D, host); });
}

// One close for the three kinds, under three names.
int taCloseScope(int handle) {
  return Guarded([&] { return CloseBinaryChannel(handle); });
}

int taCloseBubbleSheet(int handle) __attribute__((alias("taCloseScope")));
int taCloseGrid3D(int handle) __attribute__((alias("taCloseScope")));

}  // extern "C"
