// libFuzzer entry for the announcement reader: one datagram text per input.
#include "Discovery.h"

#include "fuzz_input.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// Parses the input as one announcement with a fixed loopback address, and traps if an accepted
// entry has a field without a terminating zero within TA_DEVICE_FIELD_SIZE bytes. Rejected texts
// are not checked further.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const suite_fuzz::Bytes input(data, size);
  std::string_view text = input.text();
  DeviceEntry entry;
  if (talvex2::ParseAnnouncement(text, "127.0.0.1", entry)) {
    for (const char* field : {entry.address, entry.name, entry.serial, entry.version, entry.type, entry.id})
      if (std::memchr(field, '\0', TA_DEVICE_FIELD_SIZE) == nullptr) __builtin_trap();
  }
  return 0;
}
