// One TCP channel to the robot and its whole-buffer send and receive, shared by the
// device channel and the binary channels.
//
// Threads and locks of TalvexAPI2. The library starts no thread: each export runs on the
// application's thread that calls it, and several threads may call at once, on one
// handle or on several. Discovery (taGetDevices) listens on a socket of its own on the
// caller's thread and takes none of the locks below.
//
// Locks, in the order they are taken:
//   1. a channel's mutex (recursive): its socket, `closed`, and a device channel's
//      buffered mode and slots. Held across a whole exchange with the robot, the blocking
//      send and receive included; a close on another thread ends that wait through
//      WakeChannel, which takes only the wake mutex. An open connects under the mutex of
//      a channel that is not yet in the handle table.
//   2. the channel's wake mutex: wakeHandle, so that a wake-up never shuts down a
//      descriptor that CloseChannel has let go.
// The handle table's mutex is never held together with either: a handle is looked up or
// removed first, then its channel locked. zeb's own locks are leaves inside its calls.
#pragma once

#include <zeb/zsocket.h>
#include <zeb/zthread.h>

#include <mutex>

namespace talvex2 {

struct ChannelHandle {
  ChannelHandle() = default;
  virtual ~ChannelHandle() = default;
  ChannelHandle(const ChannelHandle&) = delete;
  ChannelHandle& operator=(const ChannelHandle&) = delete;

  ZSocket socket{ZSocket::kTCP, true};
  ZMutex mutex;         // recursive; held across each exchange
  bool closed = false;  // set under the mutex when the handle is closed

  // The connected socket's OS handle, kept so that a close on another thread can wake
  // a call blocked on the robot; -1 once the socket is closed.
  std::mutex wakeMutex;
  int wakeHandle = -1;
};

// Holds a channel's mutex for a scope.
class ChannelLock {
 public:
  explicit ChannelLock(ChannelHandle& channel) : mLocker(channel.mutex) {}

 private:
  ZLocker mLocker;
};

// Blocking: a plain connect with the OS's own time limit. Bounded: gives up after a
// second.
enum class ConnectMode { Blocking, Bounded };

// Connect with no delay; true when connected. Caller holds the channel lock.
bool ConnectChannel(ChannelHandle& channel, const char* host, int port, ConnectMode mode = ConnectMode::Blocking);
// Closes the socket (nothing when closed). Caller holds the channel lock.
void CloseChannel(ChannelHandle& channel);
// Ends a call that another thread is blocked in on this channel; needs no channel lock.
void WakeChannel(ChannelHandle& channel);

// The whole block to the peer: the number of bytes sent, 0 when sending failed or
// length is 0 or less.
int SendAll(ChannelHandle& channel, const void* data, int length);
// Reads until length bytes are in or a read gives 0 or less: the number received
// (0 for length 0 or less).
int ReceiveExactly(ChannelHandle& channel, void* buffer, int length);

}  // namespace talvex2
