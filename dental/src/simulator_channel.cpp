/*
 * Carries length-prefixed frames over one blocking TCP socket. Connect comes first; requests then
 * go out through SendFrame, or SendLength followed by SendBytes, and ReceiveReply reads the
 * answer. All sending ends in SendBytes and all receiving in ReceiveSome, which cut sizes to what
 * the socket's int counts can hold.
 */
#include "simulator_channel.h"

#include <zeb/zsocket.h>

#include <climits>
#include <cstring>
#include <vector>

namespace odonta {
namespace {
constexpr std::uint32_t kSmallFrame = 4096;
}  // namespace

void EncodeFrameLength(std::uint32_t length, unsigned char out[4]) {
  // Lowest byte first, whatever the host's byte order: 4097 (0x1001) becomes 01 10 00 00.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(length >> (8 * i));
}

std::uint32_t DecodeFrameLength(const unsigned char in[4]) {
  std::uint32_t length = 0;
  for (int i = 3; i >= 0; --i) length = (length << 8) | in[i];
  return length;
}

SimulatorChannel::SimulatorChannel() : socket_(std::make_unique<ZSocket>(ZSocket::kTCP, true)) {
  // The receive loops take a count of 0 or less as the end of the stream, so a read has to wait
  // for data.
  socket_->SetOption(ZSocket::kNonBlocking, false);
}

// Defined here because unique_ptr needs the complete ZSocket type to delete it.
SimulatorChannel::~SimulatorChannel() = default;

bool SimulatorChannel::Connect(const char* host) {
  return socket_->Connect(ZSocketAddress(host, kSimulatorPort), kConnectTimeoutMs);
}

bool SimulatorChannel::SendBytes(const void* data, std::size_t n) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (n > 0) {
    const int part = n > INT_MAX ? INT_MAX : static_cast<int>(n);
    // A short send counts as a failure; the remainder is not retried.
    if (socket_->SendTo(socket_->GetRemoteAddress(), bytes, part) != part) return false;
    bytes += part;
    n -= static_cast<std::size_t>(part);
  }
  return true;
}

bool SimulatorChannel::SendLength(std::uint32_t length) {
  unsigned char header[4];
  EncodeFrameLength(length, header);
  return SendBytes(header, sizeof header);
}

bool SimulatorChannel::SendFrame(const void* data, std::uint32_t length) {
  // A short frame goes out in one send, so that its data does not wait behind the
  // length for an acknowledgement.
  if (length <= kSmallFrame) {
    unsigned char frame[4 + kSmallFrame];
    EncodeFrameLength(length, frame);
    std::memcpy(frame + 4, data, length);
    return SendBytes(frame, 4 + length);
  }
  // Both parts are sent even when the first fails; the reply tells what happened.
  const bool header = SendLength(length);
  // SendBytes stands to the left of && so that it runs even when header is false.
  return SendBytes(data, length) && header;
}

int SimulatorChannel::ReceiveSome(void* buffer, std::size_t n) {
  const int part = n > INT_MAX ? INT_MAX : static_cast<int>(n);
  return socket_->Receive(buffer, part);
}

bool SimulatorChannel::ReceiveExactly(void* buffer, std::size_t n) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (n > 0) {
    const int got = ReceiveSome(bytes, n);
    if (got <= 0) return false;
    bytes += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool SimulatorChannel::ReceiveLength(std::uint32_t& length) {
  unsigned char header[4];
  if (!ReceiveExactly(header, sizeof header)) return false;
  length = DecodeFrameLength(header);
  return true;
}

std::uint64_t SimulatorChannel::Drain(std::uint64_t n) {
  unsigned char chunk[16 * 1024];
  std::uint64_t dropped = 0;
  while (dropped < n) {
    const std::uint64_t left = n - dropped;
    const int got = ReceiveSome(chunk, left < sizeof chunk ? static_cast<std::size_t>(left) : sizeof chunk);
    if (got <= 0) break;
    dropped += static_cast<std::uint64_t>(got);
  }
  return dropped;
}

ReplyResult ReceiveReply(SimulatorChannel& channel, char* reply) {
  std::uint32_t length = 0;
  if (!channel.ReceiveLength(length)) return ReplyResult::kMissing;
  // Tested before the size limit, as such a length would otherwise send Drain after 2 GiB or more.
  if (length & kLengthTopBit) return ReplyResult::kRefused;
  if (length > kMaxReplyLength) {
    // Read the rest so the simulator finishes its send before the connection closes.
    channel.Drain(length);
    return ReplyResult::kTooLong;
  }
  // The text is collected here first, so a connection that breaks off halfway leaves reply
  // untouched. A length of 0 is valid and yields just the NUL; the longest, 65535, fills 65536
  // bytes.
  std::vector<char> text(length + 1);
  if (!channel.ReceiveExactly(text.data(), length)) return ReplyResult::kMissing;
  text[length] = '\0';
  std::copy(text.begin(), text.end(), reply);
  return ReplyResult::kOk;
}

}  // namespace odonta
