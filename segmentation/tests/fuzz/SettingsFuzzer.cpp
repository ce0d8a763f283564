// libFuzzer entry for Lumora's settings file: one file's text per input.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz_input.h"
#include "settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const suite_fuzz::Bytes input(data, size);
  std::istringstream in{std::string(input.text())};
  lumora::Settings settings;
  if (lumora::readSettings(in, settings) &&
      (settings.densityPath.find('\n') != std::string::npos || settings.seedPath.find('\n') != std::string::npos))
    __builtin_trap();
  return 0;
}
