// Fuzz target for the X3D reader and the settings-file reader.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "H3D/Console.h"
#include "H3D/INIFile.h"
#include "H3D/X3D.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  H3DUtil::Console.setOutputLevel(10);  // the reader's warnings are not of interest here
  std::string text(reinterpret_cast<const char*>(data), size);
  try {
    H3D::AutoRef<H3D::Node> root = H3D::X3D::createX3DFromString(text, "fuzz.x3d");
  } catch (const H3DUtil::Exception::H3DException&) {
  }
  int fd = memfd_create("fuzz.ini", 0);
  if (fd >= 0) {
    if (write(fd, data, size) == static_cast<ssize_t>(size)) {
      H3DUtil::INIFile ini("/proc/self/fd/" + std::to_string(fd));
      (void)ini.get("console", "output_level");
    }
    close(fd);
  }
  return 0;
}
