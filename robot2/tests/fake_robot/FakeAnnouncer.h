// A stand-in for a robot's announcements: sends its datagrams, one after the other and
// over again, from its own loopback address to the discovery port until destroyed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fake {

class FakeAnnouncer {
 public:
  static constexpr std::uint16_t kDiscoveryPort = 9300;

  FakeAnnouncer(std::string ip, std::vector<std::string> datagrams, std::string target = "127.0.0.1",
                std::uint16_t port = kDiscoveryPort);
  ~FakeAnnouncer();
  FakeAnnouncer(const FakeAnnouncer&) = delete;
  FakeAnnouncer& operator=(const FakeAnnouncer&) = delete;

  // False when the socket could not be bound to the address.
  bool Ready() const { return mFd >= 0; }

 private:
  void Run();

  std::vector<std::string> mDatagrams;
  int mFd = -1;
  std::mutex mMutex;
  std::condition_variable mStop;
  bool mStopping = false;
  std::thread mSender;
};

// The text of an announcement: "RoboticsDevice" and the fields, joined by ';'.
std::string Announcement(const std::vector<std::string>& fields);

}  // namespace fake
