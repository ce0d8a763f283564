// Framing of the robot's device port as the fake robot sees it: an 8-byte header of
// two big-endian words (text length, 0) followed by the text. Kept apart from the
// library's own framing on purpose.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fake {

inline constexpr std::size_t kFrameHeaderSize = 8;

inline void PutBigEndian32(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>((value >> 24) & 0xFF));
  out.push_back(static_cast<char>((value >> 16) & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
  out.push_back(static_cast<char>(value & 0xFF));
}

inline std::uint32_t GetBigEndian32(const char* bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]};
}

// Header with an explicit length word, so tests can announce a length that the text
// does not have.
inline std::string FrameHeader(std::uint32_t length, std::uint32_t second = 0) {
  std::string out;
  PutBigEndian32(out, length);
  PutBigEndian32(out, second);
  return out;
}

inline std::string TextFrame(std::string_view text, std::uint32_t second = 0) {
  return FrameHeader(static_cast<std::uint32_t>(text.size()), second) + std::string(text);
}

}  // namespace fake
