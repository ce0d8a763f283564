// Fuzzes the frame check and the payload decoder with one datagram per input.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "protocol/protocol.h"
#include "protocol/variable_set.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size > 4096) return 0;
  const suite_fuzz::Bytes input(bytes, size);
  const uint8_t* data = input.data();
  static float samples[sarvon::kTrajectorySamples][7];
  // The first byte chooses the object count the set starts with.
  std::vector<uint8_t> frame(data, data + size);
  sarvon::VariableSet set{};
  set.trajectory_samples = samples;
  set.object_count = size > 0 ? static_cast<int8_t>(data[0]) : 1;
  const int length = sarvon::check_frame(frame.data(), static_cast<int>(frame.size()));
  if (length >= 0) {
    std::vector<uint8_t> payload(frame.begin() + 4, frame.begin() + 4 + length);
    sarvon::code_variable_set(0, set, payload.data(), length);
  }
  // The decoder on its own as well, on the raw input.
  sarvon::VariableSet raw{};
  raw.trajectory_samples = samples;
  std::vector<uint8_t> copy(data, data + size);
  sarvon::code_variable_set(0, raw, copy.data(), static_cast<int>(copy.size()));
  return 0;
}
