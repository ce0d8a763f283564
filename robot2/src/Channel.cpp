/*
 * Connects, closes and wakes a channel's socket, and moves whole blocks of bytes through it.
 * ConnectChannel publishes the OS handle under the wake mutex, WakeChannel shuts the connection
 * down through that copy, and CloseChannel withdraws it in the same locked step as the close.
 */
#include "Channel.h"

#include <sys/socket.h>

namespace talvex2 {

bool ConnectChannel(ChannelHandle& channel, const char* host, int port, ConnectMode mode) {
  channel.socket.SetOption(ZSocket::kNonBlocking, false);
  channel.socket.SetOption(ZSocket::kNoDelay, true);
  ZSocketAddress address(host, static_cast<std::uint16_t>(port));
  bool connected = mode == ConnectMode::Blocking ? channel.socket.ConnectBlocking(address, 1000)
                                                 : channel.socket.Connect(address, 1000);
  if (!connected) return false;
  // Taken only after the connect, so a slow connect never makes WakeChannel wait.
  std::lock_guard lock(channel.wakeMutex);
  channel.wakeHandle = channel.socket.GetHandle();
  return true;
}

void CloseChannel(ChannelHandle& channel) {
  std::lock_guard lock(channel.wakeMutex);
  channel.wakeHandle = -1;
  channel.socket.Close();
}

void WakeChannel(ChannelHandle& channel) {
  // Only a shutdown: the handle stays valid until CloseChannel, which takes the same
  // mutex, so it cannot belong to another socket by now.
  std::lock_guard lock(channel.wakeMutex);
  if (channel.wakeHandle >= 0) shutdown(channel.wakeHandle, SHUT_RDWR);
}

int SendAll(ChannelHandle& channel, const void* data, int length) {
  if (length <= 0) return 0;
  int sent = channel.socket.SendTo(channel.socket.GetRemoteAddress(), data, length);
  return sent > 0 ? sent : 0;
}

int ReceiveExactly(ChannelHandle& channel, void* buffer, int length) {
  if (length <= 0) return 0;
  auto* bytes = static_cast<char*>(buffer);
  int received = 0;
  while (received < length) {
    // A stream read may bring only part of the block: for length 8, reads of 3 and 5 bytes move
    // received from 0 to 3 to 8.
    int n = channel.socket.Receive(bytes + received, length - received);
    if (n <= 0) break;
    received += n;
  }
  return received;
}

}  // namespace talvex2
