// Fuzz target for the X3D reader and the settings-file reader.
#include <cstdint>
#include <string>

#include "H3D/Console.h"
#include "H3D/INIFile.h"
#include "H3D/X3D.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  H3DUtil::Console.setOutputLevel(10);  // the reader's warnings are not of interest here
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const suite_fuzz::Bytes input(data, size);
  std::string text(input.text());
  try {
    H3D::AutoRef<H3D::Node> root = H3D::X3D::createX3DFromString(text, "fuzz.x3d");
  } catch (const H3DUtil::Exception::H3DException&) {
  }
  const suite_fuzz::MemoryFile file(input.data(), input.size());
  H3DUtil::INIFile ini(file.path());
  (void)ini.get("console", "output_level");
  return 0;
}
