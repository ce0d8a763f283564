// Test helper: a child process with its own environment, working directory and
// captured output, waited for with time-outs.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace testsupport {

class ChildProcess {
 public:
  struct Options {
    std::vector<std::string> argv;
    std::map<std::string, std::string> env;  // the whole environment
    std::string cwd;                         // empty: the current one
    bool capture = true;                     // collect standard output and error
  };

  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts the program; false when it cannot be started.
  bool start(const Options& options);
  // Reads output until `text` has appeared on standard output or error, or the
  // time-out ends; true when it appeared.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout);
  // Reads output until `done()` holds or the time-out ends; true when it held.
  bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  // Waits for the exit, reading output; the exit status, or nothing on time-out
  // (the process then keeps running). A signal gives 128 + its number.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  // Ends the process (SIGKILL) if it still runs and reaps it.
  void kill();

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  pid_t pid() const { return pid_; }

 private:
  void pump(int timeout_ms);

  pid_t pid_ = -1;
  int out_fd_ = -1, err_fd_ = -1;
  std::string out_, err_;
  std::optional<int> status_;
};

// Runs a program to its end (with a generous time-out) and returns it.
struct RunResult {
  int status = -1;  // -1: did not end in time (it was killed)
  std::string out, err;
};
RunResult run(const ChildProcess::Options& options, std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace testsupport
