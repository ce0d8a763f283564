// The fake controller's own codec of frames and variable records, written
// from the variable table independently of the library's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fake {

// One variable record: its number and its 4-byte units as raw words.
struct Record {
  int variable = 0;
  std::vector<uint32_t> units;

  int32_t integer(size_t i) const { return static_cast<int32_t>(units.at(i)); }
  float real(size_t i) const;
};

uint32_t float_bits(float value);
uint32_t int_bits(int32_t value);

// Units of variable v for n objects (fixed part plus n times the per-object
// part), -1 for a number outside 1..80.
int units_of(int variable, int objects);

uint16_t checksum(const std::vector<uint8_t>& bytes);

// Builds the payload of the records as given (no ordering imposed).
std::vector<uint8_t> payload_of(const std::vector<Record>& records);

// A whole frame around a payload.
std::vector<uint8_t> frame_of(const std::vector<uint8_t>& payload);

// Checks one received datagram and decodes its records; problems are added to
// violations (markers, length, checksum, payload limit, record order, bad
// variable, truncated record).
std::vector<Record> check_and_decode(const std::vector<uint8_t>& datagram, int objects,
                                     std::vector<std::string>& violations);

}  // namespace fake
