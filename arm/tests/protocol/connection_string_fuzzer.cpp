// Fuzzes the connection string parser with one string per input (cut at its first NUL,
// as the application's C string would be).
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "protocol/connection_string.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const suite_fuzz::CString text(data, size);
  sarvon::ConnectionTarget target;
  if (sarvon::parse_connection_string(text.c_str(), target) && target.host.empty()) __builtin_trap();
  return 0;
}
