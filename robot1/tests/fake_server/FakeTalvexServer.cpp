/*
 * Plays the robot server over TCP for the tests. One thread accepts connections and starts a
 * reader thread for each; the reader cuts the byte stream into frames, records them and passes
 * them to Handle, which may answer on the same socket. A single mutex guards the recorded traffic,
 * the object table, the handlers and the switches, and a condition variable wakes the test thread
 * waiting for frames or connections. Stop must join these threads before the connections can be
 * freed.
 */
#include "FakeTalvexServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace fake {

namespace {

// Most significant byte first. It writes by index, so the vector must already reach at + 1.
void Put16(std::vector<uint8_t>& out, size_t at, uint16_t value) {
  out[at] = static_cast<uint8_t>(value >> 8);
  out[at + 1] = static_cast<uint8_t>(value & 0xFF);
}

uint16_t Get16(const uint8_t* in) { return static_cast<uint16_t>((in[0] << 8) | in[1]); }

// The casts come before the shifts because a byte of 0x80 or more, promoted to int, would overflow
// when shifted by 24.
uint32_t Get32(const uint8_t* in) {
  return (uint32_t(in[0]) << 24) | (uint32_t(in[1]) << 16) | (uint32_t(in[2]) << 8) | in[3];
}

struct Creation {
  const char* name;
  const char* type;
};

// Maps a creation request to the name part and type of the object it makes. Several request types
// may lead to the same kind, as 9005 and 9012 do.
const std::map<uint16_t, Creation>& Creations() {
  static const std::map<uint16_t, Creation> table = {
      {9012, {".KexSpring", "CKexSpring"}},
      {9005, {".KexSpring", "CKexSpring"}},
      {9007, {".KexDamper", "CKexDamper"}},
      {9009, {".KexConstantForce", "CKexConstantForce"}},
      {9013, {".KexBlock", "CKexBlock"}},
      {9017, {".KexCylinder", "CKexCylinder"}},
      {9019, {".KexCone", "CKexCone"}},
      {9023, {".KexTorus", "CKexTorus"}},
      {9021, {".KexSphere", "CKexSphere"}},
      {9046, {".KexRingSpring", "CKexRingSpring"}},
      {9045, {".KexRingSpring", "CKexRingSpring"}},
      {9048, {".KexRingDamper", "CKexRingDamper"}},
      {9050, {".KexRingConstantForce", "CKexRingConstantForce"}},
  };
  return table;
}

}  // namespace

// The header takes 24 bytes and those not set here stay zero. The length counts the payload alone
// and starts at the odd offset 13, so it is written byte by byte: 300 bytes give 0, 0, 1, 44.
std::vector<uint8_t> Encode(const Frame& frame) {
  std::vector<uint8_t> out(24 + frame.payload.size(), 0);
  Put16(out, 0, frame.source);
  Put16(out, 2, frame.target);
  Put16(out, 8, frame.type);
  Put16(out, 10, frame.key);
  out[12] = frame.flag;
  const uint32_t length = static_cast<uint32_t>(frame.payload.size());
  out[13] = static_cast<uint8_t>(length >> 24);
  out[14] = static_cast<uint8_t>(length >> 16);
  out[15] = static_cast<uint8_t>(length >> 8);
  out[16] = static_cast<uint8_t>(length);
  Put16(out, 18, frame.version);
  // An empty vector may return a null data pointer, which memcpy must not be given.
  if (!frame.payload.empty()) {
    std::memcpy(out.data() + 24, frame.payload.data(), frame.payload.size());
  }
  return out;
}

Writer& Writer::U8(uint8_t value) {
  bytes.push_back(value);
  return *this;
}

// The shift has to be signed, since the loop ends when it drops to -8. A value of 258 is written
// as 0, 0, 1, 2.
Writer& Writer::U32(uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    bytes.push_back(static_cast<uint8_t>(value >> shift));
  }
  return *this;
}

Writer& Writer::F64(double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, 8);
  for (int shift = 56; shift >= 0; shift -= 8) {
    bytes.push_back(static_cast<uint8_t>(bits >> shift));
  }
  return *this;
}

// The null marks the end for Reader::Str, so text with a null inside would be read back cut short.
Writer& Writer::Str(const std::string& text) {
  bytes.insert(bytes.end(), text.begin(), text.end());
  bytes.push_back(0);
  return *this;
}

// Like the other readers here, it returns false on short input and leaves both the value and the
// position as they were.
bool Reader::U8(uint8_t& value) {
  if (Left() < 1) {
    return false;
  }
  value = bytes_[position_++];
  return true;
}

bool Reader::U32(uint32_t& value) {
  if (Left() < 4) {
    return false;
  }
  value = Get32(&bytes_[position_]);
  position_ += 4;
  return true;
}

bool Reader::F64(double& value) {
  if (Left() < 8) {
    return false;
  }
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) {
    bits = (bits << 8) | bytes_[position_ + i];
  }
  std::memcpy(&value, &bits, 8);
  position_ += 8;
  return true;
}

// Without a terminator in the remaining bytes the position does not move. An empty string is valid
// and uses up one byte.
bool Reader::Str(std::string& text) {
  for (size_t end = position_; end < bytes_.size(); ++end) {
    if (bytes_[end] == 0) {
      text.assign(bytes_.begin() + position_, bytes_.begin() + end);
      position_ = end + 1;
      return true;
    }
  }
  return false;
}

FakeTalvexServer::FakeTalvexServer(const std::string& address, uint16_t port) : address_(address) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &local.sin_addr);
  // The destructor does not run when a constructor throws, so the socket has to be closed by hand.
  if (bind(listener_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || listen(listener_, 8) != 0) {
    close(listener_);
    throw std::runtime_error("fake server: bind/listen failed");
  }
  // Asks for the bound port, because with port 0 the kernel chooses it.
  socklen_t size = sizeof local;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&local), &size);
  port_ = ntohs(local.sin_port);
  objects_[kRendererPath] = {"CZEL3DOFHapticRenderer", kRendererId};
  objects_[kButtonPath] = {"CKexButton", kButtonId};
  // Started last, so the accept loop finds the port and the two built-in objects in place.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

FakeTalvexServer::~FakeTalvexServer() { Stop(); }

// Shutting the sockets down wakes the threads blocked in recv and accept4. The lock is released
// before the joins because those threads need it to finish. A repeated call returns at once.
void FakeTalvexServer::Stop() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (stopping_) {
      return;
    }
    stopping_ = true;
    for (Connection* connection : connections_) {
      shutdown(connection->socket, SHUT_RDWR);
    }
  }
  shutdown(listener_, SHUT_RDWR);
  // Joined before the readers: after this no connection can be added, so the list can be walked
  // without the lock.
  acceptor_.join();
  close(listener_);
  for (Connection* connection : connections_) {
    connection->reader.join();
    close(connection->socket);
    delete connection;
  }
  connections_.clear();
}

void FakeTalvexServer::AddObject(const std::string& path, const std::string& type, uint16_t id) {
  std::lock_guard<std::mutex> guard(lock_);
  objects_[path] = {type, id};
}

// A handler takes precedence over the built-in creation and default answers, and replaces an
// earlier one for the same type.
void FakeTalvexServer::OnRequest(uint16_t type, Handler handler) {
  std::lock_guard<std::mutex> guard(lock_);
  handlers_[type] = std::move(handler);
}

void FakeTalvexServer::SetNextIndex(int index) {
  std::lock_guard<std::mutex> guard(lock_);
  nextIndex_ = index;
}

// Withholds answers to ordinary requests, while frames are still recorded. Type 514 has its own
// switch, SetAliasSilent.
void FakeTalvexServer::SetSilent(bool silent) {
  std::lock_guard<std::mutex> guard(lock_);
  silent_ = silent;
}

void FakeTalvexServer::SetAliasSilent(bool silent) {
  std::lock_guard<std::mutex> guard(lock_);
  aliasSilent_ = silent;
}

std::vector<Frame> FakeTalvexServer::Frames() {
  std::lock_guard<std::mutex> guard(lock_);
  return frames_;
}

std::vector<uint8_t> FakeTalvexServer::RawBytes() {
  std::lock_guard<std::mutex> guard(lock_);
  return raw_;
}

// Returns at once if enough frames are already there, and false if the time runs out first.
bool FakeTalvexServer::WaitForFrames(size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> guard(lock_);
  return changed_.wait_for(guard, timeout, [&] { return frames_.size() >= n; });
}

// The search starts at index from, so a caller can pass the current frame count to skip older
// traffic. The match is copied under the lock; a time-out gives an empty result.
std::optional<Frame> FakeTalvexServer::WaitForType(uint16_t type, size_t from, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> guard(lock_);
  std::optional<Frame> found;
  changed_.wait_for(guard, timeout, [&] {
    for (size_t i = from; i < frames_.size(); ++i) {
      if (frames_[i].type == type) {
        found = frames_[i];
        return true;
      }
    }
    return false;
  });
  return found;
}

// Closed connections still count here, as entries stay in the list until Stop.
size_t FakeTalvexServer::ConnectionCount() {
  std::lock_guard<std::mutex> guard(lock_);
  return connections_.size();
}

bool FakeTalvexServer::WaitForConnections(size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> guard(lock_);
  return changed_.wait_for(guard, timeout, [&] { return connections_.size() >= n; });
}

size_t FakeTalvexServer::LiveConnections() {
  std::lock_guard<std::mutex> guard(lock_);
  size_t live = 0;
  for (Connection* connection : connections_) {
    live += connection->live ? 1 : 0;
  }
  return live;
}

// Waits for exactly n, so it can also be used to wait for connections to go away.
bool FakeTalvexServer::WaitForLiveConnections(size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> guard(lock_);
  return changed_.wait_for(guard, timeout, [&] {
    size_t live = 0;
    for (Connection* connection : connections_) {
      live += connection->live ? 1 : 0;
    }
    return live == n;
  });
}

// Writes to the most recently accepted connection and does nothing if there is none. The send runs
// outside the lock so that a full socket buffer does not hold up the other threads.
void FakeTalvexServer::SendRaw(const std::vector<uint8_t>& bytes) {
  int socket = -1;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (connections_.empty()) {
      return;
    }
    socket = connections_.back()->socket;
  }
  send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

void FakeTalvexServer::Send(const Frame& frame) { SendRaw(Encode(frame)); }

// Shuts down without closing: the descriptor stays valid for its reader, which then marks the
// connection as no longer live, and Stop closes it.
void FakeTalvexServer::CloseConnections() {
  std::lock_guard<std::mutex> guard(lock_);
  for (Connection* connection : connections_) {
    shutdown(connection->socket, SHUT_RDWR);
  }
}

void FakeTalvexServer::AcceptLoop() {
  for (;;) {
    const int socket = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    std::lock_guard<std::mutex> guard(lock_);
    // A connection accepted after Stop has set the flag is closed here. Added to the list, it
    // would miss the shutdown and its reader could block the join.
    if (socket < 0 || stopping_) {
      if (socket >= 0) {
        close(socket);
      }
      return;
    }
    const int on = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto* connection = new Connection;
    connection->socket = socket;
    connections_.push_back(connection);
    connection->reader = std::thread([this, connection] { ReadLoop(connection); });
    changed_.notify_all();
  }
}

// A recv may end in the middle of a frame or bring several, so bytes collect in pending until a
// whole frame is there. With a length of 10, a frame is taken once 34 bytes are present.
void FakeTalvexServer::ReadLoop(Connection* connection) {
  std::vector<uint8_t> pending;
  uint8_t chunk[2048];
  for (;;) {
    const ssize_t count = recv(connection->socket, chunk, sizeof chunk, 0);
    if (count <= 0) {
      break;
    }
    pending.insert(pending.end(), chunk, chunk + count);
    {
      std::lock_guard<std::mutex> guard(lock_);
      raw_.insert(raw_.end(), chunk, chunk + count);
    }
    while (pending.size() >= 24) {
      const uint32_t length = Get32(&pending[13]);
      if (pending.size() < 24 + size_t{length}) {
        break;
      }
      Frame frame;
      frame.source = Get16(&pending[0]);
      frame.target = Get16(&pending[2]);
      frame.type = Get16(&pending[8]);
      frame.key = Get16(&pending[10]);
      frame.flag = pending[12];
      frame.version = Get16(&pending[18]);
      frame.payload.assign(pending.begin() + 24, pending.begin() + 24 + length);
      pending.erase(pending.begin(), pending.begin() + 24 + length);
      {
        std::lock_guard<std::mutex> guard(lock_);
        frames_.push_back(frame);
        changed_.notify_all();
      }
      // Called without the lock, which Handle takes itself. The frame is recorded first, so a
      // client that has its answer can rely on the request being in Frames().
      Handle(connection, frame);
    }
  }
  std::lock_guard<std::mutex> guard(lock_);
  connection->live = false;
  changed_.notify_all();
}

void FakeTalvexServer::SendOn(int socket, const Frame& frame) {
  const std::vector<uint8_t> bytes = Encode(frame);
  send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// Decides in a fixed order: path lookups, other types from 512 to 1023, one-way messages, then
// requests. The reply carries the request's key, and its source is the request's target.
void FakeTalvexServer::Handle(Connection* connection, const Frame& frame) {
  Frame reply;
  reply.source = frame.target;
  reply.key = frame.key;
  if (frame.type == 514) {
    std::vector<uint8_t> payload = frame.payload;
    Reader reader(payload);
    const std::string path = reader.Str();
    Writer writer;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (aliasSilent_) {
        return;
      }
      auto found = objects_.find(path);
      if (found != objects_.end()) {
        // A known path is answered with its type and a 32-bit id, an unknown one with the marker
        // string and no id.
        writer.Str(found->second.first).U32(found->second.second);
      } else {
        writer.Str("_SWM_UNDEFINED_TYPE");
      }
    }
    reply.type = 515;
    reply.payload = writer.bytes;
    SendOn(connection->socket, reply);
    return;
  }
  if (frame.type >= 512 && frame.type <= 1023) {
    return;
  }
  if (frame.flag == 0) {
    return;  // one-way message
  }
  Handler handler;
  std::optional<std::vector<uint8_t>> payload;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (silent_) {
      return;
    }
    auto found = handlers_.find(frame.type);
    if (found != handlers_.end()) {
      handler = found->second;
    } else if (auto creation = Creations().find(frame.type); creation != Creations().end()) {
      // The new object is registered before the reply leaves, so a following lookup finds it. With
      // index 3, type 9013 adds the renderer path followed by ".KexBlock3" and answers 3.
      const int index = nextIndex_++;
      const std::string path = std::string(kRendererPath) + creation->second.name + std::to_string(index);
      objects_[path] = {creation->second.type, nextId_++};
      payload = Writer().U32(static_cast<uint32_t>(index)).bytes;
    } else {
      payload = Writer().U32(0).bytes;
    }
  }
  // Runs on the reader thread with the lock released, so a handler may call the server's own
  // methods. If it returns no payload, no reply is sent.
  if (handler) {
    payload = handler(frame);
  }
  if (!payload) {
    return;
  }
  reply.type = frame.type;
  reply.payload = *payload;
  SendOn(connection->socket, reply);
}

FakeAnnouncer::FakeAnnouncer() : socket_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}

FakeAnnouncer::~FakeAnnouncer() { close(socket_); }

// Sends the text as one UDP datagram, without a terminating null.
void FakeAnnouncer::Send(const std::string& text, uint16_t port, const std::string& address) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &peer.sin_addr);
  sendto(socket_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
}

}  // namespace fake
