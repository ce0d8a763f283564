/*
 * Runs child processes for the tests with fork and exec, and collects their output through pipes.
 * ChildProcess::start() leaves the parent holding the read ends, which pump() reads; waitUntil()
 * and wait() call it in a loop, so a child with much output does not stall on a full pipe while it
 * is waited for. Once the process is reaped its status is kept, which tells wait() and kill() to
 * leave the pid alone. XvfbServer forks by itself, and its start() returns true only after the
 * server has written its display number.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "child_process.h"
#include "xvfb_server.h"

namespace testsupport {

using Clock = std::chrono::steady_clock;

ChildProcess::~ChildProcess() { kill(); }

bool ChildProcess::start(const Options& options) {
  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  // The flag closes the original pipe ends at exec. The dup2 copies on 1 and 2 do not inherit it,
  // so the program keeps those.
  if (options.capture && (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)) return false;
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : options.env) env_strings.push_back(k + "=" + v);
  std::vector<char*> argv, envp;
  for (const auto& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // envp points into env_strings, so that vector must be complete before this loop: a later
  // push_back could move the strings.
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (options.capture) {
      dup2(out_pipe[1], 1);
      dup2(err_pipe[1], 2);
    } else {
      int null_fd = open("/dev/null", O_WRONLY);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
    }
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // From here on a failure shows up in wait(), as exit status 126 or 127, since start() returns
    // true once fork() has worked.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    // A bare program name is looked up on the test's own PATH.
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  pid_ = pid;
  if (options.capture) {
    // If the parent kept a write end open, read() would never return 0 and the draining loop in
    // wait() would not end.
    close(out_pipe[1]);
    close(err_pipe[1]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
  }
  return true;
}

void ChildProcess::pump(int timeout_ms) {
  pollfd fds[2];
  int n = 0;
  if (out_fd_ >= 0) fds[n++] = {out_fd_, POLLIN, 0};
  if (err_fd_ >= 0) fds[n++] = {err_fd_, POLLIN, 0};
  if (n == 0) {
    if (timeout_ms > 0) usleep(unsigned(std::min(timeout_ms, 20)) * 1000u);
    return;
  }
  if (poll(fds, nfds_t(n), timeout_ms) <= 0) return;
  for (int i = 0; i < n; ++i) {
    // A closed pipe may report POLLHUP without POLLIN. It must still be read, as the 0 from read()
    // is what gets it closed here.
    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buf[4096];
    ssize_t got = read(fds[i].fd, buf, sizeof buf);
    bool is_out = fds[i].fd == out_fd_;
    if (got > 0) {
      (is_out ? out_ : err_).append(buf, std::size_t(got));
    } else {
      close(fds[i].fd);
      (is_out ? out_fd_ : err_fd_) = -1;
    }
  }
}

bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  return waitUntil([&] { return out_.find(text) != std::string::npos || err_.find(text) != std::string::npos; },
                   timeout);
}

bool ChildProcess::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto end = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() >= end) return false;
    if (out_fd_ < 0 && err_fd_ < 0) return done();  // the process closed its output
    pump(50);
  }
  return true;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  if (pid_ < 0) return std::nullopt;
  auto end = Clock::now() + timeout;
  for (;;) {
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    // The exit can be noticed while output is still in the pipes, so both are read to their end
    // first. SIGKILL, number 9, gives 137.
    if (r == pid_) {
      while (out_fd_ >= 0 || err_fd_ >= 0) pump(1000);
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    if (Clock::now() >= end) return std::nullopt;
    pump(20);
  }
}

void ChildProcess::kill() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int st = 0;
    waitpid(pid_, &st, 0);
    status_ = 128 + SIGKILL;
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
  out_fd_ = err_fd_ = -1;
}

RunResult run(const ChildProcess::Options& options, std::chrono::milliseconds timeout) {
  ChildProcess p;
  RunResult r;
  if (!p.start(options)) return r;
  auto st = p.wait(timeout);
  if (!st) p.kill();
  // A run that timed out reports -1, not the 137 that kill() stored, and keeps the output read so
  // far.
  r.status = st ? *st : -1;
  r.out = p.out();
  r.err = p.err();
  return r;
}

bool haveProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= p.size()) {
    std::size_t colon = p.find(':', start);
    std::string dir = p.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    // For "/usr/bin:/bin" the first colon is at 8, so the next entry starts at 9. Empty entries
    // are skipped.
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return false;
}

bool XvfbServer::start() {
  if (!haveProgram("Xvfb")) {
    error_ = "Xvfb is not installed";
    return false;
  }
  int fds[2];
  if (pipe(fds) != 0) {
    error_ = std::strerror(errno);
    return false;
  }
  // -displayfd makes the server choose a free display and write its number.
  pid_t pid = fork();
  if (pid < 0) {
    error_ = std::strerror(errno);
    return false;
  }
  if (pid == 0) {
    close(fds[0]);
    // When the write end already is 3, dup2 would change nothing and the close would shut the only
    // copy.
    if (fds[1] != 3) {
      dup2(fds[1], 3);
      close(fds[1]);
    }
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    setpgid(0, 0);
    // The server goes when the test does, even when the test ends abruptly.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  auto end = Clock::now() + std::chrono::seconds(30);
  while (number.find('\n') == std::string::npos && Clock::now() < end) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[32];
    ssize_t got = read(fds[0], buf, sizeof buf);
    if (got <= 0) break;
    number.append(buf, std::size_t(got));
  }
  close(fds[0]);
  // The newline marks the number as complete, since it may arrive in parts: "99\n" gives ":99".
  if (number.find('\n') == std::string::npos) {
    ::kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    error_ = "Xvfb did not report its display";
    return false;
  }
  number.erase(number.find('\n'));
  display_ = ":" + number;
  pid_ = pid;
  running_ = true;
  return true;
}

void XvfbServer::stop() {
  if (!running_) return;
  ::kill(pid_, SIGTERM);
  auto end = Clock::now() + std::chrono::seconds(10);
  int st = 0;
  // waitpid() gives 0 while the server still runs; after ten seconds SIGTERM is followed by
  // SIGKILL.
  while (waitpid(pid_, &st, WNOHANG) == 0) {
    if (Clock::now() >= end) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, &st, 0);
      break;
    }
    usleep(10000);
  }
  running_ = false;
}

}  // namespace testsupport
