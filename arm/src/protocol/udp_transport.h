// The UDP transport under the frame layer.
#pragma once

#include <netinet/in.h>

#include <cstdint>

namespace sarvon {

constexpr uint16_t kFirstLocalPort = 3131;
constexpr int kLocalPortCount = 10;
constexpr uint16_t kDefaultControllerPort = 5000;

// Where the local port search runs when the connection string gives none.
// Tests move it (count 0 lets the system pick an ephemeral port).
struct LocalPortSearch {
  uint16_t first = kFirstLocalPort;
  int count = kLocalPortCount;
};
void set_local_port_search(LocalPortSearch search);
LocalPortSearch local_port_search();

// How long one receive waits for a datagram before it reports nothing, so
// that the communication thread can notice a stop request.
constexpr int kReceivePollMilliseconds = 10;

// Opens an IPv4 datagram socket on the local port (0: search) towards the
// controller and a protocol session over it; the session index or -1.
int open_udp_transport(const char* host, uint16_t local_port, uint16_t controller_port);

// The local port a session's socket is bound to (0 when unknown).
uint16_t udp_local_port(int socket);

int udp_send(int socket, const uint8_t* bytes, int count, const sockaddr_in* peer);
int udp_receive(int socket, uint8_t* bytes, int capacity, const sockaddr_in* peer);
int udp_close(int socket, sockaddr_in* peer);

}  // namespace sarvon
