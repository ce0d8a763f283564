// libFuzzer entry for the discovery announcements: each input is a run of datagrams, split
// at the first NUL of each (as the receiving loop ends a datagram), handled by one list,
// which ages every few datagrams as discovery does.
#include "Log.h"
#include "ServerDatabase.h"

#include "fuzz_input.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetMessageLogMode(0);
  SetDebugLogMode(0);
  SetErrorLogMode(0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const suite_fuzz::Bytes input(bytes, size);
  const uint8_t* data = input.data();
  CServerDatabase database;
  int handled = 0;
  for (size_t start = 0; start <= size;) {
    const void* nul = std::memchr(data + start, '\0', size - start);
    const size_t end = nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) : size;
    // The receiving loop reads at most 1023 bytes of a datagram.
    const size_t length = end - start < 1023 ? end - start : 1023;
    const suite_fuzz::CString datagram(data + start, length);
    database.HandleAnnouncement(datagram.c_str());
    if (++handled % 4 == 0) database.Age();
    start = end + 1;
  }
  for (uint32_t i = 0; i < database.Count(); ++i) {
    ServerEntry* entry = database.At(i);
    if (entry == nullptr || entry->port < 0 || entry->port > 65535 || entry->name.GetLength() == 0) __builtin_trap();
  }
  return 0;
}
