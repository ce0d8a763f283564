// Helpers shared by the scene-graph layer's tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "H3D/Console.h"

namespace h3dtest {

// Sends the console to a string for the fixture's lifetime.
class ConsoleCapture {
 public:
  explicit ConsoleCapture(int output_level = 0) {
    H3DUtil::Console.setOutputStream(out_);
    H3DUtil::Console.setOutputLevel(output_level);
  }
  ~ConsoleCapture() {
    H3DUtil::Console.setOutputStream(std::cerr);
    H3DUtil::Console.setOutputLevel(3);
    H3DUtil::Console.setShowLevel(false);
    H3DUtil::Console.setShowTime(false);
  }
  std::string text() const { return out_.str(); }

 private:
  std::ostringstream out_;
};

// A directory of its own under the system's temporary directory, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "h3dtest-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string write(const std::string& name, const std::string& content) const {
    std::filesystem::path p = path_ / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace h3dtest
