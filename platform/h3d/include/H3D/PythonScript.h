// Script support: keeps the program's command line for scripts.
#pragma once

#include <string>
#include <vector>

namespace H3D {

class PythonScript {
 public:
  // Stores a copy of the command line; argv may be null when argc is 0.
  static void setargv(int argc, char** argv);
  static const std::vector<std::string>& getargv();
};

}  // namespace H3D
