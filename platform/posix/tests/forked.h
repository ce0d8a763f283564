// Test helper: a function run in a forked copy of the test process, which talks to the
// test through a pipe each way, and its end (exit or signal), waited for with time-outs.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>

namespace forked {

class Child {
 public:
  // Runs body(toTest, fromTest) in the child; its result is the child's exit status.
  explicit Child(const std::function<int(int toTest, int fromTest)>& body) {
    int up[2], down[2];
    if (pipe(up) != 0) return;
    if (pipe(down) != 0) {
      close(up[0]);
      close(up[1]);
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(up[0]);
      close(down[1]);
      _exit(body(up[1], down[0]));
    }
    close(up[1]);
    close(down[0]);
    from_ = up[0];
    to_ = down[1];
    if (pid_ < 0) {
      closePipes();
      pid_ = -1;
    }
  }
  ~Child() {
    kill();
    closePipes();
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }

  // The next byte the child sends; nothing when it sends none within the time-out.
  std::optional<char> receive(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    pollfd fd{from_, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
    char byte;
    if (read(from_, &byte, 1) != 1) return std::nullopt;
    return byte;
  }
  bool send(char byte) { return write(to_, &byte, 1) == 1; }

  // Waits for the end: the exit status, or 128 + the signal's number; nothing when the
  // child still runs after the time-out. Bytes the child sent meanwhile are dropped.
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    if (pid_ <= 0) return std::nullopt;
    // The child's end closes its end of the pipe.
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (bool open = true; open;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd fd{from_, POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
      char byte;
      if (fd.revents & POLLIN) open = read(from_, &byte, 1) > 0;
      else if (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) open = false;
    }
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return std::nullopt;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // Ends the child with SIGKILL and reaps it.
  std::optional<int> kill() {
    if (pid_ <= 0) return std::nullopt;
    ::kill(pid_, SIGKILL);
    return wait();
  }

 private:
  void closePipes() {
    if (from_ >= 0) close(from_);
    if (to_ >= 0) close(to_);
    from_ = to_ = -1;
  }
  pid_t pid_ = -1;
  int from_ = -1, to_ = -1;
};

// In the child: sends one byte to the test, or waits for one from it.
inline void sendToTest(int toTest, char byte) { (void)!write(toTest, &byte, 1); }
inline char waitForTest(int fromTest) {
  char byte = 0;
  return read(fromTest, &byte, 1) == 1 ? byte : 0;
}

}  // namespace forked
