// Report sizes from a HID report descriptor, as the HID class driver derives its report
// lengths from it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hid {

// The largest input and output report in bytes, without the identifier byte, and
// whether the reports carry identifiers. Sizes stop at kMaxReportBytes.
struct ReportSizes {
  std::size_t input = 0, output = 0;
  bool numbered = false;
};

// Keeps a report length with its identifier byte within the 16 bits that carry it.
inline constexpr std::size_t kMaxReportBytes = 0xFFFE;

// Reads the short and long items of `length` bytes at `descriptor`; an item cut off by
// the end is ignored.
ReportSizes parseReportDescriptor(const std::uint8_t* descriptor, std::size_t length);

}  // namespace hid
