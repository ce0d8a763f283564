// Small socket wrapper; the library uses it for the discovery datagrams.
#pragma once

#include <netinet/in.h>

class IPsock {
 public:
  enum Type { kRaw = 0, kUdp = 1, kTcp = 2 };
  enum State { kNone = 0, kCreated = 1, kReceived = 2, kBound = 3, kConnected = 6, kClosed = 7 };

  explicit IPsock(int type);
  virtual ~IPsock();
  IPsock(const IPsock&) = delete;
  IPsock& operator=(const IPsock&) = delete;

  // 0 keep-alive, 1 receive buffer, 2 send buffer, 3 non-blocking, 4 broadcast,
  // 5 address reuse, 6 no delay; anything else (or no socket) does nothing and gives 0.
  int SetOption(int index, int value);
  int BindAny(int port);
  int Bind();
  // One datagram (UDP, bound or received state) or stream bytes (TCP, connected);
  // -1 in any other case.
  int Receive(void* buffer, int length);
  void Close();

  int GetSocket() const { return socket_; }
  int GetState() const { return state_; }
  const sockaddr_in& GetPeerAddress() const { return peerAddress_; }

 private:
  int type_;
  int state_;
  int socket_;
  sockaddr_in localAddress_;
  sockaddr_in peerAddress_;
};
