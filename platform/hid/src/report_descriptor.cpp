/*
 * Walks a report descriptor item by item and adds up the bits of each report, separately for input
 * and output. Global items change the current size, count and identifier; each input or output
 * item then books size times count under the current identifier. At the end the largest total of
 * each direction is rounded up to bytes.
 */
#include "report_descriptor.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace hid {
namespace {

// The global items that size reports; Push and Pop save and restore them.
struct Globals {
  std::uint32_t reportSize = 0, reportCount = 0, reportId = 0;
};
// Bounds the memory that a descriptor full of pushes can take; pushes beyond this depth are
// dropped.
constexpr std::size_t kMaxPushDepth = 32;

// Bits per report identifier, added up without passing the largest report.
using BitTable = std::vector<std::pair<std::uint32_t, std::size_t>>;
constexpr std::size_t kMaxReportBits = kMaxReportBytes * 8;

void add(BitTable& table, std::uint32_t id, std::size_t bits) {
  auto it = std::find_if(table.begin(), table.end(), [&](const auto& e) { return e.first == id; });
  if (it == table.end()) it = table.insert(table.end(), {id, 0});
  // Both the addend and the sum are capped, so the addition cannot overflow however large the
  // field is.
  it->second = std::min(kMaxReportBits, it->second + std::min(bits, kMaxReportBits));
}

std::size_t largestInBytes(const BitTable& table) {
  std::size_t bytes = 0;
  // A partly filled byte counts as a whole one: 12 bits give (12 + 7) / 8 = 2.
  for (const auto& [id, bits] : table) bytes = std::max(bytes, (bits + 7) / 8);
  return bytes;
}

}  // namespace

ReportSizes parseReportDescriptor(const std::uint8_t* d, std::size_t length) {
  ReportSizes sizes;
  Globals globals;
  std::vector<Globals> pushed;
  BitTable inputBits, outputBits;
  for (std::size_t i = 0; i < length;) {
    const std::uint8_t prefix = d[i];
    if (prefix == 0xFE) {  // long item
      if (i + 2 >= length) break;
      // Skips the prefix, the length byte, the tag and the data. This may pass the end, which ends
      // the loop.
      i += 3 + d[i + 1];
      continue;
    }
    // The low two bits code the data length, where 3 stands for four bytes.
    const std::size_t size = (prefix & 3) == 3 ? 4 : (prefix & 3);
    if (i + 1 + size > length) break;
    std::uint32_t value = 0;
    // Data is little-endian: 0xE8, 0x03 gives 0x03E8 = 1000.
    for (std::size_t b = 0; b < size; ++b) value |= static_cast<std::uint32_t>(d[i + 1 + b]) << (8 * b);
    // Uses the globals left by earlier items. They persist after an input or output item, so the
    // next one may reuse them.
    const std::size_t bits = std::size_t{globals.reportSize} * globals.reportCount;
    // The mask removes the length bits, so 0x75 and 0x77 both reach the 0x74 case.
    switch (prefix & 0xFC) {
      case 0x74: globals.reportSize = value; break;
      case 0x94: globals.reportCount = value; break;
      case 0x84:
        globals.reportId = value;
        sizes.numbered = true;
        break;
      case 0xA4:
        if (pushed.size() < kMaxPushDepth) pushed.push_back(globals);
        break;
      case 0xB4:
        if (!pushed.empty()) {
          globals = pushed.back();
          pushed.pop_back();
        }
        break;
      case 0x80: add(inputBits, globals.reportId, bits); break;
      case 0x90: add(outputBits, globals.reportId, bits); break;
      default: break;
    }
    i += 1 + size;
  }
  sizes.input = largestInBytes(inputBits);
  sizes.output = largestInBytes(outputBits);
  return sizes;
}

}  // namespace hid
