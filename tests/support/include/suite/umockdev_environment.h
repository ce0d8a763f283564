// Whether a test runs where umockdev can emulate devices.
#pragma once

#include <umockdev.h>

#include <string>

namespace suite {

// True under umockdev's preload library; otherwise false, with the reason in `why`.
inline bool inMockEnvironment(std::string& why) {
  if (umockdev_in_mock_environment()) return true;
  why =
      "not running under umockdev's preload library (LD_PRELOAD=libumockdev-preload.so.0, "
      "after the sanitizer runtime; CTest sets it)";
  return false;
}

}  // namespace suite
