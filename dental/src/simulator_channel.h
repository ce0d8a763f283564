// One connection to the simulator and its frames: a 4-byte little-endian length, then
// that many bytes of data.
//
// Threads and locks of OdontaAPI. The library starts no thread: each export runs on the
// caller's thread with a SimulatorChannel of its own, opened and closed within the call,
// so calls on several threads share no connection. Its one lock is the last-error mutex
// (last_error.cpp), held only while the text is copied in or out; zeb's socket registry
// mutex is taken inside ZSocket's constructor and destructor. The two are never held
// together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class ZSocket;

namespace odonta {

constexpr std::uint16_t kSimulatorPort = 50000;
constexpr int kConnectTimeoutMs = 8000;
// Longest reply text; the caller's buffer holds it and a NUL (OD_REPLY_BUFFER_SIZE).
constexpr std::uint32_t kMaxReplyLength = 65535;
// A length with this bit set is refused; the simulator never sends one.
constexpr std::uint32_t kLengthTopBit = 0x80000000u;

constexpr const char* kSaveSnapshotAction = "<Action name=\"saveSnapshot\"/>";
constexpr const char* kLoadSnapshotAction = "<Action name=\"loadSnapshot\"/>";
constexpr const char* kGetLogAction = "<Action name=\"getLog\"/>";

void EncodeFrameLength(std::uint32_t length, unsigned char out[4]);
std::uint32_t DecodeFrameLength(const unsigned char in[4]);

class SimulatorChannel {
 public:
  SimulatorChannel();
  ~SimulatorChannel();
  SimulatorChannel(const SimulatorChannel&) = delete;
  SimulatorChannel& operator=(const SimulatorChannel&) = delete;

  // Connects to the host's simulator port within the connect time-out.
  bool Connect(const char* host);

  // Sends a whole frame; false when a send failed.
  bool SendFrame(const void* data, std::uint32_t length);
  bool SendLength(std::uint32_t length);
  bool SendBytes(const void* data, std::size_t n);

  // Reads the 4 length bytes; false when they do not all arrive.
  bool ReceiveLength(std::uint32_t& length);
  // One read of at most n bytes: the count received, or 0 or less when the stream ended.
  int ReceiveSome(void* buffer, std::size_t n);
  bool ReceiveExactly(void* buffer, std::size_t n);
  // Reads and drops n bytes; answers the number dropped.
  std::uint64_t Drain(std::uint64_t n);

 private:
  std::unique_ptr<ZSocket> socket_;
};

enum class ReplyResult {
  kOk,
  kMissing,  // no whole frame arrived
  kTooLong,  // longer than kMaxReplyLength; its data was dropped
  kRefused,  // the length had its top bit set
};

// Receives a reply frame and copies its text with a NUL into reply; reply is left
// untouched unless the result is kOk.
ReplyResult ReceiveReply(SimulatorChannel& channel, char* reply);

}  // namespace odonta
