// A scripted stand-in for the dental simulator: a TCP server on one loopback address
// that records what the client sends and answers what the test tells it to.
//
// It has its own frame code (4-byte little-endian length, then the data) so that a
// fault in the library's framing cannot hide itself.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dental_test {

constexpr std::uint16_t kFakeSimulatorPort = 50000;

// The frame codec of the fake, written from the wire table.
std::string EncodeFrame(const std::string& data);
std::string EncodeLength(std::uint32_t length);
std::uint32_t DecodeLength(const unsigned char bytes[4]);

// One step the fake takes on a connection.
struct Step {
  enum class Kind {
    kReadFrame,      // read one frame (length, then data) and record it
    kSend,           // send raw bytes
    kSendGenerated,  // send a frame of `length` pattern bytes without holding it
    kStall,          // wait until Release() or until the client closes
    kClose,          // close the connection now
  };
  Kind kind;
  std::string bytes;
  std::uint64_t length = 0;
  std::uint32_t seed = 0;
};

Step ReadFrame();
Step SendFrame(const std::string& data);
Step SendRaw(const std::string& bytes);
Step SendGeneratedFrame(std::uint32_t length, std::uint32_t seed);
Step Stall();
Step CloseNow();

// The byte that SendGeneratedFrame puts at `offset` for `seed`.
unsigned char PatternByte(std::uint32_t seed, std::uint64_t offset);
// `length` pattern bytes starting at offset 0.
std::string PatternBytes(std::uint32_t seed, std::size_t length);

// What happened on one connection.
struct Session {
  std::string received;             // every byte the client sent, in order
  std::vector<std::string> frames;  // the frames read by kReadFrame steps
  std::uint64_t frameBytes = 0;     // data bytes of those frames (kept even when not recorded)
  bool scriptDone = false;          // every step ran to its end
  bool clientClosed = false;        // the client closed (seen after the script)
  std::uint64_t sent = 0;           // bytes sent to the client
};

class FakeSimulator {
 public:
  // Listens on ip:port; throws std::runtime_error when it cannot.
  explicit FakeSimulator(const std::string& ip, std::uint16_t port = kFakeSimulatorPort);
  ~FakeSimulator();
  FakeSimulator(const FakeSimulator&) = delete;
  FakeSimulator& operator=(const FakeSimulator&) = delete;

  // Scripts the next connection; connections without a script read one frame and
  // answer the frame "ok".
  void Script(std::vector<Step> steps);

  // Do not keep frame data (for large transfers); only counts are kept.
  void SetRecordFrames(bool record);

  // Ends every stall.
  void Release();

  // Waits until `count` connections have ended (script done and client gone, or error).
  bool WaitSessions(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20));

  std::vector<Session> Sessions();
  std::size_t ConnectionCount();
  const std::string& Ip() const { return ip_; }

 private:
  void Serve();
  void RunSession(int fd, Session& session, const std::vector<Step>& steps);
  bool ReadExactly(int fd, Session& session, char* buffer, std::size_t n);
  bool SendAll(int fd, Session& session, const char* data, std::size_t n);

  std::string ip_;
  int listenFd_ = -1;
  int wakeFds_[2] = {-1, -1};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<Step>> scripts_;
  std::vector<Session> sessions_;
  std::size_t connections_ = 0;
  bool released_ = false;
  bool stopping_ = false;
  bool recordFrames_ = true;
};

}  // namespace dental_test
