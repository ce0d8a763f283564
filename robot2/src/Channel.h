// One TCP channel to the robot and its whole-buffer send and receive, shared by the
// device channel and the binary channels.
#pragma once

#include <zeb/zsocket.h>
#include <zeb/zthread.h>

#include <mutex>

namespace talvex2 {

// Lock order: a channel's mutex, then its wake mutex; the handle table's mutex is
// never held together with either.
struct ChannelHandle {
    ChannelHandle() = default;
    virtual ~ChannelHandle() = default;
    ChannelHandle(const ChannelHandle&) = delete;
    ChannelHandle& operator=(const ChannelHandle&) = delete;

    ZSocket socket{ZSocket::kTCP, true};
    ZMutex mutex; // recursive; held across each exchange
    bool closed = false; // set under the mutex when the handle is closed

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

} // namespace talvex2
