/*
 * Opens and closes the three binary channels and runs one request and reply at a time on them. A
 * ChannelExchange looks up the handle and holds its mutex, then expects Send, ReceiveHeader and
 * the payload reads in that order, while mRemaining tracks announced bytes not yet read. Replies
 * follow each other on a plain byte stream, so a failure that may leave it mid-packet goes through
 * Break. That closes the connection but leaves the handle in the table until CloseBinaryChannel
 * removes it.
 */
#include "BinaryChannel.h"

#include "ByteOrder.h"
#include "HandleTable.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace talvex2 {

namespace {

// A surplus payload up to this size is read and dropped to keep the stream in step;
// a longer one closes the connection.
constexpr std::uint32_t kMaxSkippedPayload = 1u << 20;

int PortOf(ChannelKind kind) {
  switch (kind) {
    case ChannelKind::Scope: return kScopePort;
    case ChannelKind::BubbleSheet: return kBubbleSheetPort;
    case ChannelKind::Grid3D: return kGrid3DPort;
  }
  return 0;
}

}  // namespace

void EncodeChannelHeader(const ChannelHeader& header, unsigned char* out) {
  PutBigEndian32(out, header.magic);
  PutBigEndian32(out + 4, header.command);
  PutBigEndian32(out + 8, header.length);
  PutBigEndian32(out + 12, header.value);
}

ChannelHeader DecodeChannelHeader(const unsigned char* in) {
  return {GetBigEndian32(in), GetBigEndian32(in + 4), GetBigEndian32(in + 8), GetBigEndian32(in + 12)};
}

int OpenBinaryChannel(ChannelKind kind, const char* host) {
  if (host == nullptr) return -1;
  auto channel = std::make_shared<BinaryChannel>(kind);
  {
    // The channel enters the handle table only after connecting, so no other thread can be waiting
    // for this mutex. A failed connect uses up no handle.
    ChannelLock lock(*channel);
    // The scope connects without a time limit, the other two within a second.
    ConnectMode mode = kind == ChannelKind::Scope ? ConnectMode::Blocking : ConnectMode::Bounded;
    if (!ConnectChannel(*channel, host, PortOf(kind), mode)) return -1;
  }
  return Handles().Add(channel);
}

int CloseBinaryChannel(long handle) {
  auto channel = Handles().RemoveAs<BinaryChannel>(handle);
  if (!channel) return -1;
  // Must precede the lock: a running exchange keeps the mutex for its whole life, including while
  // it waits for a reply.
  WakeChannel(*channel);
  ChannelLock lock(*channel);
  // Tells a thread that found the channel before its removal, and is still waiting for the mutex,
  // to give up.
  channel->closed = true;
  CloseChannel(*channel);
  return 0;
}

ChannelExchange::ChannelExchange(long handle, ChannelKind kind) {
  auto channel = Handles().FindAs<BinaryChannel>(handle);
  if (!channel || channel->kind != kind) return;
  mLock.emplace(*channel);
  // Checked only under the lock, since the channel can be closed between the lookup and getting
  // the mutex.
  if (channel->closed) {
    mLock.reset();
    return;
  }
  mChannel = std::move(channel);
}

void ChannelExchange::Break() {
  CloseChannel(*mChannel);
  // With nothing left to read, a later SkipPayload returns at once instead of reading from the
  // closed connection.
  mRemaining = 0;
}

bool ChannelExchange::Send(std::uint32_t command, std::uint32_t lengthWord, std::uint32_t value,
                           std::initializer_list<Block> blocks, bool joined) {
  mCommand = command;
  unsigned char header[kChannelHeaderSize];
  EncodeChannelHeader({kChannelMagic, command, lengthWord, value}, header);

  std::size_t total = sizeof header;
  for (const Block& block : blocks) total += block.size;
  // Refused before any byte goes out, so the stream stays in step; it also keeps the int casts
  // below in range.
  if (total > INT_MAX) return false;

  auto sendBlock = [this](const void* data, std::size_t size) {
    int length = static_cast<int>(size);
    return size == 0 || SendAll(*mChannel, data, length) == length;
  };

  bool sent = true;
  if (joined) {
    std::vector<unsigned char> request(header, header + sizeof header);
    request.reserve(total);
    for (const Block& block : blocks) {
      const auto* bytes = static_cast<const unsigned char*>(block.data);
      request.insert(request.end(), bytes, bytes + block.size);
    }
    sent = sendBlock(request.data(), request.size());
  } else {
    sent = sendBlock(header, sizeof header);
    for (const Block& block : blocks) sent = sent && sendBlock(block.data, block.size);
  }
  if (!sent) {
    // Part of a request may have gone out: the stream cannot be trusted any more.
    Break();
    return false;
  }
  return true;
}

bool ChannelExchange::Send(std::uint32_t command, std::initializer_list<Block> blocks, std::uint32_t value) {
  std::size_t total = 0;
  for (const Block& block : blocks) total += block.size;
  // The total becomes the 32-bit length word, which would otherwise be cut short.
  if (total > UINT32_MAX) return false;
  return Send(command, static_cast<std::uint32_t>(total), value, blocks, true);
}

bool ChannelExchange::ReceiveHeader() {
  unsigned char header[kChannelHeaderSize];
  if (ReceiveExactly(*mChannel, header, static_cast<int>(sizeof header)) != static_cast<int>(sizeof header)) {
    Break();
    return false;
  }
  mReply = DecodeChannelHeader(header);
  mRemaining = mReply.length;
  // No reply this library takes is anywhere near the limit of what it can skip.
  if (mReply.magic != kChannelMagic || mReply.length > kMaxSkippedPayload) {
    Break();
    return false;
  }
  // The header itself was sound, so dropping its payload puts the next exchange at a header again;
  // the connection stays open though this one fails.
  if (mReply.command != mCommand) {
    SkipPayload();
    return false;
  }
  return true;
}

bool ChannelExchange::ReadPayload(void* buffer, std::size_t size) {
  // Reading beyond the announced length would take bytes of the next reply.
  if (size > mRemaining) {
    Break();
    return false;
  }
  if (size == 0) return true;
  int length = static_cast<int>(size);
  if (ReceiveExactly(*mChannel, buffer, length) != length) {
    Break();
    return false;
  }
  mRemaining -= static_cast<std::uint32_t>(size);
  return true;
}

bool ChannelExchange::ReadFollowing(void* buffer, std::size_t size) {
  int length = static_cast<int>(size);
  if (ReceiveExactly(*mChannel, buffer, length) != length) {
    Break();
    return false;
  }
  // Capped so the unsigned count cannot wrap: with 8 bytes announced and 12 read, it drops to 0.
  mRemaining -= static_cast<std::uint32_t>(std::min<std::size_t>(size, mRemaining));
  return true;
}

bool ChannelExchange::SkipPayload() {
  if (mRemaining == 0) return true;
  if (mRemaining > kMaxSkippedPayload) {
    Break();
    return false;
  }
  unsigned char scratch[4096];
  while (mRemaining > 0) {
    // ReadPayload lowers mRemaining, which ends the loop: 10000 bytes go in chunks of 4096, 4096
    // and 1808.
    std::size_t chunk = mRemaining < sizeof scratch ? mRemaining : sizeof scratch;
    if (!ReadPayload(scratch, chunk)) return false;
  }
  return true;
}

bool ChannelExchange::Run(std::uint32_t command, std::initializer_list<Block> blocks, std::uint32_t value) {
  return Send(command, blocks, value) && ReceiveHeader() && SkipPayload();
}

}  // namespace talvex2
