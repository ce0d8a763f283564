// Datagram frames and the library-wide session table.
#pragma once

#include <netinet/in.h>

#include <cstdint>

namespace sarvon {

constexpr int kMaxPayload = 1516;
constexpr int kFrameOverhead = 6;
constexpr int kMaxFrame = kMaxPayload + kFrameOverhead;
constexpr int kSessionSlots = 64;
constexpr uint8_t kFrameMarker0 = 0xC3;
constexpr uint8_t kFrameMarker1 = 0x3C;

// Transport operations a session runs on. receive returns the datagram size,
// 0 when nothing arrived within its poll time, or -1 (datagram dropped or
// error); send returns the count sent or -1; close returns 0 or -1.
using ReceiveOperation = int (*)(int socket, uint8_t* bytes, int capacity, const sockaddr_in* peer);
using SendOperation = int (*)(int socket, const uint8_t* bytes, int count, const sockaddr_in* peer);
using CloseOperation = int (*)(int socket, sockaddr_in* peer);

// Two's complement of the 16-bit sum of the bytes.
uint16_t protocol_checksum(const uint8_t* bytes, int count);

// Takes a free slot for the socket and its operations; the session owns peer
// from here on (close hands it to the close operation). -1 with errno EMFILE
// when all slots are taken.
int open_protocol(int socket, ReceiveOperation receive, SendOperation send, CloseOperation close, sockaddr_in* peer);

// Frames L payload bytes and sends them; L, or -1 (errno EBADF bad session,
// EFAULT null payload, EMSGSIZE payload over the limit, EPROTO short send).
int write_protocol(int session, const uint8_t* payload, int length);

// Receives one datagram and copies its payload out; the number of bytes
// copied, 0 when nothing arrived, or -1 for a dropped frame (errno EBADF,
// EFAULT, EPROTO, EMSGSIZE) or a transport error.
int read_protocol(int session, uint8_t* payload, int capacity);

// Closes the transport and frees the slot; 0, or -1 with errno EBADF.
int close_protocol(int session);

// The socket of a session, or -1.
int protocol_socket(int session);

// Checks a received datagram; the payload length, or -1 with errno EPROTO.
int check_frame(const uint8_t* frame, int size);

}  // namespace sarvon
