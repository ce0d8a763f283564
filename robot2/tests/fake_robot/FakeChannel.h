// The robot's scope, bubble-sheet and voxel-grid frames as the fake robot sees them: a
// 16-byte header of four big-endian words (magic 0xDACD4368, command, payload length,
// value) and the payload. Written apart from the library's codec on purpose.
#pragma once

#include "FakeFrame.h"
#include "FakeRobot.h"

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>

namespace fake {

inline constexpr std::uint32_t kMagic = 0xDACD4368u;
inline constexpr std::size_t kChannelHeaderSize = 16;
inline constexpr std::uint16_t kScopePort = 4321;
inline constexpr std::uint16_t kBubbleSheetPort = 5432;
inline constexpr std::uint16_t kGrid3DPort = 6543;

// Frames of the scope and bubble-sheet ports: the payload is what the length word says.
inline FrameFormat ChannelFrameFormat() {
  return {kChannelHeaderSize, [](const char* header) { return GetBigEndian32(header + 8); }};
}

// The voxel-grid port: a set-voxels request (command 0) carries 24 bytes of sizes in
// front of the data that its length word does not count.
inline FrameFormat Grid3DFrameFormat() {
  return {kChannelHeaderSize, [](const char* header) {
            std::uint32_t length = GetBigEndian32(header + 8);
            return GetBigEndian32(header + 4) == 0 ? length + 24 : length;
          }};
}

inline std::string ChannelHeader(std::uint32_t command, std::uint32_t length, std::uint32_t value = 0,
                                 std::uint32_t magic = kMagic) {
  std::string out;
  PutBigEndian32(out, magic);
  PutBigEndian32(out, command);
  PutBigEndian32(out, length);
  PutBigEndian32(out, value);
  return out;
}

inline std::string ChannelFrame(std::uint32_t command, std::string_view payload = {}, std::uint32_t value = 0) {
  return ChannelHeader(command, static_cast<std::uint32_t>(payload.size()), value) + std::string(payload);
}

// What a request's header said.
struct ChannelRequest {
  std::uint32_t magic;
  std::uint32_t command;
  std::uint32_t length;
  std::uint32_t value;
  std::string payload;
};

inline ChannelRequest Decode(const RecordedRequest& request) {
  const char* h = request.raw.data();
  return {GetBigEndian32(h), GetBigEndian32(h + 4), GetBigEndian32(h + 8), GetBigEndian32(h + 12), request.text};
}

// The reply a robot gives to a command with nothing to return: same command, no payload.
inline std::string EchoReply(const RecordedRequest& request) { return ChannelFrame(Decode(request).command); }

inline std::string BigEndianWord(std::uint32_t value) {
  std::string out;
  PutBigEndian32(out, value);
  return out;
}
inline std::string BigEndianInt(int value) { return BigEndianWord(static_cast<std::uint32_t>(value)); }
inline std::string BigEndianFloat(float value) { return BigEndianWord(std::bit_cast<std::uint32_t>(value)); }
inline std::string BigEndianDouble(double value) {
  auto bits = std::bit_cast<std::uint64_t>(value);
  return BigEndianWord(static_cast<std::uint32_t>(bits >> 32)) + BigEndianWord(static_cast<std::uint32_t>(bits));
}

inline std::uint32_t WordAt(std::string_view bytes, std::size_t offset) {
  return GetBigEndian32(bytes.data() + offset);
}
inline float FloatAt(std::string_view bytes, std::size_t offset) { return std::bit_cast<float>(WordAt(bytes, offset)); }
inline std::uint32_t LittleEndianWordAt(std::string_view bytes, std::size_t offset) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + offset);
  return std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) | (std::uint32_t{b[3]} << 24);
}

}  // namespace fake
