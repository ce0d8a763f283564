// libFuzzer entry for the device's input reports: the first byte gives the input report
// length, the rest is the run of reports a device sends, each decoded into one record, text
// area and configuration as the reader thread does, ending with the text request.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz_input.h"
#include "reports.h"

namespace {

// Hands out the input's reports in turn; disconnected when they are used up.
class ScriptedHandle : public hid::Handle {
 public:
  ScriptedHandle(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool attributes(hid::Attributes&) override { return false; }
  bool capabilities(hid::Capabilities&) override { return false; }
  std::uint32_t readReport(std::uint8_t* buffer, std::size_t length) override {
    if (at_ >= size_) return hid::kErrorDeviceNotConnected;
    const std::size_t n = std::min(length, size_ - at_);
    std::memcpy(buffer, data_ + at_, n);
    at_ += n;
    return 0;
  }
  std::uint32_t writeReport(const std::uint8_t*, std::size_t) override { return 0; }
  void cancel() override {}

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const suite_fuzz::Bytes reports(data + 1, size - 1);
  auto device = std::make_unique<orbello::HidDevice>();
  device->capabilities.inputReportByteLength = static_cast<std::uint16_t>(1 + data[0] % 64);
  device->capabilities.outputReportByteLength = 64;
  device->readHandle = std::make_unique<ScriptedHandle>(reports.data(), reports.size());
  device->writeHandle = std::make_unique<ScriptedHandle>(nullptr, 0);
  orbello::InitDeviceFilters(*device);
  orbello::ResetLevelDebounce();
  auto record = std::make_unique<orbello::DeviceRecord>();
  auto text = std::make_unique<orbello::DeviceTextArea>();
  auto config = std::make_unique<orbello::DeviceConfig>();
  while (orbello::ReadInputReport(*device, *record, *text, *config) == 0) {
    if (text->textLength >= sizeof text->text) __builtin_trap();
  }
  orbello::RequestDeviceText(*device, *text);
  return 0;
}
