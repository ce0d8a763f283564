// Sockets and IPv4 socket addresses of the zeb portability library.
//
// The library comes in two builds: zeb (TalvexAPI2) and zeb_odonta (OdontaAPI), which
// defines ZEB_ODONTA and has no ZSocket::Bind, ZSocket::WaitReadable and
// ZSocket::ConnectBlocking.
#pragma once

#include <zeb/zdiagnostics.h>
#include <zeb/zthread.h>

#include <cstdint>
#include <set>
#include <string>

struct sockaddr_in;

// One IPv4 address and port.
class ZSocketAddress {
 public:
  // Port not 0: 0.0.0.0 with that port. Port 0: 255.255.255.255 port 0.
  explicit ZSocketAddress(std::uint16_t port = 0);
  // ParseHostAddress(host) with that port.
  ZSocketAddress(const char* host, std::uint16_t port);
  explicit ZSocketAddress(const sockaddr_in& address);
  ZSocketAddress(const ZSocketAddress& other);
  ZSocketAddress& operator=(const ZSocketAddress& other);
  virtual ~ZSocketAddress();

  // Address and port given in host byte order.
  static ZSocketAddress FromIP(std::uint32_t ip, std::uint16_t port);

  // Address and port in host byte order.
  std::uint32_t GetIP() const;
  std::uint16_t GetPort() const;
  // Dotted text without port.
  std::string GetIPString() const;
  // numeric: dotted text; else the host name from the cache. withPort appends ":port".
  std::string ToString(bool withPort, bool numeric) const;
  // LookupHostName of the address.
  std::string GetHostName() const;

  const sockaddr_in& GetSockAddr() const { return *mImplementation; }

  bool operator==(const ZSocketAddress& other) const;

 private:
  sockaddr_in* mImplementation;
};

// Host text to an IPv4 address in host order: dotted text (four octets 0 to 255),
// "localhost", "(broadcast)", "(any)", else a name resolved by the resolver.
// Anything unparsable or unresolvable gives 255.255.255.255.
std::uint32_t ParseHostAddress(const char* text);
// Resolves a host name to its first IPv4 address (host order).
bool ResolveHostName(const char* name, std::uint32_t& outAddress);
// Cached host name of an address (host order). An address not yet cached answers its
// dotted text and starts a background reverse lookup that fills the cache.
std::string LookupHostName(std::uint32_t address);
// Reverse lookup of an address (host order) under the lookup mutex; the name is cut at
// length - 1 characters and NUL-terminated. True when the address has a name.
bool ReverseLookup(std::uint32_t address, char* buffer, int length);

// Reference-counted start-up of the socket layer; never torn down.
void StartupWinsock();
void ReleaseWinsock();
int GetWinsockUserCount();

// Background reverse lookup filling the host-name cache; frees itself when done.
class ZAsyncNameLookup : public ZThread {
 public:
  // Starts the lookup unless the last octet is 255; a lookup not started is freed
  // by LookupHostName.
  explicit ZAsyncNameLookup(std::uint32_t address);
  void Run() override;
  bool WasStarted() const { return mStarted; }

 private:
  std::uint32_t mAddress;
  bool mStarted;
};

struct SocketState;

// One TCP or UDP socket. Winsock-style semantics over POSIX sockets; the last error
// is kept per thread (GetLastSocketError, GetSocketErrorName).
class ZSocket {
 public:
  enum Type { kTCP = 0, kUDP = 1 };
  // Option codes for SetOption and GetOption; 4 and 5 are not used.
  enum Option {
    kKeepAlive = 0,
    kLinger = 1,
    kBroadcast = 2,
    kReuseAddress = 3,
    kNoDelay = 6,
    kNonBlocking = 7,
  };

  // Opens the socket and registers it. The flag is stored and has no effect.
  ZSocket(int type, bool flag = true);
  virtual ~ZSocket();
  ZSocket(const ZSocket&) = delete;
  ZSocket& operator=(const ZSocket&) = delete;

  // Creates the OS socket of the type (reuse address on); true when open.
  bool Open();
  // Shuts down and closes; resets the state. Nothing when closed.
  void Close();

  bool IsOpen() const { return mSocket != -1; }
  bool IsConnected() const { return mConnected; }
  int GetType() const { return mType; }
  int GetHandle() const { return mSocket; }
  bool GetFlag() const { return mFlag; }

  // Local or peer address while open; ZSocketAddress(0) (255.255.255.255:0) when closed.
  ZSocketAddress GetLocalAddress() const;
  ZSocketAddress GetRemoteAddress() const;

  // Connects (opening when closed). timeoutMs > 0 bounds the attempt; otherwise the
  // OS's own connect time applies. True when connected.
  bool Connect(const ZSocketAddress& address, int timeoutMs);
#ifndef ZEB_ODONTA
  // Plain blocking connect; the time-out is not used. Prints a diagnostic on failure.
  bool ConnectBlocking(const ZSocketAddress& address, int timeoutMs);
  // Binds to the address's IP and a port from [port, port + max(tries, range)),
  // skipping ports held by registered sockets of the same type; random order when
  // range > tries. At most max(tries, 1) attempts. False for an empty range or one
  // passing 65535.
  bool Bind(const ZSocketAddress& address, int tries, int range);
  // True when the socket is readable within timeoutMs (negative: no limit).
  bool WaitReadable(int timeoutMs);
#endif

  // One read of up to n bytes: the count, 0 (end of data on a non-blocking socket, or
  // a UDP datagram from another sender than the connected peer), -1 on error.
  int Receive(void* buffer, int n);
  // Sends all n bytes; n, or the result (0 or -1) of the call that stopped short.
  // Never raises SIGPIPE.
  int SendTo(const ZSocketAddress& address, const void* data, int n);

  bool SetOption(int code, bool value);
  bool GetOption(int code, bool& value);

 private:
  bool ReadyToConnect();
  void PrintConnectDiagnostic(const ZSocketAddress& address, int timeoutMs, int overruns);

  int mType;
  int mSocket;
  bool mConnected;
  bool mFlag;
  SocketState* mState;
#ifndef ZEB_ODONTA
  friend void CollectUsedPorts(std::set<std::uint16_t>& ports, int type);
  bool mBoundByBind = false;
#endif
};

// Registry of all live sockets.
void RegisterSocket(ZSocket* socket);
void UnregisterSocket(ZSocket* socket);
int RegisteredSocketCount();
#ifndef ZEB_ODONTA
// Local ports of registered sockets of the type; a socket never bound through
// ZSocket::Bind, or closed, contributes port 0.
void CollectUsedPorts(std::set<std::uint16_t>& ports, int type);
#endif
// Name of the calling thread's last socket error.
const char* GetLastSocketErrorName();
