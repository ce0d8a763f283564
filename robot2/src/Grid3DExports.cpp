// Exported voxel-grid commands.
#include "TalvexAPI2/TalvexAPI2.h"

#include "ChannelExportHelpers.h"
#include "ExportGuard.h"

#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

using namespace talvex2;

namespace {

// The values go out as the command word of each request, so an existing number cannot change
// without changing what the robot is asked to do.
enum Grid3DCommand : std::uint32_t {
  kGrid3DSetVoxels = 0,
  kGrid3DSetDensity = 1,
  kGrid3DConfigure = 2,
  kGrid3DTransform = 3,
  kGrid3DEnable = 4,
  kGrid3DDisable = 5,
  kGrid3DGetCutInfo = 6,
  kGrid3DSetToolInfo = 7,
  kGrid3DGetNrDebugEntries = 8,
  kGrid3DGetDebugInfo = 9,
  kGrid3DSetToolInfoString = 10,
};

// Sends a voxel-grid command piece by piece under the given length word, and drops the
// reply's payload: 0 or -1.
int SendGridPieces(long handle, std::uint32_t command, std::uint32_t lengthWord, std::initializer_list<Block> blocks) {
  ChannelExchange exchange(handle, ChannelKind::Grid3D);
  if (!exchange.Valid()) return -1;
  // The chain stops at the first step that fails. The payload can be skipped only after the header
  // is in, and the skip is needed even though nobody wants the bytes, because a later reply on the
  // channel would otherwise start in the middle of them.
  bool done =
      exchange.Send(command, lengthWord, 0, blocks, false) && exchange.ReceiveHeader() && exchange.SkipPayload();
  return done ? 0 : -1;
}

}  // namespace

extern "C" {

int taGrid3DSetVoxels(int handle, int a1, int a2, int a3, int a4, int a5, int a6, const void* data, int length) {
  return Guarded([&] {
    // Null data is accepted only together with length 0; the six ints are then sent with an empty
    // block behind them.
    if (length < 0 || (data == nullptr && length > 0)) return -1;
    Payload sizes;
    // The wire order differs from the argument order: arguments 1, 2, 3, 4, 5, 6 are sent as 1, 3,
    // 5, 2, 4, 6.
    sizes.Int(a1).Int(a3).Int(a5).Int(a2).Int(a4).Int(a6);
    // The length word counts the data alone, not the six ints in front of it.
    return SendGridPieces(handle, kGrid3DSetVoxels, static_cast<std::uint32_t>(length),
                          {sizes.AsBlock(), {data, static_cast<std::size_t>(length)}});
  });
}

int taGrid3DSetDensity(int handle, int nx, int ny, int nz, const float* data) {
  return Guarded([&] {
    if (nx < 0 || ny < 0 || nz < 0) return -1;
    std::uint64_t values = std::uint64_t(nx) * std::uint64_t(ny) * std::uint64_t(nz);
    if (values > (INT_MAX - kChannelHeaderSize) / 4 || (data == nullptr && values > 0)) return -1;
    // Four bytes per value: a 2 by 3 by 4 grid has 24 values and takes 96 bytes. A dimension of 0
    // gives size 0, for which null data is accepted.
    std::size_t size = static_cast<std::size_t>(values) * 4;
    // Density values travel little-endian.
    std::vector<unsigned char> converted;
    // On a little-endian host the caller's array is sent as it stands and the vector stays empty.
    // Otherwise block points into the vector, which is declared outside the branch so that it
    // outlives the send.
    const void* block = data;
    if constexpr (std::endian::native != std::endian::little) {
      converted.resize(size);
      for (std::size_t i = 0; i < values; ++i)
        PutLittleEndian32(converted.data() + i * 4, std::bit_cast<std::uint32_t>(data[i]));
      block = converted.data();
    }
    return SendGridPieces(handle, kGrid3DSetDensity, static_cast<std::uint32_t>(size), {{block, size}});
  });
}

int taGrid3DConfigure(int handle, float f1, float f2, float f3, float f4, float f5, float f6, int i1, int i2, int i3) {
  return Guarded([&] {
    Payload payload;
    payload.Float(f1).Float(f2).Float(f3).Float(f4).Float(f5).Float(f6).Int(i1).Int(i2).Int(i3);
    return Simple(handle, ChannelKind::Grid3D, kGrid3DConfigure, {payload.AsBlock()});
  });
}

int taGrid3DTransform(int handle, const float* matrix) {
  return Guarded([&] {
    // The caller must supply 16 floats; they are sent in array order, with no transposing.
    if (matrix == nullptr) return -1;
    Payload payload;
    for (int i = 0; i < 16; ++i) payload.Float(matrix[i]);
    return Simple(handle, ChannelKind::Grid3D, kGrid3DTransform, {payload.AsBlock()});
  });
}

int taGrid3DEnable(int handle) {
  return Guarded([&] { return Simple(handle, ChannelKind::Grid3D, kGrid3DEnable); });
}

int taGrid3DDisable(int handle) {
  return Guarded([&] { return Simple(handle, ChannelKind::Grid3D, kGrid3DDisable); });
}

int taGrid3DGetCutInfo(int handle, float* first, float* second, int* n) {
  return Guarded([&] {
    if (first == nullptr || second == nullptr || n == nullptr) return -1;
    ChannelExchange exchange(handle, ChannelKind::Grid3D);
    if (!exchange.Valid() || !exchange.Send(kGrid3DGetCutInfo) || !exchange.ReceiveHeader()) return -1;
    unsigned char payload[kCutPositionSize];
    int received = ReadFixedPayload(exchange, payload, sizeof payload);
    // No output has been touched up to here, so a failed call leaves all three as they were.
    if (received < 0) return -1;
    CopyCutPosition(payload, received, first, second);
    *n = static_cast<int>(exchange.Reply().value);
    return 0;
  });
}

int taGrid3DSetToolInfo(int handle, int a, int b, float c) {
  return Guarded([&] {
    Payload payload;
    payload.Int(a).Int(b).Float(c);
    return Simple(handle, ChannelKind::Grid3D, kGrid3DSetToolInfo, {payload.AsBlock()});
  });
}

int taGrid3DGetNrDebugEntries(int handle, int* n) {
  return Guarded([&] {
    if (n == nullptr) return -1;
    ChannelExchange exchange(handle, ChannelKind::Grid3D);
    // The count comes from the value word of the reply header, not from a payload.
    if (!exchange.Valid() || !exchange.Run(kGrid3DGetNrDebugEntries)) return -1;
    *n = static_cast<int>(exchange.Reply().value);
    return 0;
  });
}

// The buffer must have room for TA_GRID3D_DEBUG_INFO_SIZE bytes, since a reply of up to that
// length is copied and the function is not told the real size.
int taGrid3DGetDebugInfo(int handle, void* buffer) {
  return Guarded([&] {
    if (buffer == nullptr) return -1;
    ChannelExchange exchange(handle, ChannelKind::Grid3D);
    if (!exchange.Valid() || !exchange.Send(kGrid3DGetDebugInfo) || !exchange.ReceiveHeader()) return -1;
    std::uint32_t length = exchange.Remaining();
    if (length == 0) return -1;
    // An oversized reply is read off the channel before failing, so that the next command finds
    // its own reply header.
    if (length > TA_GRID3D_DEBUG_INFO_SIZE) {
      exchange.SkipPayload();
      return -1;
    }
    // Reading into a local vector first keeps the caller's buffer unchanged when the payload stops
    // short.
    std::vector<unsigned char> payload(length);
    if (!exchange.ReadPayload(payload.data(), payload.size())) return -1;
    // Only the bytes received are written; the rest of the buffer keeps its old contents.
    std::memcpy(buffer, payload.data(), payload.size());
    return 0;
  });
}

int taGrid3DSetToolInfoString(int handle, const char* text) {
  return Guarded([&] {
    if (text == nullptr) return -1;
    std::string_view characters(text);
    if (characters.size() > INT_MAX - kChannelHeaderSize) return -1;
    // The length word leaves out the terminating NUL: "abc" is sent as 3 bytes, and an empty text
    // as a request with length 0.
    return SendGridPieces(handle, kGrid3DSetToolInfoString, static_cast<std::uint32_t>(characters.size()),
                          {{characters.data(), characters.size()}});
  });
}

}  // extern "C"
