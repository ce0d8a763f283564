// libFuzzer entry for the particle file: the first byte gives the particle count (1 to 32)
// and the second the bond slots per particle (0 to 7); the rest is the file, read by both
// readers into arrays of exactly that many particles.
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <memory>

#include "fuzz_input.h"
#include "particle_files.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The readers report a short or unreadable file on standard output.
  std::cout.setstate(std::ios::badbit);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  int n = 1 + data[0] % 32;
  int slots = data[1] % 8;
  const suite_fuzz::MemoryFile file(data + 2, size - 2);
  auto positions = std::make_unique<float3[]>(static_cast<std::size_t>(n));
  auto velocities = std::make_unique<float3[]>(static_cast<std::size_t>(n));
  const std::size_t partners = static_cast<std::size_t>(n) * static_cast<std::size_t>(slots);
  auto bonds = std::make_unique<int[]>(partners > 0 ? partners : 1);
  if (dynacore::read_particles(file.path(), positions.get(), velocities.get(), bonds.get(), &n, &slots)) {
    for (std::size_t i = 0; i < partners; ++i)
      if (bonds[i] < -1 || bonds[i] >= n) __builtin_trap();
  }
  dynacore::read_particle_states(file.path(), positions.get(), velocities.get(), &n);
  return 0;
}
