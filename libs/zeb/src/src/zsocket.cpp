// Sockets, socket addresses and the registry of live sockets of the zeb portability
// library; the name lookup is in znamelookup.cpp.
#include "zsockaddr.h"

#include <zeb/zsocket.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <typeinfo>
#include <unistd.h>
#include <vector>

// What a ZSocket remembers beside its descriptor: the peer set by connecting or by an unconnected
// UDP receive, the local address set by Bind, and the option values last applied. Addresses are in
// network order. The fields have no initializers, so Reset must run before they are read.
struct SocketState {
  sockaddr_in mPeer;
  sockaddr_in mLocal;
  bool mNonBlocking;
  bool mKeepAlive;

  void Reset() {
    std::memset(&mPeer, 0, sizeof mPeer);
    std::memset(&mLocal, 0, sizeof mLocal);
    mPeer.sin_family = AF_INET;
    mLocal.sin_family = AF_INET;
    mNonBlocking = false;
    mKeepAlive = false;
  }
};

namespace {

using zeb_internal::DottedText;
using zeb_internal::MakeSockAddr;

// Compares address and port only; a memcmp would also take in the padding of sockaddr_in.
bool SameEndpoint(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// Records errno as the last socket error and hands it back.
void RecordErrno(int errnoValue) { SetLastSocketErrorFromErrno(errnoValue); }

// Sets both errno and the thread's socket error, so callers checking either one see a bad
// descriptor.
void SetClosedError() {
  errno = EBADF;
  SetLastSocketError(WSAEBADF);
}

// Waits for events on a descriptor; negative timeout waits without limit. Retries
// after signals with the time left. Answers the revents, 0 on time-out, -1 on error.
int WaitForEvents(int descriptor, short events, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  // A steady clock keeps the wait unaffected by changes of the system time.
  auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  for (;;) {
    int wait = -1;
    if (timeoutMs >= 0) {
      // Worked out anew on each pass, so signals do not stretch the wait: 100 ms interrupted after
      // 30 goes on with about 70. Clamped at 0, because a negative value would make poll wait
      // forever.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      wait = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
    }
    pollfd entry{descriptor, events, 0};
    int result = poll(&entry, 1, wait);
    if (result > 0) {
      // poll also reports POLLERR, POLLHUP and POLLNVAL unasked, so a positive answer does not
      // prove that the requested event occurred.
      return entry.revents;
    }
    if (result == 0) {
      return 0;
    }
    if (errno != EINTR) {
      RecordErrno(errno);
      return -1;
    }
  }
}

// ---------------------------------------------------------------- library-wide state

std::atomic<int> gWinsockUsers{0};

// Pointers to the live sockets, not owned: the ZSocket constructor adds itself and the destructor
// removes itself.
struct SocketRegistry {
  ZMutex mMutex;
  std::vector<ZSocket*> mSockets;
};

SocketRegistry& Registry() {
  static SocketRegistry* const registry = new SocketRegistry;
  return *registry;
}

}  // namespace

// ---------------------------------------------------------------- ZSocketAddress

ZSocketAddress::ZSocketAddress(std::uint16_t port) : mImplementation(new sockaddr_in) {
  *mImplementation = port != 0 ? MakeSockAddr(0, port) : MakeSockAddr(0xffffffffu, 0);
}

ZSocketAddress::ZSocketAddress(const char* host, std::uint16_t port) : mImplementation(new sockaddr_in) {
  *mImplementation = MakeSockAddr(ParseHostAddress(host), port);
}

ZSocketAddress::ZSocketAddress(const sockaddr_in& address) : mImplementation(new sockaddr_in) {
  *mImplementation = address;
}

ZSocketAddress::ZSocketAddress(const ZSocketAddress& other)
    : mImplementation(new sockaddr_in(*other.mImplementation)) {}

// Copies the value into the storage this object already owns, so the two objects do not share a
// pointer and self-assignment does no harm.
ZSocketAddress& ZSocketAddress::operator=(const ZSocketAddress& other) {
  *mImplementation = *other.mImplementation;
  return *this;
}

ZSocketAddress::~ZSocketAddress() { delete mImplementation; }

ZSocketAddress ZSocketAddress::FromIP(std::uint32_t ip, std::uint16_t port) {
  return ZSocketAddress(MakeSockAddr(ip, port));
}

std::uint32_t ZSocketAddress::GetIP() const { return ntohl(mImplementation->sin_addr.s_addr); }

std::uint16_t ZSocketAddress::GetPort() const { return ntohs(mImplementation->sin_port); }

std::string ZSocketAddress::GetIPString() const { return DottedText(GetIP()); }

std::string ZSocketAddress::ToString(bool withPort, bool numeric) const {
  std::string host = numeric ? GetIPString() : GetHostName();
  if (withPort) {
    char port[16];
    std::snprintf(port, sizeof port, ":%u", static_cast<unsigned>(GetPort()));
    host.append(port);
  }
  return host;
}

std::string ZSocketAddress::GetHostName() const { return LookupHostName(GetIP()); }

bool ZSocketAddress::operator==(const ZSocketAddress& other) const {
  return SameEndpoint(*mImplementation, *other.mImplementation);
}

// ---------------------------------------------------------------- start-up

void StartupWinsock() { ++gWinsockUsers; }

// Only lowers the user count; no system call is involved, as Linux sockets need no start-up.
void ReleaseWinsock() { --gWinsockUsers; }

int GetWinsockUserCount() { return gWinsockUsers.load(); }

// ---------------------------------------------------------------- registry

void RegisterSocket(ZSocket* socket) {
  SocketRegistry& registry = Registry();
  ZLocker lock(registry.mMutex);
  registry.mSockets.push_back(socket);
}

// Waits while another thread walks the registry under the same lock. A socket that is not
// registered is ignored.
void UnregisterSocket(ZSocket* socket) {
  SocketRegistry& registry = Registry();
  ZLocker lock(registry.mMutex);
  auto& sockets = registry.mSockets;
  sockets.erase(std::remove(sockets.begin(), sockets.end(), socket), sockets.end());
}

int RegisteredSocketCount() {
  SocketRegistry& registry = Registry();
  ZLocker lock(registry.mMutex);
  return static_cast<int>(registry.mSockets.size());
}

#ifndef ZEB_ODONTA
// Adds the ports, in host order, that sockets of this type hold through Bind. A socket of the type
// that is closed or was not bound that way adds 0 instead.
void CollectUsedPorts(std::set<std::uint16_t>& ports, int type) {
  SocketRegistry& registry = Registry();
  ZLocker lock(registry.mMutex);
  for (ZSocket* socket : registry.mSockets) {
    if (socket->mType != type) {
      continue;
    }
    bool bound = socket->IsOpen() && socket->mBoundByBind;
    ports.insert(bound ? ntohs(socket->mState->mLocal.sin_port) : 0);
  }
}
#endif

const char* GetLastSocketErrorName() { return GetSocketErrorName(); }

// ---------------------------------------------------------------- ZSocket

ZSocket::ZSocket(int type, bool flag)
    : mType(type), mSocket(-1), mConnected(false), mFlag(flag), mState(new SocketState) {
  // Gives the state defined values before anything can read them. A failed Open does not fail
  // construction: the object is registered all the same, and Connect or Bind will try to open it
  // again.
  mState->Reset();
  Open();
  RegisterSocket(this);
}

ZSocket::~ZSocket() {
  // Done first, so that CollectUsedPorts cannot reach this socket while its state is being torn
  // down.
  UnregisterSocket(this);
  if (IsOpen()) {
    Close();
  }
  // Must follow Close, which still resets the state.
  delete mState;
  ReleaseWinsock();
}

bool ZSocket::Open() {
  if (mSocket != -1) {
    AssertionFailed("zsocket", __LINE__, "mSocket == -1");
    return true;  // keep the open socket rather than leak it
  }
  StartupWinsock();
  int handle = -1;
  if (mType == kUDP) {
    handle = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  } else if (mType == kTCP) {
    handle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  } else {
    AssertionFailed("zsocket", __LINE__, "!\"no such socket type\"");
  }
  if (handle == -1 && (mType == kUDP || mType == kTCP)) {
    RecordErrno(errno);
  }
  mSocket = handle;
  if (mSocket != -1) {
    // SetOption works on mSocket, so the handle has to be stored first. Its result is not checked;
    // the socket stays usable without the option.
    SetOption(kReuseAddress, true);
  }
  mConnected = false;
  return mSocket != -1;
}

// Does nothing on a closed socket, so it may be called repeatedly. The object can be opened again
// afterwards.
void ZSocket::Close() {
  if (mSocket == -1) {
    return;
  }
  // The members are cleared before the system calls, so the object already counts as closed while
  // they run.
  int handle = mSocket;
  mSocket = -1;
  mConnected = false;
  // On Linux, close alone does not wake a thread blocked in recv on the same descriptor; shutting
  // the connection down does.
  shutdown(handle, SHUT_RDWR);
  close(handle);
  // A newly opened descriptor is blocking and has no peer, so the remembered values must not carry
  // over.
  mState->Reset();
#ifndef ZEB_ODONTA
  mBoundByBind = false;
#endif
}

ZSocketAddress ZSocket::GetLocalAddress() const {
  return IsOpen() ? ZSocketAddress(mState->mLocal) : ZSocketAddress(0);
}

ZSocketAddress ZSocket::GetRemoteAddress() const {
  return IsOpen() ? ZSocketAddress(mState->mPeer) : ZSocketAddress(0);
}

void ZSocket::PrintConnectDiagnostic(const ZSocketAddress& address, int timeoutMs, int overruns) {
  const char* mangled = typeid(*this).name();
  int status = 0;
  // The result is allocated with malloc, so it is copied into className and then released with
  // free, which accepts null. When demangling fails, the mangled name is printed instead.
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string className = std::string("class ") + (status == 0 && demangled ? demangled : mangled);
  std::free(demangled);
  // Numeric form, so printing the diagnostic does not start a name lookup.
  std::string target = address.ToString(true, true);
  PrintMessage(0, "ZSocket<%s:%s>::Connect (\"%s\", %d)%s: %s overruns=%d", className.c_str(),
               mType == kUDP ? "kUDP" : "kTCP", target.c_str(), timeoutMs, mConnected ? "" : " failed",
               GetLastSocketErrorName(), overruns);
}

// Opens the socket when needed; false (the error set) when it cannot be opened
// or a TCP socket is connected already.
bool ZSocket::ReadyToConnect() {
  if (!IsOpen() && !Open()) {
    SetClosedError();
    return false;
  }
  // Applies to TCP only: a UDP socket may be connected again, which just changes its peer.
  if (mType == kTCP && mConnected) {
    PrintMessage(0, "ZSocket::Connect error: already connected");
    return false;
  }
  return true;
}

// With a positive timeout the socket is made non-blocking for the attempt and a TCP connect is
// awaited with poll. Otherwise connect runs in the mode the socket has, and a non-blocking TCP
// connect that is still pending answers false with WSAEWOULDBLOCK.
bool ZSocket::Connect(const ZSocketAddress& address, int timeoutMs) {
  if (!ReadyToConnect()) {
    return false;
  }
  // Null only reads the counter; this is the baseline for the overruns counted during the attempt.
  int overruns = SetOverrunCounter(nullptr);

  bool switched = false;
  if (timeoutMs > 0) {
    bool nonBlocking = false;
    if (!GetOption(kNonBlocking, nonBlocking)) {
      return false;
    }
    if (!nonBlocking) {
      if (!SetOption(kNonBlocking, true)) {
        return false;
      }
      // Remembers that the mode was changed here, so a socket the caller had made non-blocking is
      // not switched back below.
      switched = true;
    }
  }

  const sockaddr_in& target = address.GetSockAddr();
  if (connect(mSocket, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
    mState->mPeer = target;
    mConnected = true;
  } else {
    int error = errno;
    // A connect that has to wait answers "would block", as on Windows Sockets.
    bool pending = error == EINPROGRESS || error == EWOULDBLOCK;
    // The errno table would turn EINPROGRESS into WSAEINPROGRESS, so the pending case is chosen
    // before it is consulted.
    SetLastSocketError(pending ? WSAEWOULDBLOCK : SocketErrorFromErrno(error));
    if (mType == kTCP && timeoutMs > 0 && pending) {
      int events = WaitForEvents(mSocket, POLLOUT, timeoutMs);
      if (events > 0) {
        // Writable also means failed: only a clear socket error is a connection.
        int socketError = 0;
        socklen_t length = sizeof socketError;
        if (getsockopt(mSocket, SOL_SOCKET, SO_ERROR, &socketError, &length) != 0) {
          // When the query itself fails, its own errno takes the place of the socket error, so the
          // attempt is not mistaken for a connection.
          socketError = errno;
        }
        if (socketError == 0) {
          mState->mPeer = target;
          mConnected = true;
        } else {
          RecordErrno(socketError);
        }
      } else if (events == 0) {
        SetLastSocketError(WSAETIMEDOUT);
      }
    }
  }

  // Reached after success, failure and time-out alike. A successful SetOption leaves the last
  // socket error alone, so the outcome of the connect is still there for the caller.
  if (switched) {
    SetOption(kNonBlocking, false);
  }
  int change = SetOverrunCounter(nullptr) - overruns;
  if (change != 0) {
    PrintConnectDiagnostic(address, timeoutMs, change);
  }
  return mConnected;
}

#ifndef ZEB_ODONTA
// Makes a single connect call in the mode the socket has. timeoutMs does not limit it and appears
// only in the diagnostic, which, unlike in Connect, is also printed for a plain failure.
bool ZSocket::ConnectBlocking(const ZSocketAddress& address, int timeoutMs) {
  if (!ReadyToConnect()) {
    return false;
  }
  int overruns = SetOverrunCounter(nullptr);
  const sockaddr_in& target = address.GetSockAddr();
  if (connect(mSocket, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
    mState->mPeer = target;
    mConnected = true;
  } else {
    RecordErrno(errno);
  }
  int change = SetOverrunCounter(nullptr) - overruns;
  if (!mConnected || change != 0) {
    PrintConnectDiagnostic(address, timeoutMs, change);
  }
  return mConnected;
}

namespace {

// Candidate ports over [from, to): in order, or drawn at random.
class PortCandidates {
 public:
  PortCandidates(int from, int to, bool random) : mRandom(random) {
    // Stored from high to low because Next takes from the back: for [5000, 5003) the vector is
    // 5002, 5001, 5000, and 5000 comes out first.
    for (int port = to - 1; port >= from; --port) {
      mPorts.push_back(static_cast<std::uint16_t>(port));
    }
  }

  bool Empty() const { return mPorts.empty(); }

  // Must not be called when Empty() is true. Each port is removed as it is handed out, so none
  // comes twice.
  std::uint16_t Next() {
    if (mRandom) {
      std::size_t index = static_cast<std::size_t>(std::rand()) % mPorts.size();
      // Moving the drawn port to the back lets it be removed without shifting the others.
      std::swap(mPorts[index], mPorts.back());
    }
    std::uint16_t port = mPorts.back();
    mPorts.pop_back();
    return port;
  }

 private:
  std::vector<std::uint16_t> mPorts;
  bool mRandom;
};

}  // namespace

// Makes up to tries attempts from the address's port upward. With range greater than tries the
// ports are drawn at random: port 5000, tries 3 and range 100 draw three out of 5000 to 5099,
// while range 3 or less tries 5000, 5001 and 5002 in order.
bool ZSocket::Bind(const ZSocketAddress& address, int tries, int range) {
  if (!IsOpen() && !Open()) {
    SetClosedError();
    return false;
  }
  bool random = range > tries;
  int count = random ? range : tries;
  int port = address.GetPort();
  // The end is exclusive, so port 65535 with a count of 1 is still allowed; anything higher would
  // not fit a 16-bit port.
  if (count <= 0 || port + count > 65536) {
    errno = EINVAL;
    SetLastSocketError(WSAEINVAL);
    return false;
  }
  PortCandidates candidates(port, port + count, random);
  std::set<std::uint16_t> used;
  // On Linux, SO_REUSEADDR, which Open sets, can let two UDP sockets bind the same port, so a
  // successful bind would not show that another socket of this process holds it.
  CollectUsedPorts(used, mType);

  int attempt = 1;
  int result = -1;
  sockaddr_in target = address.GetSockAddr();
  // Set in advance for the case where each candidate is in the used set and bind is not called at
  // all.
  SetLastSocketError(WSAEADDRINUSE);
  while (!candidates.Empty()) {
    std::uint16_t candidate = candidates.Next();
    if (used.count(candidate) == 0) {
      target.sin_port = htons(candidate);
      result = bind(mSocket, reinterpret_cast<const sockaddr*>(&target), sizeof target);
      if (result == 0) {
        break;
      }
      int error = errno;
      RecordErrno(error);
      // Another port can only help when this one is taken; other errors, such as missing
      // permission, end the search.
      if (error != EADDRINUSE) {
        break;
      }
    }
    // Ports skipped as used count as attempts too, so fewer than tries calls to bind may be made.
    ++attempt;
    if (attempt > tries) {
      break;
    }
  }
  if (result != 0) {
    return false;
  }
  mState->mLocal = target;
  // From here on CollectUsedPorts reports this port to other sockets of the same type.
  mBoundByBind = true;
  return true;
}

bool ZSocket::WaitReadable(int timeoutMs) {
  if (!IsOpen()) {
    SetClosedError();
    return false;
  }
  int events = WaitForEvents(mSocket, POLLIN, timeoutMs);
  // Hang-up and error count as readable, since a receive would then report them instead of
  // blocking. A time-out and a failed wait both answer false.
  return events > 0 && (events & (POLLIN | POLLHUP | POLLERR)) != 0;
}
#endif

// Answers the number of bytes, 0 when there is nothing for the caller, or -1. A TCP socket must be
// connected; a UDP socket need not be.
int ZSocket::Receive(void* buffer, int n) {
  if (!IsOpen()) {
    SetClosedError();
    return -1;
  }
  if (mType == kTCP && !mConnected) {
    SetLastSocketError(WSAENOTCONN);
    return -1;
  }
  // Handled before recv, where a request for 0 bytes would answer 0 and be taken below for the end
  // of the stream. A null buffer is therefore accepted with n 0.
  if (n == 0) {
    return 0;
  }
  if (n < 0 || !buffer) {
    SetLastSocketError(WSAEINVAL);
    return -1;
  }
  for (;;) {
    ssize_t count;
    if (mType == kTCP) {
      count = recv(mSocket, buffer, static_cast<std::size_t>(n), 0);
    } else {
      sockaddr_in sender{};
      socklen_t length = sizeof sender;
      count = recvfrom(mSocket, buffer, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&sender), &length);
      if (count >= 0) {
        // On a connected UDP socket a datagram from another sender is consumed and dropped. The
        // answer is 0 rather than a further wait, so the caller has to call again.
        if (mConnected && !SameEndpoint(sender, mState->mPeer)) {
          return 0;
        }
        if (!mConnected) {
          // Remembers the sender, so that GetRemoteAddress gives the address to reply to.
          mState->mPeer = sender;
        }
      }
    }
    if (count == 0) {
      if (mState->mNonBlocking) {
        return 0;
      }
      mConnected = false;
      return -1;
    }
    if (count < 0) {
      int error = errno;
      if (error == EINTR) {
        continue;
      }
      RecordErrno(error);
      mConnected = false;
      return -1;
    }
    return static_cast<int>(count);
  }
}

// Repeats until all n bytes are handed to the system, then answers n. If 600 of 1000 bytes are
// taken, the next pass sends the remaining 400 from offset 600. On failure the number already sent
// is not reported.
int ZSocket::SendTo(const ZSocketAddress& address, const void* data, int n) {
  if (!IsOpen()) {
    SetClosedError();
    return -1;
  }
  if (n == 0) {
    return 0;
  }
  if (n < 0 || !data) {
    SetLastSocketError(WSAEINVAL);
    return -1;
  }
  const auto* bytes = static_cast<const unsigned char*>(data);
  const sockaddr_in& target = address.GetSockAddr();
  int sent = 0;
  while (sent < n) {
    std::size_t left = static_cast<std::size_t>(n - sent);
    ssize_t count;
    if (mType == kTCP) {
      // The address of a stream socket is its connection's.
      count = send(mSocket, bytes + sent, left, MSG_NOSIGNAL);
    } else {
      // MSG_NOSIGNAL makes sending on a broken connection fail with EPIPE instead of raising
      // SIGPIPE, which would end the process by default. EPIPE is then recorded as WSAECONNRESET.
      count =
          sendto(mSocket, bytes + sent, left, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&target), sizeof target);
    }
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      if (count < 0) {
        RecordErrno(errno);
      }
      return static_cast<int>(count);
    }
    sent += static_cast<int>(count);
  }
  return n;
}

// Applies a switch to the open descriptor. The remembered copies change only after the system call
// succeeded, so they match the descriptor. An unknown code answers false without setting an error.
bool ZSocket::SetOption(int code, bool value) {
  if (!IsOpen()) {
    SetClosedError();
    return false;
  }
  int flag = value ? 1 : 0;
  int result = -1;
  switch (code) {
    case kKeepAlive:
      result = setsockopt(mSocket, SOL_SOCKET, SO_KEEPALIVE, &flag, sizeof flag);
      if (result == 0) {
        mState->mKeepAlive = value;
      }
      break;
    case kLinger: {
      // Switched on with a time of 0, which makes closing a TCP connection drop unsent data and
      // reset it instead of finishing in the background.
      linger setting{flag, 0};
      result = setsockopt(mSocket, SOL_SOCKET, SO_LINGER, &setting, sizeof setting);
      break;
    }
    case kBroadcast: result = setsockopt(mSocket, SOL_SOCKET, SO_BROADCAST, &flag, sizeof flag); break;
    case kReuseAddress: result = setsockopt(mSocket, SOL_SOCKET, SO_REUSEADDR, &flag, sizeof flag); break;
    case kNoDelay: result = setsockopt(mSocket, IPPROTO_TCP, TCP_NODELAY, &flag, sizeof flag); break;
    case kNonBlocking:
      result = ioctl(mSocket, FIONBIO, &flag);
      if (result == 0) {
        // Receive and GetOption rely on this copy, so the mode should be changed through SetOption
        // and not on the descriptor directly.
        mState->mNonBlocking = value;
      }
      break;
    default: return false;
  }
  if (result != 0) {
    RecordErrno(errno);
    return false;
  }
  return true;
}

// Writes value only on success. The non-blocking mode has no getsockopt counterpart, so it is
// answered from the remembered state.
bool ZSocket::GetOption(int code, bool& value) {
  if (!IsOpen()) {
    SetClosedError();
    return false;
  }
  int flag = 0;
  socklen_t length = sizeof flag;
  int result = -1;
  switch (code) {
    case kKeepAlive: result = getsockopt(mSocket, SOL_SOCKET, SO_KEEPALIVE, &flag, &length); break;
    case kLinger: {
      linger setting{};
      socklen_t size = sizeof setting;
      result = getsockopt(mSocket, SOL_SOCKET, SO_LINGER, &setting, &size);
      // Linger is read as a struct, so its on/off field is reduced to the same 0 or 1 that the
      // final comparison expects.
      flag = setting.l_onoff != 0 ? 1 : 0;
      break;
    }
    case kBroadcast: result = getsockopt(mSocket, SOL_SOCKET, SO_BROADCAST, &flag, &length); break;
    case kReuseAddress: result = getsockopt(mSocket, SOL_SOCKET, SO_REUSEADDR, &flag, &length); break;
    case kNoDelay: result = getsockopt(mSocket, IPPROTO_TCP, TCP_NODELAY, &flag, &length); break;
    case kNonBlocking: value = mState->mNonBlocking; return true;
    default: return false;
  }
  if (result != 0) {
    RecordErrno(errno);
    return false;
  }
  value = flag == 1;
  return true;
}
