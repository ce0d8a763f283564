/*
 * Runs the exchanges that commands of several binary channels share, and unpacks a cut position
 * from a reply.
 */
#include "ChannelExportHelpers.h"

#include <algorithm>

namespace talvex2 {

int Simple(long handle, ChannelKind kind, std::uint32_t command, std::initializer_list<Block> blocks,
           std::uint32_t value) {
  ChannelExchange exchange(handle, kind);
  if (!exchange.Valid()) return -1;
  return exchange.Run(command, blocks, value) ? 0 : -1;
}

int ReadFixedPayload(ChannelExchange& exchange, unsigned char* buffer, std::size_t size) {
  // With 40 bytes announced and a size of 24, 24 are read and 16 skipped; with 12 announced, the
  // buffer's tail stays untouched.
  std::size_t wanted = std::min<std::size_t>(exchange.Remaining(), size);
  if (!exchange.ReadPayload(buffer, wanted) || !exchange.SkipPayload()) return -1;
  return static_cast<int>(wanted);
}

void CopyCutPosition(const unsigned char* payload, int received, float* first, float* second) {
  // Only whole floats count: 10 received bytes write first[0] and first[1].
  for (int i = 0; i < 6 && (i + 1) * 4 <= received; ++i) {
    float value = GetBigEndianFloat(payload + i * 4);
    if (i < 3) first[i] = value;
    else second[i - 3] = value;
  }
}

}  // namespace talvex2
