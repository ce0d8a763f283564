/*
 * Encodes and decodes the fake controller's datagrams and reports where a received one breaks the
 * format. A frame is two marker bytes, a little-endian payload length, the payload and a
 * little-endian checksum. The payload is a run of records, each a one-byte variable number and
 * big-endian 4-byte units. Records carry no length of their own, so decoding depends on the size
 * table and on the number of objects. Building goes from records to payload to frame and imposes
 * no rules, while decoding checks them and collects the violations as text.
 */
#include "fake_codec.h"

#include <cstring>

namespace fake {
namespace {

// {units once, units per object} for variables 0..80.
struct Size {
  int fixed;
  int per_object;
};

// Indexed by variable number, so entry 0 is there just to keep the numbers aligned. A wrong entry
// makes the decoder misread the records that follow. A size of {0, 0} gives a record that is its
// number byte alone.
constexpr Size kSizes[81] = {
    {0, 0},                                              // 0
    {1, 0}, {0, 6}, {0, 6},  {1, 0},  {1, 0},  {0, 0},   // 1-6
    {7, 0}, {6, 0}, {7, 0},  {7, 0},  {1, 0},  {1, 0},   // 7-12
    {9, 0}, {0, 7}, {0, 6},  {0, 6},  {1, 4},  {0, 6},   // 13-18
    {1, 0}, {1, 0}, {1, 0},  {1, 0},  {1, 0},  {1, 0},   // 19-24
    {1, 0}, {0, 0}, {1, 0},  {1, 0},  {8, 0},  {1, 0},   // 25-30
    {0, 0}, {7, 0}, {10, 0}, {10, 0}, {1, 0},  {1, 0},   // 31-36
    {0, 0}, {2, 0}, {0, 7},  {0, 7},  {0, 0},  {1, 0},   // 37-42
    {0, 0}, {0, 0}, {1, 0},  {32, 0}, {32, 0}, {32, 0},  // 43-48
    {0, 0}, {1, 0}, {0, 6},  {1, 0},  {2, 0},  {1, 0},   // 49-54
    {0, 0}, {2, 0}, {0, 0},  {3, 0},  {1, 0},  {5, 0},   // 55-60
    {0, 0}, {3, 0}, {0, 0},  {7, 0},  {3, 0},  {3, 0},   // 61-66
    {6, 0}, {0, 0}, {0, 0},  {0, 0},  {0, 0},  {0, 0},   // 67-72
    {0, 0}, {0, 0}, {7, 0},  {1, 0},  {1, 0},  {2, 0},   // 73-78
    {1, 0}, {6, 0},                                      // 79-80
};

// Most significant byte first: 1.0f, with the bits 0x3F800000, goes out as 3F 80 00 00.
void put_be32(std::vector<uint8_t>& out, uint32_t word) {
  out.push_back(static_cast<uint8_t>(word >> 24));
  out.push_back(static_cast<uint8_t>(word >> 16));
  out.push_back(static_cast<uint8_t>(word >> 8));
  out.push_back(static_cast<uint8_t>(word));
}

}  // namespace

float Record::real(size_t i) const {
  // at() throws on a unit the record does not have, so a short record fails the test instead of
  // yielding a stray value.
  const uint32_t bits = units.at(i);
  float value;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

uint32_t float_bits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

uint32_t int_bits(int32_t value) { return static_cast<uint32_t>(value); }

int units_of(int variable, int objects) {
  if (variable < 1 || variable > 80) return -1;
  // For variable 17 and two objects this is 1 + 2 x 4 = 9. Zero is a valid size and differs from
  // the -1 for a bad number.
  return kSizes[variable].fixed + objects * kSizes[variable].per_object;
}

uint16_t checksum(const std::vector<uint8_t>& bytes) {
  unsigned sum = 0;
  for (uint8_t b : bytes) sum += b;
  // The two's complement of the byte sum, so sum and checksum add up to 0 modulo 65536. The bare
  // markers C3 3C sum to 0x00FF and give 0xFF01; a sum of 0 gives 0 after the cast.
  return static_cast<uint16_t>(0x10000u - (sum & 0xFFFFu));
}

std::vector<uint8_t> payload_of(const std::vector<Record>& records) {
  std::vector<uint8_t> out;
  for (const Record& r : records) {
    out.push_back(static_cast<uint8_t>(r.variable));
    for (uint32_t u : r.units) put_be32(out, u);
  }
  return out;
}

std::vector<uint8_t> frame_of(const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> out(payload.size() + 4);
  out[0] = 0xC3;
  out[1] = 0x3C;
  // The length counts the payload alone and goes low byte first, unlike the units: 1516 is 0x05EC
  // and is sent as EC 05.
  out[2] = static_cast<uint8_t>(payload.size() & 0xFF);
  out[3] = static_cast<uint8_t>(payload.size() >> 8);
  if (!payload.empty()) std::memcpy(out.data() + 4, payload.data(), payload.size());
  // Taken before the checksum bytes are appended, so it covers markers, length and payload.
  const uint16_t sum = checksum(out);
  out.push_back(static_cast<uint8_t>(sum & 0xFF));
  out.push_back(static_cast<uint8_t>(sum >> 8));
  return out;
}

std::vector<Record> check_and_decode(const std::vector<uint8_t>& datagram, int objects,
                                     std::vector<std::string>& violations) {
  std::vector<Record> records;
  // Six bytes are the least a frame can have: markers, length and checksum around an empty
  // payload.
  if (datagram.size() < 6) {
    violations.push_back("short datagram of " + std::to_string(datagram.size()) + " bytes");
    return records;
  }
  if (datagram[0] != 0xC3 || datagram[1] != 0x3C) violations.push_back("bad markers");
  const size_t length = datagram[2] | (datagram[3] << 8);
  if (length > 1516) violations.push_back("payload of " + std::to_string(length) + " bytes over the limit");
  // Decoding must stop on a mismatch, because the indexing below relies on the length field. Bad
  // markers, an oversized payload or a bad checksum are noted and decoding goes on.
  if (length + 6 != datagram.size()) {
    violations.push_back("length field " + std::to_string(length) + " in a datagram of " +
                         std::to_string(datagram.size()));
    return records;
  }
  std::vector<uint8_t> covered(datagram.begin(), datagram.begin() + static_cast<long>(length) + 4);
  const uint16_t sent = static_cast<uint16_t>(datagram[length + 4] | (datagram[length + 5] << 8));
  if (checksum(covered) != sent) violations.push_back("bad checksum");

  size_t p = 4;
  const size_t end = 4 + length;
  // One above the highest number, so the first record always passes. After that the numbers must
  // strictly fall, which also reports a repeated variable.
  int previous = 81;
  while (p < end) {
    const int variable = datagram[p];
    if (variable < 1 || variable > 80) {
      violations.push_back("bad variable " + std::to_string(variable));
      break;
    }
    if (variable >= previous) {
      violations.push_back("variable " + std::to_string(variable) + " after " + std::to_string(previous));
    }
    previous = variable;
    const size_t units = static_cast<size_t>(units_of(variable, objects));
    // One number byte plus 4 bytes per unit must fit before the payload ends. Otherwise the loop
    // stops, and the records decoded so far are still returned.
    if (p + 1 + 4 * units > end) {
      violations.push_back("truncated record of variable " + std::to_string(variable));
      break;
    }
    Record r;
    r.variable = variable;
    for (size_t i = 0; i < units; ++i) {
      const size_t at = p + 1 + 4 * i;
      r.units.push_back((uint32_t{datagram[at]} << 24) | (uint32_t{datagram[at + 1]} << 16) |
                        (uint32_t{datagram[at + 2]} << 8) | uint32_t{datagram[at + 3]});
    }
    records.push_back(std::move(r));
    p += 1 + 4 * units;
  }
  return records;
}

}  // namespace fake
