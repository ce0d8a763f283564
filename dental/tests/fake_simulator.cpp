/*
 * A scripted TCP server that runs on one background thread and handles one connection at a time.
 * Each accepted connection takes the next queued script, or a default exchange when none is
 * queued, and its Session is published once the connection is closed. The mutex guards what the
 * test thread and the server thread share: scripts, flags, counters and finished sessions. A byte
 * in the wake pipe gets the server out of poll so that it looks at the flags again.
 */
#include "fake_simulator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace dental_test {

std::string EncodeLength(std::uint32_t length) {
  std::string out(4, '\0');
  out[0] = static_cast<char>(length & 0xff);
  out[1] = static_cast<char>((length >> 8) & 0xff);
  out[2] = static_cast<char>((length >> 16) & 0xff);
  out[3] = static_cast<char>((length >> 24) & 0xff);
  return out;
}

std::string EncodeFrame(const std::string& data) {
  return EncodeLength(static_cast<std::uint32_t>(data.size())) + data;
}

std::uint32_t DecodeLength(const unsigned char bytes[4]) {
  // Each byte is widened before the shift; as a promoted int, a top byte of 0x80 or more would not
  // fit after shifting by 24.
  return std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) | (std::uint32_t{bytes[2]} << 16) |
         (std::uint32_t{bytes[3]} << 24);
}

Step ReadFrame() { return Step{Step::Kind::kReadFrame, {}, 0, 0}; }
Step SendFrame(const std::string& data) { return Step{Step::Kind::kSend, EncodeFrame(data), 0, 0}; }
// Adds no length, so a test can send partial or malformed frames. SendFrame("ok") by contrast
// sends 02 00 00 00 and then the two letters.
Step SendRaw(const std::string& bytes) { return Step{Step::Kind::kSend, bytes, 0, 0}; }
// Keeps just the length and seed; RunSession makes the data chunk by chunk, so a huge frame is
// never held in memory whole.
Step SendGeneratedFrame(std::uint32_t length, std::uint32_t seed) {
  return Step{Step::Kind::kSendGenerated, {}, length, seed};
}
Step Stall() { return Step{Step::Kind::kStall, {}, 0, 0}; }
Step CloseNow() { return Step{Step::Kind::kClose, {}, 0, 0}; }

unsigned char PatternByte(std::uint32_t seed, std::uint64_t offset) {
  // Depends on seed and offset alone, so the bytes are the same however the data is split. The
  // product repeats every 256 bytes; the shifted term changes every 512, so blocks that are
  // swapped or lost can show. With seed 0, offsets 0 and 256 give 13 and offset 512 gives 12.
  return static_cast<unsigned char>((offset * 131u) ^ (offset >> 9) ^ (seed * 77u + 13u));
}

std::string PatternBytes(std::uint32_t seed, std::size_t length) {
  std::string out(length, '\0');
  for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<char>(PatternByte(seed, i));
  return out;
}

namespace {

std::runtime_error SystemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

FakeSimulator::FakeSimulator(const std::string& ip, std::uint16_t port) : ip_(ip) {
  // Non-blocking, so that emptying the pipe in WaitReadable ends once nothing is left to read.
  if (pipe2(wakeFds_, O_CLOEXEC | O_NONBLOCK) != 0) throw SystemError("pipe2");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (inet_pton(AF_INET, ip.c_str(), &address.sin_addr) != 1) throw std::runtime_error("bad address " + ip);
  // Another test on the same address, or another run of this one, may hold the fixed
  // port for a while: wait for it (bind or listen says the address is in use).
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) throw SystemError("socket");
    int on = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(listenFd_, 16) == 0)
      break;
    // The error text and the busy test both use errno, so they come before close, which may change
    // it.
    const auto error = SystemError("listen on " + ip);
    const bool busy = errno == EADDRINUSE;
    close(listenFd_);
    if (!busy || std::chrono::steady_clock::now() >= giveUp) {
      // A constructor that throws gets no destructor call, so the pipe is closed by hand.
      close(wakeFds_[0]);
      close(wakeFds_[1]);
      throw error;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Started last, because Serve uses the listening socket and the pipe at once.
  thread_ = std::thread([this] { Serve(); });
}

FakeSimulator::~FakeSimulator() {
  {
    std::lock_guard lock(mutex_);
    // Set before the byte is written, so the woken thread is sure to see it.
    stopping_ = true;
  }
  const char byte = 's';
  [[maybe_unused]] auto written = write(wakeFds_[1], &byte, 1);
  // The thread still polls these descriptors, so it must end before they are closed.
  thread_.join();
  close(listenFd_);
  close(wakeFds_[0]);
  close(wakeFds_[1]);
}

void FakeSimulator::Script(std::vector<Step> steps) {
  std::lock_guard lock(mutex_);
  // Scripts are used in the order queued, one per connection; queue a script before its client
  // connects, or the default exchange runs instead.
  scripts_.push_back(std::move(steps));
}

void FakeSimulator::SetRecordFrames(bool record) {
  std::lock_guard lock(mutex_);
  recordFrames_ = record;
}

void FakeSimulator::Release() {
  {
    std::lock_guard lock(mutex_);
    // Nothing here clears the flag, so later Stall steps end at once too.
    released_ = true;
  }
  const char byte = 'r';
  [[maybe_unused]] auto written = write(wakeFds_[1], &byte, 1);
}

bool FakeSimulator::WaitSessions(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Counts finished connections, not accepted ones. The predicate also covers sessions that ended
  // before the call; false means the time ran out.
  return changed_.wait_for(lock, timeout, [&] { return sessions_.size() >= count; });
}

std::vector<Session> FakeSimulator::Sessions() {
  std::lock_guard lock(mutex_);
  return sessions_;
}

std::size_t FakeSimulator::ConnectionCount() {
  std::lock_guard lock(mutex_);
  // Raised on accept, so it can be ahead of the number of finished sessions.
  return connections_;
}

namespace {

// Waits until fd is readable or the wake pipe fires; false on a wake-up.
enum class Ready { kData, kWake, kError };

Ready WaitReadable(int fd, int wakeFd) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
  for (;;) {
    const int n = poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Ready::kError;
    // The wake pipe is looked at first, so a steady flow of data cannot hide a stop request.
    if (fds[1].revents) {
      char drain[16];
      // A byte left in the pipe would make each later poll return at once.
      while (read(wakeFd, drain, sizeof drain) > 0) {
      }
      return Ready::kWake;
    }
    // Also reached when the peer hangs up or the socket fails; the following recv or accept4 then
    // reports it.
    return Ready::kData;
  }
}

}  // namespace

void FakeSimulator::Serve() {
  for (;;) {
    const Ready ready = WaitReadable(listenFd_, wakeFds_[0]);
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    // Release wakes this loop as well, with no connection to accept.
    if (ready != Ready::kData) continue;
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::vector<Step> steps;
    {
      std::lock_guard lock(mutex_);
      ++connections_;
      if (!scripts_.empty()) {
        steps = std::move(scripts_.front());
        scripts_.pop_front();
      } else {
        steps = {ReadFrame(), SendFrame("ok")};
      }
    }
    Session session;
    // Runs without the lock, so the test can call Release or queue scripts while a session is in
    // progress.
    RunSession(fd, session, steps);
    // Closed before the session is published: once WaitSessions has counted it, the server's end
    // is already closed.
    close(fd);
    {
      std::lock_guard lock(mutex_);
      sessions_.push_back(std::move(session));
      if (stopping_) return;
    }
    changed_.notify_all();
  }
}

bool FakeSimulator::ReadExactly(int fd, Session& session, char* buffer, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    if (WaitReadable(fd, wakeFds_[0]) != Ready::kData) {
      std::lock_guard lock(mutex_);
      if (stopping_) return false;
      // A wake-up that is not a stop, such as Release, must not break off the read; bytes already
      // received are kept.
      continue;
    }
    const ssize_t k = recv(fd, buffer + got, n - got, 0);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) {
      session.clientClosed = true;
      return false;
    }
    got += static_cast<std::size_t>(k);
  }
  return true;
}

bool FakeSimulator::SendAll(int fd, Session& session, const char* data, std::size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL turns a client that hung up into an error return instead of a SIGPIPE that
    // would end the test process.
    const ssize_t k = send(fd, data, n, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    data += k;
    n -= static_cast<std::size_t>(k);
    session.sent += static_cast<std::uint64_t>(k);
  }
  return true;
}

void FakeSimulator::RunSession(int fd, Session& session, const std::vector<Step>& steps) {
  bool record;
  {
    std::lock_guard lock(mutex_);
    // Read once, so a change made by SetRecordFrames applies from the next session.
    record = recordFrames_;
  }
  for (const Step& step : steps) {
    switch (step.kind) {
      case Step::Kind::kReadFrame: {
        unsigned char header[4];
        if (!ReadExactly(fd, session, reinterpret_cast<char*>(header), 4)) return;
        if (record) session.received.append(reinterpret_cast<char*>(header), 4);
        std::uint64_t left = DecodeLength(header);
        std::string frame;
        std::vector<char> chunk(64 * 1024);
        while (left > 0) {
          const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
          if (!ReadExactly(fd, session, chunk.data(), n)) return;
          if (record) {
            frame.append(chunk.data(), n);
            session.received.append(chunk.data(), n);
          }
          session.frameBytes += n;
          left -= n;
        }
        // Added even when recording is off, as an empty string, so the size of frames still counts
        // whole frames. For a frame "ok", frameBytes grows by 2 and a recorded received by 6,
        // header included.
        session.frames.push_back(std::move(frame));
        break;
      }
      case Step::Kind::kSend:
        if (!SendAll(fd, session, step.bytes.data(), step.bytes.size())) return;
        break;
      case Step::Kind::kSendGenerated: {
        const std::string header = EncodeLength(static_cast<std::uint32_t>(step.length));
        if (!SendAll(fd, session, header.data(), header.size())) return;
        std::vector<char> chunk(256 * 1024);
        std::uint64_t offset = 0;
        while (offset < step.length) {
          const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(step.length - offset, chunk.size()));
          // Uses the offset within the whole frame, so the pattern runs on across chunks; the
          // second starts at 262144.
          for (std::size_t i = 0; i < n; ++i) chunk[i] = static_cast<char>(PatternByte(step.seed, offset + i));
          if (!SendAll(fd, session, chunk.data(), n)) return;
          offset += n;
        }
        break;
      }
      case Step::Kind::kStall:
        for (;;) {
          {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            // Leaves the endless loop, not the switch; the break after the loop does that. Until
            // then incoming bytes are read and go to received, not to frames.
            if (released_) break;
          }
          if (WaitReadable(fd, wakeFds_[0]) != Ready::kData) continue;
          char buffer[4096];
          const ssize_t k = recv(fd, buffer, sizeof buffer, 0);
          if (k < 0 && errno == EINTR) continue;
          if (k <= 0) {
            session.clientClosed = true;
            return;
          }
          if (record) session.received.append(buffer, static_cast<std::size_t>(k));
        }
        break;
      // Returns without waiting for the client to close, so the connection is dropped at once by
      // Serve.
      case Step::Kind::kClose: session.scriptDone = true; return;
    }
  }
  // Reached after the last step; a step cut short by a stop or a lost connection returns earlier
  // and skips this.
  session.scriptDone = true;
  // Record whatever else arrives until the client closes.
  char buffer[4096];
  for (;;) {
    if (WaitReadable(fd, wakeFds_[0]) != Ready::kData) {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      continue;
    }
    const ssize_t k = recv(fd, buffer, sizeof buffer, 0);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) {
      session.clientClosed = true;
      return;
    }
    if (record) session.received.append(buffer, static_cast<std::size_t>(k));
  }
}

}  // namespace dental_test
