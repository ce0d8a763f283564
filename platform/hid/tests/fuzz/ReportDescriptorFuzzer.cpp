// libFuzzer entry for report descriptors as a device hands them out.
#include <cstddef>
#include <cstdint>

#include "report_descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const hid::ReportSizes sizes = hid::parseReportDescriptor(data, size);
  if (sizes.input > hid::kMaxReportBytes || sizes.output > hid::kMaxReportBytes) __builtin_trap();
  return 0;
}
