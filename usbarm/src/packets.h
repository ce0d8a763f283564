// The 64-byte command and stream packets of the arms, little-endian.
#pragma once

#include <array>
#include <cstdint>

namespace varnex {

using Packet = std::array<std::uint8_t, 64>;

inline constexpr std::uint8_t kOutPipe = 0x01;
inline constexpr std::uint8_t kInPipe = 0x81;

enum Command : std::uint8_t {
  kEnable = 0xC0,
  kDisable = 0xC1,
  kIsEnabled = 0xC2,
  kHome = 0xC3,
  kIsHomed = 0xC4,
  kSetMode = 0xC5,
  kGetMode = 0xC6,
  kGetFault = 0xC8,
  kRelease = 0xC9,
};

inline constexpr std::uint8_t kAccepted = 0xA1;     // byte 0 of a command reply
inline constexpr std::uint8_t kStateReport = 0xAA;  // byte 0 of a stream reply
inline constexpr std::uint8_t kStreamSetpoints = 0xCA;
inline constexpr std::uint8_t kStreamEmpty = 0xCB;

inline Packet commandPacket(std::uint8_t code, std::uint8_t argument = 0) {
  Packet packet{};
  packet[0] = code;
  packet[1] = argument;
  return packet;
}

// Set-points 1 to 6 of `setpoints` for modes 0 to 2, the sixth repeated in the places of
// the seventh and eighth; an empty packet for any other mode.
inline Packet streamPacket(std::uint8_t mode, const std::int32_t* setpoints) {
  Packet packet{};
  if (mode > 2) {
    packet[0] = kStreamEmpty;
    return packet;
  }
  packet[0] = kStreamSetpoints;
  auto put = [&](int at, std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    for (int b = 0; b < 4; ++b) packet[at + b] = static_cast<std::uint8_t>(bits >> (8 * b));
  };
  for (int k = 0; k < 6; ++k) put(1 + 4 * k, setpoints[k]);
  put(25, setpoints[5]);
  put(29, setpoints[5]);
  return packet;
}

inline std::int32_t signed24(const std::uint8_t* b) {
  std::int32_t value = b[0] + 256 * b[1] + 65536 * b[2];
  return b[2] >= 128 ? value - 16777216 : value;
}

inline std::int32_t signed16(const std::uint8_t* b) {
  std::int32_t value = b[0] + 256 * b[1];
  return b[1] >= 128 ? value - 65536 : value;
}

// A state report: joint k (0 to 7) at bytes 1 + 3k (position) and 25 + 3k (velocity),
// torques of joints 0 to 6 at bytes 49 + 2k.
struct StateReport {
  std::int32_t positions[8];
  std::int32_t velocities[8];
  std::int32_t torques[7];
};

inline StateReport parseStateReport(const Packet& reply) {
  StateReport report{};
  for (int k = 0; k < 8; ++k) {
    report.positions[k] = signed24(&reply[1 + 3 * k]);
    report.velocities[k] = signed24(&reply[25 + 3 * k]);
  }
  for (int k = 0; k < 7; ++k) report.torques[k] = signed16(&reply[49 + 2 * k]);
  return report;
}

}  // namespace varnex
