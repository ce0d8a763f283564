// Word encodings of the binary channels: big-endian integers, floats and doubles, and
// little-endian 32-bit words for the bulk blocks.
#pragma once

#include <bit>
#include <cstdint>

namespace talvex2 {

// The shifts work on the value, not on memory, so the result is the same on hosts of either byte
// order: 0x01020304 is stored as 01 02 03 04.
inline void PutBigEndian32(unsigned char* out, std::uint32_t value) {
  out[0] = static_cast<unsigned char>(value >> 24);
  out[1] = static_cast<unsigned char>(value >> 16);
  out[2] = static_cast<unsigned char>(value >> 8);
  out[3] = static_cast<unsigned char>(value);
}

inline std::uint32_t GetBigEndian32(const unsigned char* in) {
  // Each byte is widened before its shift; left to promote to int, a first byte of 0x80 or more
  // would be shifted into the sign bit.
  return (std::uint32_t{in[0]} << 24) | (std::uint32_t{in[1]} << 16) | (std::uint32_t{in[2]} << 8) |
         std::uint32_t{in[3]};
}

inline void PutLittleEndian32(unsigned char* out, std::uint32_t value) {
  out[0] = static_cast<unsigned char>(value);
  out[1] = static_cast<unsigned char>(value >> 8);
  out[2] = static_cast<unsigned char>(value >> 16);
  out[3] = static_cast<unsigned char>(value >> 24);
}

inline void PutBigEndianInt(unsigned char* out, int value) { PutBigEndian32(out, static_cast<std::uint32_t>(value)); }
inline int GetBigEndianInt(const unsigned char* in) { return static_cast<int>(GetBigEndian32(in)); }

inline void PutBigEndianFloat(unsigned char* out, float value) {
  // The bit pattern is kept, not the number converted: 1.0f goes out as 3F 80 00 00.
  PutBigEndian32(out, std::bit_cast<std::uint32_t>(value));
}
inline float GetBigEndianFloat(const unsigned char* in) { return std::bit_cast<float>(GetBigEndian32(in)); }

inline double GetBigEndianDouble(const unsigned char* in) {
  // The high word comes first and is widened to 64 bits, since shifting a 32-bit value by 32 is
  // undefined.
  std::uint64_t bits = (std::uint64_t{GetBigEndian32(in)} << 32) | GetBigEndian32(in + 4);
  return std::bit_cast<double>(bits);
}

}  // namespace talvex2
