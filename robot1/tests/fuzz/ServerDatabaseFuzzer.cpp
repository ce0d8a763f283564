// libFuzzer entry for the server list file: one "servers.db" per input, read from memory
// by its path as the library reads the real one, then searched as name resolution does.
#include "Log.h"
#include "ServerDatabase.h"

#include "fuzz_input.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetMessageLogMode(0);
  SetDebugLogMode(0);
  SetErrorLogMode(0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const suite_fuzz::MemoryFile file(data, size);
  CServerTextFileDatabase database(CStr(file.path().c_str()));
  for (uint32_t i = 0; i < database.Count(); ++i) {
    ServerEntry* entry = database.At(i);
    ServerEntry copy;
    if (entry == nullptr || !database.Lookup(entry->name.GetText(), copy) || copy.port < 0 || copy.port > 65535)
      __builtin_trap();
  }
  return 0;
}
