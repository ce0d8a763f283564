// The console: leveled, line-oriented diagnostics with optional time and level
// prefixes, written to a stream of the caller's choice (standard error by default).
#pragma once

#include <memory>
#include <ostream>

namespace H3DUtil {

class ConsoleStream {
 public:
  ConsoleStream();
  ~ConsoleStream();
  ConsoleStream(const ConsoleStream&) = delete;
  ConsoleStream& operator=(const ConsoleStream&) = delete;

  // The stream for one message at `level` (0 debug ... 4 error). A line is shown
  // when `level` is at least the output level; a line ends at "\n" or std::endl.
  std::ostream& operator()(int level);

  void setShowTime(bool show);   // prefix "[seconds since start] "
  void setShowLevel(bool show);  // prefix "[Llevel] "
  void setOutputLevel(int level);
  // The stream lines go to; it must outlive its use by the console.
  void setOutputStream(std::ostream& os);

  bool showTime() const;
  bool showLevel() const;
  int outputLevel() const;
  std::ostream& outputStream() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::unique_ptr<std::ostream> stream_;
};

// The process's console.
extern ConsoleStream Console;

}  // namespace H3DUtil

namespace H3D {
using namespace H3DUtil;
}
