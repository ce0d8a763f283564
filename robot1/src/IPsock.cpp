/*
 * Wraps one IPv4 socket and records its progress in state_, which decides whether Receive and
 * Close act. For datagrams the path is construction, BindAny, then Receive, which also stores the
 * sender for GetPeerAddress. Results of the system calls are passed back unchanged, so callers
 * must check for -1.
 */
#include "IPsock.h"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

IPsock::IPsock(int type) : type_(type), state_(kNone), socket_(-1) {
  std::memset(&localAddress_, 0, sizeof localAddress_);
  std::memset(&peerAddress_, 0, sizeof peerAddress_);
  int kind = -1;
  switch (type) {
    case kRaw: kind = SOCK_RAW; break;
    case kUdp: kind = SOCK_DGRAM; break;
    case kTcp: kind = SOCK_STREAM; break;
    default: break;
  }
  // An unknown type leaves socket_ at -1 and the state at kNone, which SetOption and the
  // destructor both check for.
  if (kind < 0) {
    return;
  }
  socket_ = socket(AF_INET, kind | SOCK_CLOEXEC, kind == SOCK_RAW ? IPPROTO_RAW : 0);
  if (socket_ >= 0) {
    state_ = kCreated;
    // Address reuse has to be set before bind to affect it, hence here in the constructor.
    SetOption(5, 1);
  }
}

IPsock::~IPsock() {
  if (socket_ >= 0) {
    close(socket_);
  }
}

int IPsock::SetOption(int index, int value) {
  if (socket_ < 0) {
    return 0;
  }
  int level = SOL_SOCKET;
  int option = 0;
  switch (index) {
    case 0: option = SO_KEEPALIVE; break;
    case 1: option = SO_RCVBUF; break;
    case 2: option = SO_SNDBUF; break;
    case 3: {
      // F_SETFL replaces all the status flags, so the present ones are read first and only
      // O_NONBLOCK is changed.
      const int flags = fcntl(socket_, F_GETFL, 0);
      return fcntl(socket_, F_SETFL, value != 0 ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
    }
    case 4: option = SO_BROADCAST; break;
    case 5: option = SO_REUSEADDR; break;
    case 6:
      level = IPPROTO_TCP;
      option = TCP_NODELAY;
      break;
    default: return 0;
  }
  return setsockopt(socket_, level, option, &value, sizeof value);
}

int IPsock::BindAny(int port) {
  localAddress_.sin_family = AF_INET;
  localAddress_.sin_addr.s_addr = htonl(INADDR_ANY);
  localAddress_.sin_port = htons(static_cast<uint16_t>(port));
  return Bind();
}

int IPsock::Bind() {
  const int result = bind(socket_, reinterpret_cast<const sockaddr*>(&localAddress_), sizeof localAddress_);
  if (result == 0) {
    state_ = kBound;
  }
  return result;
}

int IPsock::Receive(void* buffer, int length) {
  if (type_ == kUdp && (state_ == kBound || state_ == kReceived)) {
    socklen_t size = sizeof peerAddress_;
    const ssize_t count = recvfrom(socket_, buffer, static_cast<size_t>(length & 0xFFFF), 0,
                                   reinterpret_cast<sockaddr*>(&peerAddress_), &size);
    // Set even when recvfrom fails; the check above accepts kReceived as well as kBound, so the
    // next call can still receive.
    state_ = kReceived;
    return static_cast<int>(count);
  }
  if (type_ == kTcp && state_ == kConnected) {
    return static_cast<int>(recv(socket_, buffer, static_cast<size_t>(length), 0));
  }
  return -1;
}

void IPsock::Close() {
  if (state_ == kConnected) {
    close(socket_);
    // Keeps the destructor from closing the same descriptor number again, which may by then belong
    // to another file.
    socket_ = -1;
    state_ = kClosed;
  }
}
