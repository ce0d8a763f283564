// Per-device records, input report decoding, the value and angle filters, output
// reports and the reader thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "hid/hid.h"
#include "orbello/OrbelloMedicalHID.h"

namespace orbello {

inline constexpr int kMaxDevices = 10;
inline constexpr std::size_t kReportBuffer = 64;
inline constexpr std::uint32_t kHandleNotOpen = 0xFFFFFFFF;

struct FilterState {
  int holdCount = 0;
  double holdBand = 0.0;
  double releaseBand = 0.0;
  double held = 0.0;
  double samples[5] = {};
  std::uint32_t flags = 0;  // kHolding, kReleasePending, kWindowFull
  int sampleIndex = 0;
  int quietCount = 0;
};
inline constexpr std::uint32_t kHolding = 1u << 0;
inline constexpr std::uint32_t kReleasePending = 1u << 1;
inline constexpr std::uint32_t kWindowFull = 1u << 8;

struct HidDevice {
  std::uint8_t input[kReportBuffer] = {};
  std::uint8_t output[kReportBuffer] = {};
  hid::Attributes attributes;
  hid::Capabilities capabilities;
  std::unique_ptr<hid::Handle> attributeHandle, readHandle, writeHandle;
  FilterState filters[11];
};

struct DeviceRecord {
  std::uint32_t reportType = 0;
  std::uint32_t counter = 0;
  OLMDeviceValues values = {};
  int toolAdc[2] = {};
  int statusWord = 0;
  std::uint8_t status[9] = {};
  std::uint8_t deviceId[5] = {};
  std::uint32_t idWord1 = 0, idWord2 = 0;
};

struct DeviceConfig {
  std::uint32_t setting1 = 0;
  std::uint8_t settings[3] = {};   // settings 2 to 4
  std::uint32_t tagWords[5] = {};  // tags 1 to 5
  std::uint8_t tagBytes[7] = {};   // tags 6 to 12
  double tagDoubles[3] = {};       // tags 13 to 15
  std::uint8_t received = 0;
  std::uint32_t presenceMask = 0;
};

struct DeviceTextArea {
  std::uint8_t blocks[12800] = {};
  std::uint8_t blocksComplete = 0;
  int lastBlockNumber = 0;
  char text[1024] = {};
  std::uint32_t textLength = 0;
  std::uint8_t textComplete = 0;
};

struct ReaderState {
  std::thread thread;
  std::mutex lock;  // guards the published record, lastError and dataValid
  std::uint32_t lastError = 0;
  std::uint8_t dataValid = 0;
  // Set when the thread procedure has ended, for a bounded wait on it.
  std::mutex endMutex;
  std::condition_variable endSignal;
  bool ended = false;
};

void InitFilters(FilterState& state, int holdCount, double holdBand, double releaseBand);
double FilterValue(FilterState& state, double sample);
double FilterAngle(FilterState& state, double sample, bool wrap);
// The eleven filters of a device with their parameters.
void InitDeviceFilters(HidDevice& device);

std::uint32_t ReadInputReport(HidDevice& device, DeviceRecord& record, DeviceTextArea& text, DeviceConfig& config);
std::uint32_t WriteOutputReport(HidDevice& device, const std::uint8_t* command, std::size_t length);
bool RequestDeviceText(HidDevice& device, DeviceTextArea& text);

// Resets the level debounce state shared by all devices.
void ResetLevelDebounce();

}  // namespace orbello
