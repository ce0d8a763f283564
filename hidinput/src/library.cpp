/*
 * Implements the library's calls over one shared Library object: finding matching HID devices,
 * giving them a lasting number through the registry, and handing out the values that reader
 * threads publish. OLM_Init enumerates the devices, reads a first report, obtains and registers
 * the identifier, starts the reader, then sorts the devices and sends out their numbers. After
 * that, a public index goes through deviceOrder to an internal slot k. OLM_Exit joins the readers
 * before it closes the handles they read from.
 */
#include "library.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "registry/registry.h"

#ifndef ORBELLO_VENDOR_ID
// A build can define another vendor identifier; EnumerateDevices skips interfaces whose vendor and
// product do not both match.
#define ORBELLO_VENDOR_ID 0xFFFE
#endif

namespace orbello {
namespace {

constexpr std::uint16_t kVendorId = ORBELLO_VENDOR_ID;
constexpr std::uint16_t kProductId = 1;
constexpr const char* kDescription = "OrbelloMedical";
constexpr const char* kDllVersion = "OrbelloMedicalHID.dll version 1.1.7";
constexpr const char* kAboutText = "Norvik OrbelloMedical HID";  // 25 characters
static_assert(std::char_traits<char>::length(kAboutText) == 25);

// Now as a FILETIME: 100 ns steps since 1601-01-01 UTC.
std::uint64_t fileTimeNow() {
  const auto since1970 =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  // The constant is the number of 100 ns steps from 1601 to 1970, so one second after the 1970
  // epoch gives 116444736010000000.
  return static_cast<std::uint64_t>(since1970.count() / 100) + 116444736000000000ull;
}

// Byte layout: number at 0, reserved at 1, the id words at 4 and 8, the times at 12 and 20, lowest
// byte first. Writing byte by byte keeps the stored form independent of the host's byte order and
// of struct padding. A change here must be mirrored in decode.
std::vector<std::uint8_t> encode(const RegistryEntry& e) {
  std::vector<std::uint8_t> out(kRegistryEntrySize, 0);
  out[0] = e.number;
  std::memcpy(&out[1], e.reserved, 3);
  for (int b = 0; b < 4; ++b) {
    out[4 + b] = static_cast<std::uint8_t>(e.idWord1 >> (8 * b));
    out[8 + b] = static_cast<std::uint8_t>(e.idWord2 >> (8 * b));
  }
  for (int b = 0; b < 8; ++b) {
    out[12 + b] = static_cast<std::uint8_t>(e.firstSeen >> (8 * b));
    out[20 + b] = static_cast<std::uint8_t>(e.lastSeen >> (8 * b));
  }
  return out;
}

// The first 28 bytes of a stored value; what a shorter value lacks reads as 0.
RegistryEntry decode(const std::vector<std::uint8_t>& data) {
  std::uint8_t raw[kRegistryEntrySize] = {};
  std::memcpy(raw, data.data(), std::min(data.size(), kRegistryEntrySize));
  RegistryEntry e;
  e.number = raw[0];
  std::memcpy(e.reserved, raw + 1, 3);
  for (int b = 0; b < 4; ++b) {
    // ORing the bytes in relies on the fields of a new RegistryEntry starting at zero.
    e.idWord1 |= static_cast<std::uint32_t>(raw[4 + b]) << (8 * b);
    e.idWord2 |= static_cast<std::uint32_t>(raw[8 + b]) << (8 * b);
  }
  for (int b = 0; b < 8; ++b) {
    e.firstSeen |= static_cast<std::uint64_t>(raw[12 + b]) << (8 * b);
    e.lastSeen |= static_cast<std::uint64_t>(raw[20 + b]) << (8 * b);
  }
  return e;
}

// Ignores letter case, so a stored name 0a matches 0A. The casts to unsigned char matter because
// toupper is undefined for negative char values.
bool sameText(const std::string& a, const char* b) {
  const std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool allZero(const std::uint8_t* id) {
  return std::all_of(id, id + 5, [](std::uint8_t b) { return b == 0; });
}

// Waits up to `timeout` for reader k to end; false when it has not.
bool waitForEnd(ReaderState& reader, std::chrono::milliseconds timeout) {
  std::unique_lock lock(reader.endMutex);
  // The predicate is checked before sleeping, so a reader that ended earlier is seen at once and a
  // spurious wake-up does not count as the end.
  return reader.endSignal.wait_for(lock, timeout, [&] { return reader.ended; });
}

}  // namespace

Library& library() {
  static Library instance;
  return instance;
}

void setBackend(hid::Backend* backend) { library().backend = backend; }

// Fills lib.devices from slot 0 and returns how many it took, at most kMaxDevices. Returns -1 when
// no list was obtained and -2 when the listing broke off with an error.
int EnumerateDevices() {
  Library& lib = library();
  const hid::InterfaceList list = lib.backend->presentInterfaces();
  if (!list.obtained) return -1;
  int taken = 0;
  for (std::size_t i = 0; taken < kMaxDevices; ++i) {
    // The end is tested inside the loop because a listing that failed partway still has paths to
    // examine first. If kMaxDevices are taken before the end, failedAfter is not consulted.
    if (i == list.paths.size()) {
      if (list.failedAfter) return -2;
      break;
    }
    const std::string& path = list.paths[i];
    // Opened without read or write access, just to ask for the attributes. An interface that
    // cannot be opened or queried is skipped and uses no slot.
    auto attributeHandle = lib.backend->open(path, hid::Access::None);
    hid::Attributes attributes;
    if (!attributeHandle || !attributeHandle->attributes(attributes)) continue;
    if (attributes.vendorId != kVendorId || attributes.productId != kProductId) continue;

    HidDevice& device = lib.devices[taken];
    device.attributes = attributes;
    // Cleared first so that a failed query does not leave the lengths of the device that held this
    // slot before.
    device.capabilities = {};
    attributeHandle->capabilities(device.capabilities);
    device.attributeHandle = std::move(attributeHandle);
    // If either open yields no handle the device still counts; ReadInputReport or
    // WriteOutputReport then returns kHandleNotOpen.
    device.readHandle = lib.backend->open(path, hid::Access::Read);
    device.writeHandle = lib.backend->open(path, hid::Access::Write);
    InitDeviceFilters(device);
    ++taken;
  }
  return taken;
}

// Writes ten hex digits and a terminator, so text needs 11 characters. Bytes 0A FF 01 02 03 give
// 0AFF010203; the terminator after a pair is overwritten by the next pair.
void FormatDeviceID(const std::uint8_t* id, char* text) {
  for (int i = 0; i < 5; ++i) std::snprintf(text + 2 * i, 3, "%02X", id[i]);
}

// Sends command '1' and reads until a type '0' report arrives, at most 200 reads, failed ones
// included. It must run before the device's reader starts, since both use the same input buffer
// and filters.
bool RequestDeviceID(HidDevice& device, DeviceRecord& record) {
  const std::uint8_t command = '1';
  WriteOutputReport(device, &command, 1);
  // Text, block and configuration reports read meanwhile are not kept.
  auto text = std::make_unique<DeviceTextArea>();
  DeviceConfig config;
  bool gotId = false;
  // The read result is tested first, because a failed read leaves the type of an earlier report in
  // the record.
  for (int reads = 0; reads < 200 && !gotId; ++reads)
    gotId = ReadInputReport(device, record, *text, config) == 0 && record.reportType == '0';
  return gotId;
}

// Finds the device's value by its ID text, or adds one, and stores it. Returns 0, or 1 when the
// key cannot be opened, 2 when a value cannot be read and 3 when the write fails.
int RegisterDeviceNumber(const char* idText, std::uint32_t word1, std::uint32_t word2, RegistryEntry& entry) {
  auto key = registry::Key::createOrOpen(kRegistryKey);
  if (!key) return 1;
  const registry::KeyInfo info = key->info();
  int highest = -1;
  for (std::size_t index = 0; index < info.values; ++index) {
    const auto value = key->value(index);
    if (!value) return 2;
    const RegistryEntry stored = decode(value->data);
    // Number 255 is left out of the search for the highest.
    if (stored.number < 255 && stored.number >= highest) highest = stored.number;
    if (sameText(value->name, idText)) {
      // A known device keeps its number and firstSeen; the id words and lastSeen are renewed.
      entry = stored;
      entry.idWord1 = word1;
      entry.idWord2 = word2;
      entry.lastSeen = fileTimeNow();
      return key->setBinary(idText, encode(entry)) ? 0 : 3;
    }
  }
  entry = RegistryEntry{};
  // One above the highest stored number: 0, 1 and 4 lead to 5, without filling the gap. An empty
  // key leaves highest at -1 and gives 0.
  entry.number = static_cast<std::uint8_t>(highest + 1);
  entry.firstSeen = entry.lastSeen = fileTimeNow();
  entry.idWord1 = word1;
  entry.idWord2 = word2;
  return key->setBinary(idText, encode(entry)) ? 0 : 3;
}

// Fills order with slot indices by ascending registry number; entries stay in place. Numbers 4, 0,
// 2 give the order 1, 2, 0. With skip set, enumeration order is kept.
void SortDevicesByNumber(int count, const RegistryEntry* entries, int* order, bool skip) {
  for (int i = 0; i < count; ++i) order[i] = i;
  if (skip) return;
  for (int i = 0; i + 1 < count; ++i)
    for (int j = i + 1; j < count; ++j)
      if (entries[order[i]].number > entries[order[j]].number) std::swap(order[i], order[j]);
}

// Needs lib.count still set, as it decides how many slots are released, and the readers already
// joined.
std::uint32_t CloseDeviceHandles() {
  Library& lib = library();
  for (int k = 0; k < lib.count; ++k) {
    HidDevice& device = lib.devices[k];
    device.attributeHandle.reset();
    device.readHandle.reset();
    device.writeHandle.reset();
  }
  return 0;
}

}  // namespace orbello

using namespace orbello;

OLMErrorMessage OLM_Init(int& count) {
  Library& lib = library();
  if (lib.initialised) return OLM_ALREADY_INITIALIZED;
  count = lib.count = EnumerateDevices();
  // With no device the library stays uninitialised, so OLM_Init can be called again later.
  if (count == 0) return OLM_OK;

  lib.stop = false;
  ResetLevelDebounce();
  bool registryError = false;
  for (int k = 0; k < std::max(lib.count, 0); ++k) {
    lib.records[k] = DeviceRecord{};
    std::memset(lib.idTable[k], 0, 5);
    lib.entries[k] = RegistryEntry{};
    lib.hasReader[k] = false;
    std::lock_guard lock(lib.readers[k].lock);
    lib.readers[k].dataValid = 0;
    lib.readers[k].lastError = 0;
  }
  for (int k = 0; k < std::max(lib.count, 0); ++k) {
    HidDevice& device = lib.devices[k];
    DeviceRecord& record = lib.records[k];
    // This first read runs on the caller's thread, before reader k exists. A device that fails it
    // gets no reader and no registry entry, and keeps its all-zero identifier.
    if (ReadInputReport(device, record, lib.texts[k], lib.configs[k]) != 0) continue;
    bool gotId = record.reportType == '0';
    if (!gotId) gotId = RequestDeviceID(device, record);
    // Kept apart from records[k] because the reader later replaces that whole record with its own
    // working copy.
    if (gotId) std::memcpy(lib.idTable[k], record.deviceId, 5);

    char idText[11];
    FormatDeviceID(lib.idTable[k], idText);
    if (RegisterDeviceNumber(idText, record.idWord1, record.idWord2, lib.entries[k]) != 0) registryError = true;

    ReaderState& reader = lib.readers[k];
    {
      std::lock_guard lock(reader.endMutex);
      // Must precede the thread start: a true left from an earlier session would end the wait in
      // OLM_Exit too early, and clearing it later could erase the new thread's signal.
      reader.ended = false;
    }
    reader.thread = std::thread(ReaderThread, k);
    lib.hasReader[k] = true;
  }

  // After a registry error the numbers are incomplete, so the sort is skipped.
  SortDevicesByNumber(std::max(lib.count, 0), lib.entries, lib.deviceOrder, registryError);
  std::uint8_t nextUnnamed = 7;
  for (int i = 0; i < lib.count; ++i) {
    const int k = lib.deviceOrder[i];
    // The number sent is the position in the public order, not the stored registry number: the
    // first device gets 1. Devices without an identifier get 7, 8 and so on.
    const std::uint8_t number = allZero(lib.idTable[k]) ? nextUnnamed++ : static_cast<std::uint8_t>(i + 1);
    const std::uint8_t command[2] = {'0', number};
    // Running readers do not touch the output buffer or write handle until stop is set, so this
    // write needs no lock.
    WriteOutputReport(lib.devices[k], command, 2);
  }
  lib.initialised = true;
  return registryError ? OLM_REGISTRY_ERROR : OLM_OK;
}

OLMErrorMessage OLM_Exit() {
  Library& lib = library();
  if (!lib.initialised) return OLM_NOT_INITIALIZED;
  lib.stop = true;
  for (int k = 0; k < lib.count; ++k) {
    if (!lib.hasReader[k]) continue;
    ReaderState& reader = lib.readers[k];
    {
      // Taking endMutex after setting stop prevents a lost wake-up: a pausing reader either sees
      // stop in its predicate or is already waiting when the notification comes.
      std::lock_guard lock(reader.endMutex);
      reader.endSignal.notify_all();
    }
    // A reader waiting on a silent device is woken by cancelling its read.
    if (!waitForEnd(reader, std::chrono::milliseconds(2000)) && lib.devices[k].readHandle)
      lib.devices[k].readHandle->cancel();
    // The thread must be joined before OLM_Init assigns a new one to this slot, as assigning over
    // a joinable std::thread terminates the program.
    reader.thread.join();
    lib.hasReader[k] = false;
  }
  CloseDeviceHandles();
  lib.count = 0;
  lib.initialised = false;
  return OLM_OK;
}

OLMErrorMessage OLM_GetValues(int index, OLMDeviceValues& values) {
  Library& lib = library();
  if (!lib.initialised) return OLM_NOT_INITIALIZED;
  if (index < 0 || index >= lib.count) return OLM_BAD_INDEX;
  const int k = lib.deviceOrder[index];
  ReaderState& reader = lib.readers[k];
  std::lock_guard lock(reader.lock);
  if (reader.lastError == hid::kErrorDeviceNotConnected) return OLM_DEVICE_DISCONNECTED;
  if (reader.lastError != 0) return OLM_READ_ERROR;
  // Copied before dataValid is tested, so OLM_NO_DATA also fills values, with what OLM_Init left
  // in the record. The error returns above leave values untouched.
  values = lib.records[k].values;
  return reader.dataValid ? OLM_OK : OLM_NO_DATA;
}

OLMErrorMessage OLM_GetDeviceID(int index, char* id) {
  Library& lib = library();
  if (!lib.initialised) return OLM_NOT_INITIALIZED;
  if (index < 0 || index >= lib.count) return OLM_BAD_INDEX;
  FormatDeviceID(lib.idTable[lib.deviceOrder[index]], id);
  return OLM_OK;
}

// Splits the version into high and low byte: 0x0123 gives major 1 and minor 35. When not
// initialised or given a bad index, it leaves both outputs unchanged.
void OLM_GetDeviceVersion(int index, short* major, short* minor) {
  Library& lib = library();
  if (!lib.initialised || index < 0 || index >= lib.count) return;
  const std::uint16_t version = lib.devices[lib.deviceOrder[index]].attributes.versionNumber;
  *major = static_cast<short>(version >> 8);
  *minor = static_cast<short>(version & 0xFF);
}

// The text is the same for each device; the buffer needs 15 bytes with the terminator.
OLMErrorMessage OLM_GetDeviceDescription(int index, char* text) {
  Library& lib = library();
  if (!lib.initialised) return OLM_NOT_INITIALIZED;
  if (index < 0 || index >= lib.count) return OLM_BAD_INDEX;
  std::memcpy(text, kDescription, std::strlen(kDescription) + 1);
  return OLM_OK;
}

// The caller's buffer needs 36 bytes here and 26 for OLM_GetAboutString, terminators included.
void OLM_GetDLLVersion(char* text) { std::memcpy(text, kDllVersion, std::strlen(kDllVersion) + 1); }

void OLM_GetAboutString(char* text) { std::memcpy(text, kAboutText, std::strlen(kAboutText) + 1); }
