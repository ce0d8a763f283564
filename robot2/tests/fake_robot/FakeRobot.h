// A stand-in for the robot's command service: a TCP server on its own loopback address
// that records every request frame byte for byte and answers from a script.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fake {

struct RecordedRequest {
  std::uint32_t length = 0;  // first header word
  std::uint32_t second = 0;  // second header word
  std::string text;          // what followed the header
  std::string raw;           // header and text exactly as received
};

// How a request frame is cut from the stream: a fixed header, then as many bytes as
// payloadLength reads from it. The default is the device port's text frame.
struct FrameFormat {
  std::size_t headerSize = 8;
  std::function<std::uint32_t(const char* header)> payloadLength;
};
FrameFormat TextFrameFormat();

class FakeRobot {
 public:
  static constexpr std::uint16_t kDevicePort = 7654;
  static constexpr std::chrono::milliseconds kWait{10000};

  // Listens on ip:port at once; Listening() tells whether that worked.
  explicit FakeRobot(std::string ip, std::uint16_t port = kDevicePort, FrameFormat format = TextFrameFormat());
  ~FakeRobot();
  FakeRobot(const FakeRobot&) = delete;
  FakeRobot& operator=(const FakeRobot&) = delete;

  bool Listening() const { return mListenFd >= 0; }
  const std::string& Ip() const { return mIp; }

  // Script, one step per request in order; with no step left the default reply is sent.
  void Reply(std::string text);                // a well-formed reply frame
  void ReplyBytes(std::string bytes);          // these bytes exactly
  void ReplyBytesAndClose(std::string bytes);  // these bytes, then close the connection
  void StallThenReply(std::string text);       // hold the reply until Release()
  void CloseWithoutReply();
  // Bytes computed from the request (for replies that echo parts of it).
  void Respond(std::function<std::string(const RecordedRequest&)> reply);
  void SetDefaultReply(std::string text);
  // Default reply computed from the request, in place of the default text.
  void SetDefaultResponder(std::function<std::string(const RecordedRequest&)> reply);
  void Release();

  bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout = kWait) const;
  bool WaitForStall(std::chrono::milliseconds timeout = kWait) const;
  bool WaitForConnections(std::size_t count, std::chrono::milliseconds timeout = kWait) const;
  bool WaitForClosed(std::size_t count, std::chrono::milliseconds timeout = kWait) const;

  std::vector<RecordedRequest> Requests() const;
  std::string ReceivedBytes() const;
  std::size_t Connections() const;

 private:
  enum class StepKind { Text, Bytes, BytesThenClose, StallText, Close, Computed };
  struct Step {
    StepKind kind;
    std::string data;
    std::function<std::string(const RecordedRequest&)> compute;
  };

  void AddStep(StepKind kind, std::string data);
  void AcceptLoop();
  void Serve(int fd);
  bool ReadAll(int fd, char* buffer, std::size_t length);
  bool WriteAll(int fd, const std::string& bytes);

  std::string mIp;
  FrameFormat mFormat;
  int mListenFd = -1;
  int mWakePipe[2] = {-1, -1};

  mutable std::mutex mMutex;
  mutable std::condition_variable mChanged;
  std::deque<Step> mScript;
  std::string mDefaultReply = "0 ";
  std::function<std::string(const RecordedRequest&)> mDefaultResponder;
  std::vector<RecordedRequest> mRequests;
  std::string mReceived;
  std::vector<int> mOpenFds;
  std::size_t mConnections = 0;
  std::size_t mClosed = 0;
  std::size_t mReleases = 0;
  bool mStalled = false;
  bool mStopping = false;

  std::vector<std::thread> mServers;
  std::thread mAcceptor;
};

}  // namespace fake
