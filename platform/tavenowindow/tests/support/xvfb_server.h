// Test helper: a virtual X server of the test's own on a free display number.
#pragma once

#include <string>

#include <sys/types.h>

#include "child_process.h"

namespace testsupport {

class XvfbServer {
 public:
  XvfbServer() = default;
  ~XvfbServer() { stop(); }
  // Starts Xvfb, which picks a free display number itself; false on failure
  // (then `error()` says why).
  bool start();
  void stop();
  // ":N" once started.
  const std::string& display() const { return display_; }
  const std::string& error() const { return error_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string error_;
  bool running_ = false;
};

// True when the program is found on PATH.
bool haveProgram(const std::string& name);

}  // namespace testsupport
