/*
 * Sends a fixed list of UDP datagrams round after round from a background thread. The constructor
 * binds and connects the socket and starts the thread only if every step worked; the destructor
 * sets a flag under the mutex, wakes the thread and joins it before closing the socket.
 */
#include "FakeAnnouncer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <utility>

namespace fake {

FakeAnnouncer::FakeAnnouncer(std::string ip, std::vector<std::string> datagrams, std::string target, std::uint16_t port)
    : mDatagrams(std::move(datagrams)) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  if (inet_pton(AF_INET, ip.c_str(), &local.sin_addr) != 1 ||
      inet_pton(AF_INET, target.c_str(), &remote.sin_addr) != 1 ||
      bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    close(fd);
    return;
  }
  // Set before the thread starts, because Run reads it without a check.
  mFd = fd;
  mSender = std::thread([this] { Run(); });
}

FakeAnnouncer::~FakeAnnouncer() {
  {
    std::lock_guard lock(mMutex);
    mStopping = true;
  }
  mStop.notify_all();
  // Not joinable when the constructor gave up early.
  if (mSender.joinable()) mSender.join();
  if (mFd >= 0) close(mFd);
}

void FakeAnnouncer::Run() {
  // Held while sending and released only inside wait_for, so a stop request takes effect between
  // rounds.
  std::unique_lock lock(mMutex);
  while (!mStopping) {
    for (const std::string& datagram : mDatagrams)
      // Nobody listening yet is answered with an error on a connected socket;
      // the next round tries again.
      [[maybe_unused]] auto sent = send(mFd, datagram.data(), datagram.size(), 0);
    // Pacing only: the listener takes one datagram per cycle of its own.
    mStop.wait_for(lock, std::chrono::milliseconds(3), [this] { return mStopping; });
  }
}

// Fields a and b give "RoboticsDevice;a;b".
std::string Announcement(const std::vector<std::string>& fields) {
  std::string text = "RoboticsDevice";
  for (const std::string& field : fields) text += ";" + field;
  return text;
}

}  // namespace fake
