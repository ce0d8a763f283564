// The scope, bubble-sheet and voxel-grid channels: a channel handle per open channel
// and the exchange of one binary request and reply under the handle's mutex.
#pragma once

#include "Channel.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>

namespace talvex2 {

inline constexpr int kScopePort = 4321;
inline constexpr int kBubbleSheetPort = 5432;
inline constexpr int kGrid3DPort = 6543;

inline constexpr std::uint32_t kChannelMagic = 0xDACD4368u;
inline constexpr std::size_t kChannelHeaderSize = 16;

enum class ChannelKind { Scope, BubbleSheet, Grid3D };

struct BinaryChannel : ChannelHandle {
  explicit BinaryChannel(ChannelKind channelKind) : kind(channelKind) {}
  const ChannelKind kind;
};

// The four big-endian words in front of every request and reply.
struct ChannelHeader {
  std::uint32_t magic = kChannelMagic;
  std::uint32_t command = 0;
  std::uint32_t length = 0;
  std::uint32_t value = 0;
};

void EncodeChannelHeader(const ChannelHeader& header, unsigned char* out);
ChannelHeader DecodeChannelHeader(const unsigned char* in);

// Opens a channel of the kind to host on the kind's port: the new handle, or -1.
int OpenBinaryChannel(ChannelKind kind, const char* host);
// 0, or -1 for a handle that is not an open scope, bubble-sheet or voxel-grid channel.
int CloseBinaryChannel(long handle);

// A piece of a request payload.
struct Block {
  const void* data;
  std::size_t size;
};

// One request and its reply on a channel of one kind. The constructor looks the handle
// up and holds its mutex until the exchange is destroyed. A reply that leaves the
// stream out of step (short header or payload, wrong magic, a length too long to skip)
// closes the connection; later calls on the handle then fail.
class ChannelExchange {
 public:
  ChannelExchange(long handle, ChannelKind kind);

  // False when the handle was refused; nothing else may be called then.
  bool Valid() const { return mLock.has_value(); }

  // Sends the header (command, payload length word, value word) and the blocks,
  // joined into one send or one send per piece. lengthWord is what the header
  // announces, which need not be the blocks' total.
  bool Send(std::uint32_t command, std::uint32_t lengthWord, std::uint32_t value, std::initializer_list<Block> blocks,
            bool joined = true);
  bool Send(std::uint32_t command, std::initializer_list<Block> blocks = {}, std::uint32_t value = 0);

  // Reads the reply header; false unless it has the magic and the command sent. A
  // reply for another command is skipped whole.
  bool ReceiveHeader();
  const ChannelHeader& Reply() const { return mReply; }
  // Payload bytes not read yet.
  std::uint32_t Remaining() const { return mRemaining; }

  // Reads size bytes of the payload (at most Remaining()).
  bool ReadPayload(void* buffer, std::size_t size);
  // Reads size bytes that follow, whether the length word announced them or not; those
  // it announced count as read.
  bool ReadFollowing(void* buffer, std::size_t size);
  // Reads and drops the rest of the payload.
  bool SkipPayload();

  // Send, ReceiveHeader and SkipPayload in one: the whole exchange of a command whose
  // reply carries nothing the caller needs.
  bool Run(std::uint32_t command, std::initializer_list<Block> blocks = {}, std::uint32_t value = 0);

 private:
  void Break();

  std::shared_ptr<BinaryChannel> mChannel;
  std::optional<ChannelLock> mLock;
  std::uint32_t mCommand = 0;
  ChannelHeader mReply;
  std::uint32_t mRemaining = 0;
};

}  // namespace talvex2
