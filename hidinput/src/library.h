// The library's state: the device tables, their public order and the registry records.
//
// Threads: the application's, and one reader thread per device whose first report
// OLM_Init could read (hasReader). OLM_Init starts the readers; OLM_Exit sets `stop`,
// wakes a reader that pauses after a read error, waits up to two seconds for each to
// end, cancels the pending read of one that has not, and joins it. OLM_Init and OLM_Exit
// must not run while another call of the library runs. While it runs, reader k alone
// uses device k's input buffer and filters, its working record, texts[k] and configs[k];
// it publishes into records[k].
//
// Locks: no two are ever held together, and none is held during a read.
//   readers[k].lock      records[k], lastError and dataValid of device k; OLM_GetValues
//                        takes it only while it copies.
//   readers[k].endMutex  `ended`, and the reader's pause after a read error.
//   levelMutex           (reports.cpp) the level debounce state that all readers share.
#pragma once

#include <atomic>
#include <cstdint>

#include "hid/hid.h"
#include "reports.h"

namespace orbello {

// A device's record in the registry: 28 bytes, little-endian.
struct RegistryEntry {
  std::uint8_t number = 0;
  std::uint8_t reserved[3] = {};
  std::uint32_t idWord1 = 0;
  std::uint32_t idWord2 = 0;
  std::uint64_t firstSeen = 0;  // FILETIME, UTC
  std::uint64_t lastSeen = 0;
};
inline constexpr std::size_t kRegistryEntrySize = 28;
inline constexpr const char* kRegistryKey = "Software\\Norvik\\Orbello";

struct Library {
  bool initialised = false;
  int count = 0;
  std::atomic<bool> stop{false};
  int deviceOrder[kMaxDevices] = {};
  std::uint8_t idTable[kMaxDevices][5] = {};
  RegistryEntry entries[kMaxDevices];
  HidDevice devices[kMaxDevices];
  ReaderState readers[kMaxDevices];
  bool hasReader[kMaxDevices] = {};
  DeviceRecord records[kMaxDevices];
  DeviceConfig configs[kMaxDevices];
  DeviceTextArea texts[kMaxDevices];
  hid::Backend* backend = &hid::hidrawBackend();
};

Library& library();
// Replaces the platform backend; for tests, while the library is not initialised.
void setBackend(hid::Backend* backend);

int EnumerateDevices();
int RegisterDeviceNumber(const char* idText, std::uint32_t word1, std::uint32_t word2, RegistryEntry& entry);
void SortDevicesByNumber(int count, const RegistryEntry* entries, int* order, bool skip);
void FormatDeviceID(const std::uint8_t* id, char* text);
bool RequestDeviceID(HidDevice& device, DeviceRecord& record);
std::uint32_t CloseDeviceHandles();
void ReaderThread(int k);

}  // namespace orbello
