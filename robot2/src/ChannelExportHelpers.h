// What the scope, bubble-sheet and voxel-grid exports share: request payloads of
// big-endian words and the exchanges that commands of several channels run alike.
#pragma once

#include "BinaryChannel.h"
#include "ByteOrder.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace talvex2 {

// The six floats of a cut position.
inline constexpr std::size_t kCutPositionSize = 24;

inline std::uint32_t FloatWord(float value) { return std::bit_cast<std::uint32_t>(value); }

// A payload of big-endian words, built in order.
class Payload {
 public:
  Payload& Int(int value) {
    Append(static_cast<std::uint32_t>(value));
    return *this;
  }
  Payload& Float(float value) {
    Append(FloatWord(value));
    return *this;
  }
  Block AsBlock() const { return {mBytes.data(), mBytes.size()}; }

 private:
  void Append(std::uint32_t word) {
    unsigned char bytes[4];
    PutBigEndian32(bytes, word);
    mBytes.insert(mBytes.end(), bytes, bytes + 4);
  }
  std::vector<unsigned char> mBytes;
};

// Runs a command whose reply carries nothing the caller needs: 0 or -1.
int Simple(long handle, ChannelKind kind, std::uint32_t command, std::initializer_list<Block> blocks = {},
           std::uint32_t value = 0);

// Reads a small fixed payload of which the caller uses the first size bytes: the
// number of bytes that arrived (the announced length, cut to size), or -1. What the
// robot sends beyond size is dropped.
int ReadFixedPayload(ChannelExchange& exchange, unsigned char* buffer, std::size_t size);

// Writes the floats of a cut position that arrived whole.
void CopyCutPosition(const unsigned char* payload, int received, float* first, float* second);

}  // namespace talvex2
