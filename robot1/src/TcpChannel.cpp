/*
 * Carries packets over one TCP connection, with a current state object deciding what connect,
 * listen and send do. Connecting or accepting a peer stores a socket and enters the connected
 * state, whose task reads bytes, gathers them in the accumulator and passes whole packets to the
 * manager. When reading ends and the channel is not being destroyed, that task closes the socket,
 * returns to the closed state and tells the manager. The states share the channel's socket and a
 * listening descriptor that the channel merely points to.
 */
#include "TcpChannel.h"

#include "Log.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr int kConnectTimeoutMs = 1000;
constexpr uint32_t kReceiveChunk = 1028;

// Turns Nagle's algorithm off, so that small packets leave without waiting for earlier data to be
// acknowledged.
void SetNoDelay(int socket) {
  const int on = 1;
  setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void SetBlocking(int socket, bool blocking) {
  const int flags = fcntl(socket, F_GETFL, 0);
  fcntl(socket, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

}  // namespace

// ---- CIOChannel

CIOChannel::CIOChannel(IChannelManagerInterface* manager)
    : manager_(manager),
      assembly_(nullptr, kAccumulatorSize),
      delivery_(nullptr, kMaxPacketSize),
      sink_(nullptr),
      peerPort_(0),
      localPort_(0),
      accumulator_(new uint8_t[kAccumulatorSize]),
      accumulated_(0),
      acknowledged_(false) {}

CIOChannel::~CIOChannel() { delete[] accumulator_; }

bool CIOChannel::IsAcknowledged() { return acknowledged_; }

void CIOChannel::SetAcknowledged() { acknowledged_ = true; }

void CIOChannel::ClearAcknowledged() { acknowledged_ = false; }

// With a manager the bytes are cut into packets; without one they go to the sink as they came.
// With neither they are dropped, and true still keeps the receive loop running.
bool CIOChannel::ReceiveData(const uint8_t* bytes, uint32_t count) {
  if (manager_ != nullptr) {
    return OnReceive(bytes, count);
  }
  if (sink_ != nullptr) {
    DeliverToSink(bytes, count);
  }
  return true;
}

void CIOChannel::DeliverToSink(const uint8_t* bytes, uint32_t count) {
  if (sink_ != nullptr) {
    sink_(bytes, count);
  }
}

bool CIOChannel::OnReceive(const uint8_t* bytes, uint32_t count) {
  // Subtracting from the capacity avoids a sum that could wrap, as accumulated_ stays within
  // kAccumulatorSize. With 20000 bytes held, 480 more fit and 481 end the connection.
  if (count > kAccumulatorSize - accumulated_) {
    LogError("CORBA Error: Receive buffer overflow, closing the connection");
    return false;
  }
  std::memcpy(accumulator_ + accumulated_, bytes, count);
  accumulated_ += count;
  assembly_.SetBytes(accumulator_, accumulated_);
  // One read may bring several packets or only part of one, so this repeats until no whole packet
  // is left.
  while (assembly_.ExtractPacket(delivery_)) {
    delivery_.SetChannel(this);
    const int type = delivery_.GetType();
    // Both bounds belong to the configuration range: 512 and 1023 go there, 511 and 1024 to
    // HandlePacket.
    if (type >= 512 && type <= 1023) {
      manager_->HandleConfigurationPacket(delivery_);
    } else {
      manager_->HandlePacket(delivery_);
    }
  }
  const uint8_t* rest = nullptr;
  uint32_t restCount = 0;
  assembly_.GetUnread(rest, restCount);
  // A header that announces more than a packet may hold can never complete.
  if (restCount >= CDataPacket::kHeaderSize) {
    // The payload length is big-endian in header bytes 13 to 16; the bytes 0, 0, 1, 44 give 300.
    const uint32_t length =
        (uint32_t{rest[13]} << 24) | (uint32_t{rest[14]} << 16) | (uint32_t{rest[15]} << 8) | uint32_t{rest[16]};
    if (length > kMaxPacketSize - CDataPacket::kHeaderSize) {
      LogError("CORBA Error: Oversized packet received, closing the connection");
      accumulated_ = 0;
      return false;
    }
  }
  // The unread rest may lie inside the accumulator itself, so the copy must tolerate overlap. It
  // then stands at the front, where the next read is appended.
  std::memmove(accumulator_, rest, restCount);
  accumulated_ = restCount;
  return true;
}

// ---- states

bool CTcpState::Connect(const sockaddr_in&) { return false; }

// The base class refuses each operation, and a state overrides what it permits. Listen therefore
// works only in CTcpClosed and Send only in CTcpConnected.
bool CTcpState::Listen() { return false; }

bool CTcpState::Close() { return false; }

bool CTcpState::IsListening() { return false; }

bool CTcpState::IsConnected() { return false; }

int CTcpState::Send(const void*, uint32_t) { return -1; }

void CTcpState::OnEnter() {}

void CTcpState::OnExit() {}

bool CTcpClosed::Connect(const sockaddr_in& peer) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return false;
  }
  // A non-blocking connect lets poll limit the wait to kConnectTimeoutMs. Blocking mode is
  // restored afterwards because Send and Receive treat errors other than EINTR, EAGAIN included,
  // as the end of the connection.
  SetBlocking(fd, false);
  int result = connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
  if (result != 0 && errno == EINPROGRESS) {
    pollfd waiting{fd, POLLOUT, 0};
    result = -1;
    if (poll(&waiting, 1, kConnectTimeoutMs) == 1) {
      int error = 0;
      socklen_t size = sizeof error;
      // Writable means only that the attempt has finished; SO_ERROR tells whether it succeeded. A
      // timeout or a failed poll leaves result at -1.
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) {
        result = 0;
      }
    }
  }
  if (result != 0) {
    close(fd);
    return false;
  }
  SetBlocking(fd, true);
  SetNoDelay(fd);
  // The socket must be stored before the state changes, because entering the connected state
  // starts a task that fetches it with GetSocket.
  channel_->AdoptSocket(fd);
  channel_->ChangeState(CTcpChannel::kConnectedState);
  return true;
}

bool CTcpClosed::Listen() {
  PrintBrokerMessage("Entering CtcpClosed::Listen");
  if (*listeningSocket_ != -1) {
    channel_->ChangeState(CTcpChannel::kListenState);
    return true;
  }
  PrintBrokerMessage("Just after overall condition");
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  *listeningSocket_ = fd;
  if (fd >= 0) {
    const int on = 1;
    // Lets the port be bound again while old connections on it are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(static_cast<uint16_t>(channel_->GetLocalPort()));
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
      CloseSocket(fd);
      *listeningSocket_ = -1;
      LogError("Bind was not successful");
    } else {
      PrintBrokerMessage("Bind was successful");
    }
  }
  if (*listeningSocket_ == -1) {
    LogError("Not able to start listening on the requested socket");
    return false;
  }
  if (listen(*listeningSocket_, 1) != 0) {
    PrintBrokerMessage("Listening could not be started");
    return false;
  }
  channel_->ChangeState(CTcpChannel::kListenState);
  return true;
}

CTcpListen::~CTcpListen() { StopTask(); }

// The channel's destructor calls this and the state's own destructor calls it again. Clearing
// task_ first gives the second call a null handle, which KillTask ignores.
void CTcpListen::StopTask() {
  TaskHandle task = task_;
  task_ = nullptr;
  KillTask(task);
}

bool CTcpListen::Close() {
  if (*listeningSocket_ == -1) {
    return false;
  }
  shutdown(*listeningSocket_, SHUT_RDWR);  // wakes the waiting accept
  const bool closed = CloseSocket(*listeningSocket_);
  *listeningSocket_ = -1;
  return closed;
}

void CTcpListen::OnEnter() {
  PrintBrokerMessage("About to start listening task");
  KillTask(task_);
  const TaskHandle task = SpawnTask(
      "TcpLstn", [](void* state) { return static_cast<CTcpListen*>(state)->AcceptTask(); }, this, kChannelTaskPriority,
      kChannelTaskStackSize, kChannelTaskOptions, 0, &task_);
  if (task == nullptr) {
    LogError("Listening task could not be started");
  } else {
    PrintBrokerMessage("Listening task seems to have started OK");
  }
}

// Accepts a single peer and ends. The listening descriptor stays open, so a later Listen from the
// closed state reuses it without another bind.
int CTcpListen::AcceptTask() {
  PrintBrokerMessage("Entering accept call on listening socket");
  sockaddr_in peer{};
  socklen_t size = sizeof peer;
  const int fd = accept4(*listeningSocket_, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC);
  // The destructor may have woken the accept and be waiting for this task in StopTask. A peer that
  // got in meanwhile is dropped, and the state is left alone.
  if (channel_->IsDestroying()) {
    if (fd >= 0) {
      close(fd);
    }
    return 0;
  }
  if (fd >= 0) {
    PrintBrokerMessage("Listening socket connected");
    SetNoDelay(fd);
    channel_->AdoptSocket(fd);
    channel_->SetPeerFromAddress(peer);
    channel_->ChangeState(CTcpChannel::kConnectedState);
  } else {
    LogError("Accept failed on listening socket");
    channel_->CloseOwnSocket();
    channel_->ChangeState(CTcpChannel::kClosedState);
  }
  return 0;
}

CTcpConnected::~CTcpConnected() { Close(); }

bool CTcpConnected::Close() {
  running_ = false;
  // Shut down first so that the blocked receive returns; the descriptor is closed only
  // once the receive task is done with it.
  channel_->ShutdownSocket();
  TaskHandle task = task_;
  task_ = nullptr;
  // Asked before KillTask, which frees the handle. On the receive task itself the socket is not
  // closed here: Receive has already done so before it calls NotifyClosed.
  const bool onOwnTask = IsCurrentTask(task);
  KillTask(task);
  if (!onOwnTask) {
    channel_->CloseOwnSocket();
  }
  return true;
}

int CTcpConnected::Send(const void* bytes, uint32_t count) {
  // The caller holds the send lock, so the descriptor stays open until the send returns.
  const int fd = channel_->GetSocket();
  if (fd < 0) {
    return -1;
  }
  const auto* data = static_cast<const uint8_t*>(bytes);
  uint32_t sent = 0;
  while (sent < count) {
    // send may take only part of the data: if 600 of 1000 bytes go out, the next round offers the
    // remaining 400. MSG_NOSIGNAL makes a vanished peer an error return instead of a SIGPIPE,
    // which by default ends the process.
    const ssize_t n = send(fd, data + sent, count - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return -1;
    }
    sent += static_cast<uint32_t>(n);
  }
  return static_cast<int>(sent);
}

void CTcpConnected::OnEnter() {
  running_ = true;
  PrintBrokerMessage("Starting receive task");
  KillTask(task_);
  // The handle reaches task_ before Receive runs, so a Close made from that task recognises itself
  // and does not try to join itself.
  SpawnTask(
      "TcpRecv", [](void* state) { return static_cast<CTcpConnected*>(state)->Receive(); }, this, kChannelTaskPriority,
      kChannelTaskStackSize, kChannelTaskOptions, 0, &task_);
}

int CTcpConnected::Receive() {
  PrintBrokerMessage("In TCPConnected::Receive");
  uint8_t* buffer = new uint8_t[kReceiveChunk];
  const int fd = channel_->GetSocket();
  while (running_) {
    const ssize_t count = recv(fd, buffer, kReceiveChunk, 0);
    if (count > 0) {
      if (channel_->ReceiveData(buffer, static_cast<uint32_t>(count))) {
        continue;
      }
    } else if (count < 0 && errno == EINTR) {
      continue;
    }
    // Reached when the peer has ended its stream (count 0), on a receive error, or when
    // ReceiveData could not follow the stream.
    shutdown(fd, SHUT_WR);
    running_ = false;
  }
  delete[] buffer;
  if (channel_->IsDestroying()) {
    return 0;  // the destructor closes the socket and owns the channel
  }
  CTcpChannel* channel = channel_;
  channel->CloseOwnSocket();
  // The manager hears of the closing twice: from this call with deleteChannel false, then from
  // NotifyClosed, where it is true unless destruction has begun.
  channel->ChangeState(CTcpChannel::kClosedState);
  // The manager may delete the channel (and this state) here; nothing of it is touched after.
  channel->NotifyClosed();
  return 0;
}

// ---- CTcpChannel

CTcpChannel::CTcpChannel(IChannelManagerInterface* manager, int* listeningSocket)
    : CIOChannel(manager),
      peerAddress_{},
      destroying_(false),
      current_(nullptr),
      closed_(new CTcpClosed(this, listeningSocket)),
      listen_(new CTcpListen(this, listeningSocket)),
      connected_(new CTcpConnected(this, listeningSocket)),
      socket_(-1),
      listeningSocket_(listeningSocket) {
  current_ = closed_;
}

CTcpChannel::~CTcpChannel() {
  // Set before any shutdown, so that the tasks it wakes see the flag and leave the closing to this
  // destructor.
  destroying_ = true;
  if (current_.load() == listen_ && *listeningSocket_ != -1) {
    // A channel that still waits for a peer cannot go on waiting.
    shutdown(*listeningSocket_, SHUT_RDWR);
  }
  // The tasks run on the state objects, so they are dealt with before the deletes below. If
  // Receive led here through NotifyClosed, its task is detached instead of joined.
  listen_->StopTask();
  connected_->Close();
  CloseOwnSocket();
  if (manager_ != nullptr) {
    manager_->IndicateChannelClosed(this, false);
  }
  delete closed_;
  delete listen_;
  delete connected_;
}

void CTcpChannel::SetPeer(const char* host, uint32_t port) {
  peerHost_ = host;
  peerPort_ = port;
  peerAddress_.sin_family = AF_INET;
  peerAddress_.sin_port = htons(static_cast<uint16_t>(port));
  in_addr address{};
  if (host != nullptr && inet_pton(AF_INET, host, &address) == 1) {
    peerAddress_.sin_addr = address;
  } else {
    peerAddress_.sin_addr.s_addr = INADDR_NONE;
  }
}

void CTcpChannel::SetPeerFromAddress(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  peerHost_ = text;
  peerPort_ = ntohs(address.sin_port);
  peerAddress_ = address;
}

bool CTcpChannel::Connect() {
  if (peerAddress_.sin_addr.s_addr == INADDR_NONE) {
    return false;
  }
  return current_.load()->Connect(peerAddress_);
}

bool CTcpChannel::Disconnect() { return false; }

bool CTcpChannel::IsConnected() { return current_.load()->IsConnected(); }

bool CTcpChannel::IsListening() { return current_.load()->IsListening(); }

// localHost is only kept; the closed state binds the port on all local interfaces.
bool CTcpChannel::Listen(const char* localHost, uint32_t port) {
  localHost_ = localHost;
  localPort_ = port;
  return current_.load()->Listen();
}

bool CTcpChannel::SendPacket(CDataPacket& packet) {
  if (packet.HasOverflowed()) {
    return false;
  }
  const uint8_t* bytes = packet.PrepareForSend();
  return SendData(bytes, packet.GetSendSize());
}

bool CTcpChannel::SendData(const void* bytes, uint32_t count) {
  std::lock_guard<std::mutex> guard(sendLock_);
  return current_.load()->Send(bytes, count) != -1;
}

bool CTcpChannel::ReceiveData(const uint8_t* bytes, uint32_t count) { return CIOChannel::ReceiveData(bytes, count); }

// The manager is told first, so during its callback IsConnected still answers for the old state.
// current_ is set before OnEnter because OnEnter may start a task that changes the state again at
// once, for example when accept fails; a later assignment would overwrite that change.
void CTcpChannel::ChangeState(int state) {
  PrintBrokerMessage("In CTcpChannel::ChangeState");
  CTcpState* next = nullptr;
  switch (state) {
    case kClosedState:
      if (manager_ != nullptr) {
        manager_->IndicateChannelClosed(this, false);
      }
      next = closed_;
      break;
    case kListenState: next = listen_; break;
    case kConnectedState:
      if (manager_ != nullptr) {
        manager_->IndicateChannelConnected(this);
      }
      next = connected_;
      break;
    default: return;
  }
  current_.load()->OnExit();
  current_ = next;
  next->OnEnter();
}

void CTcpChannel::NotifyClosed() {
  if (manager_ != nullptr) {
    // Once the destructor is running the manager must not delete the channel a second time, so the
    // flag turns false.
    manager_->IndicateChannelClosed(this, !destroying_);
  }
}

int CTcpChannel::GetSocket() {
  std::lock_guard<std::mutex> guard(socketLock_);
  return socket_;
}

void CTcpChannel::AdoptSocket(int socket) {
  std::lock_guard<std::mutex> guard(socketLock_);
  socket_ = socket;
}

void CTcpChannel::ShutdownSocket() {
  std::lock_guard<std::mutex> guard(socketLock_);
  if (socket_ != -1) {
    shutdown(socket_, SHUT_RDWR);
  }
}

void CTcpChannel::CloseOwnSocket() {
  // Send already holds sendLock_ when GetSocket takes socketLock_, so the opposite order here
  // could deadlock. It would also keep ShutdownSocket from ending a stuck send.
  std::lock_guard<std::mutex> sending(sendLock_);
  std::lock_guard<std::mutex> guard(socketLock_);
  // Several paths may close the socket in turn. The -1 left by the first keeps the others from
  // closing a descriptor number that has since been reused.
  if (socket_ != -1) {
    CloseSocket(socket_);
    socket_ = -1;
  }
}
