/*
 * Wraps payloads in checksummed frames and keeps a fixed table of sessions, each pairing a socket
 * with the send, receive and close functions it runs on. Opening takes the first free slot, and
 * its index is the session number the other calls expect. Writing builds the frame in the slot's
 * send buffer and passes it to send; reading fills the receive buffer, has check_frame test length
 * and checksum and copies the payload out. The table lock is held for slot look-ups and changes,
 * not during transport calls.
 */
#include "protocol/protocol.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

namespace sarvon {
namespace {

struct ProtocolSession {
  bool in_use = false;
  int socket = -1;
  SendOperation send = nullptr;
  ReceiveOperation receive = nullptr;
  CloseOperation close = nullptr;
  std::unique_ptr<uint8_t[]> send_buffer;
  std::unique_ptr<uint8_t[]> receive_buffer;
  sockaddr_in* peer = nullptr;
};

// Slots are taken and freed by open and close on the application's threads
// while communication threads use their own slot: the table lock guards the
// slot states, a session's buffers belong to its single communication thread.
std::mutex table_mutex;
ProtocolSession sessions[kSessionSlots];

// The lock covers only the look-up and the pointer is used after its release, so a session must
// not be closed while its own thread is still reading or writing.
ProtocolSession* find_session(int session) {
  if (session < 0 || session >= kSessionSlots) return nullptr;
  std::lock_guard lock(table_mutex);
  return sessions[session].in_use ? &sessions[session] : nullptr;
}

}  // namespace

uint16_t protocol_checksum(const uint8_t* bytes, int count) {
  uint32_t sum = 0;
  for (int i = 0; i < count; ++i) sum += bytes[i];
  // The outer modulo turns a sum of 0 into 0 instead of 65536. The bytes C3 3C 01 00 05 add up to
  // 0x0105, which gives 0xFEFB.
  return static_cast<uint16_t>((65536u - (sum % 65536u)) % 65536u);
}

int open_protocol(int socket, ReceiveOperation receive, SendOperation send, CloseOperation close, sockaddr_in* peer) {
  std::lock_guard lock(table_mutex);
  for (int i = 0; i < kSessionSlots; ++i) {
    ProtocolSession& slot = sessions[i];
    if (slot.in_use) continue;
    slot.send_buffer.reset(new (std::nothrow) uint8_t[kMaxFrame]);
    slot.receive_buffer.reset(new (std::nothrow) uint8_t[kMaxFrame]);
    // If either allocation fails both buffers are released, and the slot stays free for a later
    // open.
    if (!slot.send_buffer || !slot.receive_buffer) {
      slot.send_buffer.reset();
      slot.receive_buffer.reset();
      errno = ENOMEM;
      return -1;
    }
    slot.in_use = true;
    slot.socket = socket;
    slot.receive = receive;
    slot.send = send;
    slot.close = close;
    slot.peer = peer;
    return i;
  }
  errno = EMFILE;
  return -1;
}

int write_protocol(int session, const uint8_t* payload, int length) {
  ProtocolSession* s = find_session(session);
  if (s == nullptr) {
    errno = EBADF;
    return -1;
  }
  if (payload == nullptr) {
    errno = EFAULT;
    return -1;
  }
  if (length < 0 || length > kMaxPayload) {
    errno = EMSGSIZE;
    return -1;
  }
  uint8_t* frame = s->send_buffer.get();
  frame[0] = kFrameMarker0;
  frame[1] = kFrameMarker1;
  frame[2] = static_cast<uint8_t>(length & 0xFF);
  frame[3] = static_cast<uint8_t>((length >> 8) & 0xFF);
  std::memcpy(frame + 4, payload, static_cast<size_t>(length));
  const uint16_t checksum = protocol_checksum(frame, length + 4);
  frame[length + 4] = static_cast<uint8_t>(checksum & 0xFF);
  frame[length + 5] = static_cast<uint8_t>(checksum >> 8);
  const int sent = s->send(s->socket, frame, length + kFrameOverhead, s->peer);
  if (sent != length + kFrameOverhead) {
    // A negative result keeps the errno set by the send function; only a short count is turned
    // into EPROTO.
    if (sent >= 0) errno = EPROTO;
    return -1;
  }
  return length;
}

int check_frame(const uint8_t* frame, int size) {
  if (size < kFrameOverhead) {
    errno = EPROTO;
    return -1;
  }
  const int length = frame[2] | (frame[3] << 8);
  // The length field must account for the datagram exactly, for example 10 payload bytes in 16, so
  // the checksum reads below stay within the bytes received.
  if (size != length + kFrameOverhead || length > kMaxPayload) {
    errno = EPROTO;
    return -1;
  }
  const uint16_t expected = static_cast<uint16_t>(frame[length + 4] | (frame[length + 5] << 8));
  if (protocol_checksum(frame, length + 4) != expected) {
    errno = EPROTO;
    return -1;
  }
  return length;
}

int read_protocol(int session, uint8_t* payload, int capacity) {
  ProtocolSession* s = find_session(session);
  if (s == nullptr) {
    errno = EBADF;
    return -1;
  }
  if (payload == nullptr || capacity < 0) {
    errno = EFAULT;
    return -1;
  }
  uint8_t* frame = s->receive_buffer.get();
  // Bounds the later copy: with a capacity of 100 the limit is 106, and a frame of at most 106
  // bytes carries at most 100 payload bytes.
  const int limit = std::min(capacity, kMaxPayload) + kFrameOverhead;
  const int size = s->receive(s->socket, frame, limit, s->peer);
  if (size == 0) return 0;
  if (size < 0) return -1;
  if (size > limit) {  // the transport reports a cut datagram by its real size
    errno = EMSGSIZE;
    return -1;
  }
  const int length = check_frame(frame, size);
  if (length < 0) return -1;
  std::memcpy(payload, frame + 4, static_cast<size_t>(length));
  return length;
}

int protocol_socket(int session) {
  ProtocolSession* s = find_session(session);
  return s == nullptr ? -1 : s->socket;
}

int close_protocol(int session) {
  CloseOperation close = nullptr;
  int socket = -1;
  sockaddr_in* peer = nullptr;
  {
    std::lock_guard lock(table_mutex);
    if (session < 0 || session >= kSessionSlots || !sessions[session].in_use) {
      errno = EBADF;
      return -1;
    }
    ProtocolSession& slot = sessions[session];
    // The close function and its arguments are copied out before the slot is freed, because
    // another thread may take the slot as soon as the lock is released. Closing outside the lock
    // also keeps a slow close from holding up other sessions.
    close = slot.close;
    socket = slot.socket;
    peer = slot.peer;
    slot.send_buffer.reset();
    slot.receive_buffer.reset();
    slot.socket = -1;
    slot.peer = nullptr;
    slot.in_use = false;
  }
  if (close != nullptr && close(socket, peer) != 0) return -1;
  return 0;
}

}  // namespace sarvon
