#include "DeviceChannel.h"

#include "ByteOrder.h"
#include "HandleTable.h"
#include "TextCommand.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace talvex2 {

namespace {

constexpr std::size_t kTextFrameHeaderSize = 8;
// An oversized reply up to this length is read and thrown away to keep the stream in
// step; a longer one closes the connection.
constexpr std::uint32_t kMaxDiscardedReply = 1u << 20;

bool DiscardReplyText(ChannelHandle& channel, std::uint32_t length) {
  if (length > kMaxDiscardedReply) return false;
  char scratch[2048];
  while (length > 0) {
    int chunk = static_cast<int>(length < sizeof scratch ? length : sizeof scratch);
    if (ReceiveExactly(channel, scratch, chunk) != chunk) return false;
    length -= static_cast<std::uint32_t>(chunk);
  }
  return true;
}

}  // namespace

int OpenDevice(const char* host) {
  if (host == nullptr) return -1;
  auto device = std::make_shared<DeviceHandle>();
  {
    ChannelLock lock(*device);
    if (!ConnectChannel(*device, host, kDevicePort)) return -1;
    device->buffered = 0;
  }
  return Handles().Add(device);
}

int CloseDevice(long handle) {
  auto device = Handles().RemoveAs<DeviceHandle>(handle);
  if (!device) return -1;
  // New calls are refused from here on. A call that another thread is blocked in is
  // woken and fails; the object is freed when the last such call lets go of it.
  WakeChannel(*device);
  ChannelLock lock(*device);
  device->closed = true;
  CloseChannel(*device);
  return 0;
}

int ExchangeTextCommand(const std::string& command, DeviceHandle& device, std::string& reply) {
  ChannelLock lock(device);
  if (device.buffered) return 1;
  if (command.size() > kMaxCommandText) return -1;

  unsigned char block[kTextFrameHeaderSize + kMaxCommandText + 1];
  PutBigEndian32(block, static_cast<std::uint32_t>(command.size()));
  PutBigEndian32(block + 4, 0);
  std::memcpy(block + kTextFrameHeaderSize, command.data(), command.size());
  int frameLength = static_cast<int>(kTextFrameHeaderSize + command.size());
  if (SendAll(device, block, frameLength) != frameLength) {
    // Part of a frame may have gone out: the stream cannot be trusted any more.
    CloseChannel(device);
    return -1;
  }

  unsigned char header[kTextFrameHeaderSize];
  if (ReceiveExactly(device, header, static_cast<int>(sizeof header)) != static_cast<int>(sizeof header)) {
    CloseChannel(device);
    return -1;
  }
  std::uint32_t length = GetBigEndian32(header);
  if (length == 0) return -1;
  if (length > kMaxReplyText) {
    if (!DiscardReplyText(device, length)) CloseChannel(device);
    return -1;
  }
  char text[kMaxReplyText + 1];
  if (ReceiveExactly(device, text, static_cast<int>(length)) != static_cast<int>(length)) {
    CloseChannel(device);
    return -1;
  }
  reply.assign(text, length);
  return 0;
}

int StoreBufferedCommand(DeviceHandle& device, const std::string& text, double* out, int count) {
  ChannelLock lock(device);
  if (text.empty() || text.size() >= kSlotTextSize) return -1;
  for (CommandSlot& slot : device.slots) {
    if (slot.text[0] != '\0') continue;
    std::memcpy(slot.text, text.data(), text.size());
    slot.text[text.size()] = '\0';
    slot.out = out;
    slot.count = count;
    return 1;
  }
  return -1;
}

int BeginBuffer(long handle) {
  return WithOpenDevice(handle, [](DeviceHandle& device) {
    device.buffered = 1;
    for (CommandSlot& slot : device.slots) slot.text[0] = '\0';
    return 0;
  });
}

int EndBuffer(long handle) {
  return WithOpenDevice(handle, [](DeviceHandle& device) {
    device.buffered = 0;

    std::string request;
    std::vector<const CommandSlot*> sent;
    for (const CommandSlot& slot : device.slots) {
      if (slot.text[0] == '\0') continue;
      request.append(slot.text);
      request.push_back(';');
      sent.push_back(&slot);
    }
    if (request.size() > kMaxCommandText) return -1;

    std::string reply;
    if (ExchangeTextCommand(request, device, reply) != 0) return -1;

    ReadBatchReply(reply, sent);
    return 0;
  });
}

void ReadBatchReply(std::string_view reply, const std::vector<const CommandSlot*>& sent) {
  // The stored pointers are never advanced, so a batch sent again writes the same
  // places again.
  ReplyTokenizer tokenizer(reply);
  for (const CommandSlot* slot : sent) {
    if (tokenizer.AtEnd()) break;
    ReadResultCode(tokenizer);
    ReadValues(tokenizer, slot->out, slot->count);
    tokenizer.MovePastSemicolon();
  }
}

}  // namespace talvex2
