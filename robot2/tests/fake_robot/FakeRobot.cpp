/*
 * Runs a scripted TCP server for tests. The constructor binds the socket and starts AcceptLoop,
 * which gives each connection its own thread in Serve. Serve reads one frame at a time with
 * ReadAll, records it, takes the next script step or a default, and answers with WriteAll until
 * the step or the peer ends the connection. The script, records and counters are shared by all
 * connections under mMutex, and mChanged wakes the waiting methods when they change.
 */
#include "FakeRobot.h"

#include "FakeFrame.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace fake {

namespace {
// Requests beyond this are not from a sane client; the fake drops the connection.
constexpr std::uint32_t kMaxRequestText = 1u << 20;
}  // namespace

FrameFormat TextFrameFormat() {
  // The payload length is the first big-endian word of the header: 00 00 00 05 means five bytes of
  // text follow.
  return {kFrameHeaderSize, [](const char* header) { return GetBigEndian32(header); }};
}

FakeRobot::FakeRobot(std::string ip, std::uint16_t port, FrameFormat format)
    : mIp(std::move(ip)), mFormat(std::move(format)) {
  // Each early return leaves mListenFd at -1, so Listening() is false, and the destructor closes
  // whatever pipe ends exist.
  if (pipe(mWakePipe) != 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (inet_pton(AF_INET, mIp.c_str(), &address.sin_addr) != 1) return;
  // The robot's ports are fixed and machine-wide: another process (or an earlier run on
  // this address) may hold one for a while. Wait for it; when it stays taken, say so.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int fd = -1;
  for (;;) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd, 16) == 0) break;
    // errno is read before close, which may overwrite it. Only an address in use is worth another
    // try.
    const bool busy = errno == EADDRINUSE;
    close(fd);
    if (!busy) return;
    if (std::chrono::steady_clock::now() >= giveUp) {
      // The destructor does not run when a constructor throws, so the pipe must be closed here.
      close(mWakePipe[0]);
      close(mWakePipe[1]);
      throw std::runtime_error("TCP port " + std::to_string(port) + " on " + mIp +
                               " is held by another process: the fake robot cannot listen");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  mListenFd = fd;
  // The thread starts last because AcceptLoop reads mListenFd and mWakePipe without the lock.
  mAcceptor = std::thread([this] { AcceptLoop(); });
}

FakeRobot::~FakeRobot() {
  {
    std::lock_guard lock(mMutex);
    mStopping = true;
    // Shutdown makes a blocked recv or send return, so that Serve ends. Closing the descriptor
    // stays with Serve.
    for (int fd : mOpenFds) shutdown(fd, SHUT_RDWR);
  }
  mChanged.notify_all();
  if (mWakePipe[1] >= 0) {
    char byte = 0;
    // The byte is never read, so the pipe stays readable and AcceptLoop sees it even if it polls
    // later.
    [[maybe_unused]] auto written = write(mWakePipe[1], &byte, 1);
  }
  // The acceptor is joined first because it is the thread that appends to mServers; after that the
  // vector can be walked without the lock.
  if (mAcceptor.joinable()) mAcceptor.join();
  for (auto& server : mServers) server.join();
  if (mListenFd >= 0) close(mListenFd);
  for (int fd : mWakePipe)
    if (fd >= 0) close(fd);
}

void FakeRobot::AddStep(StepKind kind, std::string data) {
  std::lock_guard lock(mMutex);
  mScript.push_back({kind, std::move(data), {}});
}

void FakeRobot::Reply(std::string text) { AddStep(StepKind::Text, std::move(text)); }
void FakeRobot::ReplyBytes(std::string bytes) { AddStep(StepKind::Bytes, std::move(bytes)); }
void FakeRobot::ReplyBytesAndClose(std::string bytes) { AddStep(StepKind::BytesThenClose, std::move(bytes)); }
void FakeRobot::StallThenReply(std::string text) { AddStep(StepKind::StallText, std::move(text)); }
void FakeRobot::CloseWithoutReply() { AddStep(StepKind::Close, {}); }

void FakeRobot::Respond(std::function<std::string(const RecordedRequest&)> reply) {
  std::lock_guard lock(mMutex);
  mScript.push_back({StepKind::Computed, {}, std::move(reply)});
}

void FakeRobot::SetDefaultReply(std::string text) {
  std::lock_guard lock(mMutex);
  mDefaultReply = std::move(text);
}

void FakeRobot::SetDefaultResponder(std::function<std::string(const RecordedRequest&)> reply) {
  std::lock_guard lock(mMutex);
  mDefaultResponder = std::move(reply);
}

// One call frees every connection stalled at that moment. A call made while none is stalled is not
// saved up for a later stall.
void FakeRobot::Release() {
  {
    std::lock_guard lock(mMutex);
    ++mReleases;
  }
  mChanged.notify_all();
}

bool FakeRobot::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mMutex);
  return mChanged.wait_for(lock, timeout, [&] { return mRequests.size() >= count; });
}

bool FakeRobot::WaitForStall(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mMutex);
  return mChanged.wait_for(lock, timeout, [&] { return mStalled; });
}

bool FakeRobot::WaitForConnections(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mMutex);
  return mChanged.wait_for(lock, timeout, [&] { return mConnections >= count; });
}

// Counts connections ended since construction, not those closed since the last call.
bool FakeRobot::WaitForClosed(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mMutex);
  return mChanged.wait_for(lock, timeout, [&] { return mClosed >= count; });
}

std::vector<RecordedRequest> FakeRobot::Requests() const {
  std::lock_guard lock(mMutex);
  return mRequests;
}

std::string FakeRobot::ReceivedBytes() const {
  std::lock_guard lock(mMutex);
  return mReceived;
}

std::size_t FakeRobot::Connections() const {
  std::lock_guard lock(mMutex);
  return mConnections;
}

void FakeRobot::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{mListenFd, POLLIN, 0}, {mWakePipe[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    int fd = accept4(mListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mMutex);
    // A connection accepted after the destructor walked mOpenFds would miss its shutdown, and
    // joining its thread could block forever.
    if (mStopping) {
      close(fd);
      return;
    }
    mOpenFds.push_back(fd);
    ++mConnections;
    mServers.emplace_back([this, fd] { Serve(fd); });
    mChanged.notify_all();
  }
}

// Returns true only when all `length` bytes arrived; a length of 0 succeeds at once. Bytes of a
// frame that breaks off still reach mReceived, though no request is recorded for it.
bool FakeRobot::ReadAll(int fd, char* buffer, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    ssize_t n = recv(fd, buffer + done, length - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // Locked only after recv returns, so a silent peer does not hold up the other threads.
    std::lock_guard lock(mMutex);
    mReceived.append(buffer + done, static_cast<std::size_t>(n));
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool FakeRobot::WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // could end the test process.
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void FakeRobot::Serve(int fd) {
  for (;;) {
    std::string header(mFormat.headerSize, '\0');
    if (!ReadAll(fd, header.data(), header.size())) break;
    RecordedRequest request;
    std::uint32_t payload = mFormat.payloadLength(header.data());
    // These words are for the record only; the frame is cut by payloadLength. A header too short
    // to hold a word leaves it 0.
    request.length = header.size() >= 4 ? GetBigEndian32(header.data()) : 0;
    request.second = header.size() >= 8 ? GetBigEndian32(header.data() + 4) : 0;
    // Checked before the resize, so a bogus length allocates nothing. Exactly 1048576 bytes still
    // pass.
    if (payload > kMaxRequestText) break;
    request.text.resize(payload);
    if (!ReadAll(fd, request.text.data(), payload)) break;
    request.raw = header + request.text;

    Step step{StepKind::Text, {}, {}};
    {
      std::unique_lock lock(mMutex);
      // Recorded before the reply goes out, so WaitForRequests can return while the client is
      // still waiting for its answer.
      mRequests.push_back(request);
      if (mScript.empty() && mDefaultResponder) {
        step = {StepKind::Computed, {}, mDefaultResponder};
      } else if (mScript.empty()) {
        step.data = mDefaultReply;
      } else {
        // The script is shared, so with several connections the steps go out in the order in which
        // their requests take the lock.
        step = std::move(mScript.front());
        mScript.pop_front();
      }
      if (step.kind == StepKind::StallText) {
        // Waiting for a change from this snapshot ignores earlier releases: with mReleases at 2,
        // the stall ends at 3. The wait gives up the mutex, so Release() and other connections can
        // proceed.
        std::size_t releases = mReleases;
        mStalled = true;
        mChanged.notify_all();
        mChanged.wait(lock, [&] { return mStopping || mReleases != releases; });
        mStalled = false;
        if (mStopping) break;
      }
      mChanged.notify_all();
    }

    bool keepOpen = true;
    switch (step.kind) {
      case StepKind::Text:
      case StepKind::StallText: keepOpen = WriteAll(fd, TextFrame(step.data)); break;
      case StepKind::Bytes: keepOpen = WriteAll(fd, step.data); break;
      // Runs without the lock, so the function may call this object's methods, but functions on
      // different connections can run at the same time.
      case StepKind::Computed: keepOpen = WriteAll(fd, step.compute(request)); break;
      case StepKind::BytesThenClose:
        WriteAll(fd, step.data);
        keepOpen = false;
        break;
      case StepKind::Close: keepOpen = false; break;
    }
    if (!keepOpen) break;
  }
  std::lock_guard lock(mMutex);
  // The descriptor leaves mOpenFds under the same lock that covers close. Otherwise the destructor
  // could shut down a number the system had already given to another file.
  std::erase(mOpenFds, fd);
  shutdown(fd, SHUT_RDWR);
  close(fd);
  ++mClosed;
  mChanged.notify_all();
}

}  // namespace fake
