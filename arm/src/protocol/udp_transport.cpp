/*
 * Carries frames over an IPv4 UDP socket. Opening binds a local port, resolves the controller's
 * address and hands both to open_protocol together with the send, receive and close functions the
 * session then runs on. The peer address is allocated while opening; it belongs to the session
 * once open_protocol has succeeded, and udp_close deletes it. The range of the local port search
 * is shared state that applies to later opens.
 */
#include "protocol/udp_transport.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "protocol/protocol.h"

namespace sarvon {
namespace {

std::atomic<uint16_t> search_first{kFirstLocalPort};
std::atomic<int> search_count{kLocalPortCount};

bool bind_port(int fd, uint16_t port) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = htons(port);
  return bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0;
}

bool bind_local(int fd, uint16_t local_port) {
  if (local_port != 0) return bind_port(fd, local_port);
  const uint16_t first = search_first.load();
  const int count = search_count.load();
  // Binding to port 0 lets the system choose a free port.
  if (count <= 0) return bind_port(fd, 0);
  for (int i = 0; i < count; ++i) {
    if (bind_port(fd, static_cast<uint16_t>(first + i))) return true;
    // Only a port already in use moves the search on; another error ends it with errno intact. The
    // default range covers 3131 to 3140.
    if (errno != EADDRINUSE) return false;
  }
  return false;
}

bool resolve_peer(const char* host, uint16_t port, sockaddr_in& peer) {
  peer = sockaddr_in{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) == 0 && found != nullptr) {
    peer.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
  }
  if (found != nullptr) freeaddrinfo(found);
  // When the look-up fails the text is still tried as a dotted address; inet_pton reports success
  // only with 1.
  return inet_pton(AF_INET, host, &peer.sin_addr) == 1;
}

}  // namespace

void set_local_port_search(LocalPortSearch search) {
  search_first = search.first;
  search_count = search.count;
}

LocalPortSearch local_port_search() { return LocalPortSearch{search_first.load(), search_count.load()}; }

int open_udp_transport(const char* host, uint16_t local_port, uint16_t controller_port) {
  if (host == nullptr || *host == '\0') return -1;
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (!bind_local(fd, local_port)) {
    // Closing the socket may change errno, so the reason for the failed bind is kept across it.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  auto* peer = new (std::nothrow) sockaddr_in;
  // A controller port of 0, which an empty text after '#' produces, selects the default 5000.
  if (peer == nullptr || !resolve_peer(host, controller_port == 0 ? kDefaultControllerPort : controller_port, *peer)) {
    delete peer;
    ::close(fd);
    errno = EHOSTUNREACH;
    return -1;
  }
  const int session = open_protocol(fd, udp_receive, udp_send, udp_close, peer);
  if (session < 0) {
    const int saved = errno;
    // A refused session has not taken over the peer, so both the peer and the socket are released
    // here.
    delete peer;
    ::close(fd);
    errno = saved;
  }
  return session;
}

uint16_t udp_local_port(int socket) {
  sockaddr_in local{};
  socklen_t length = sizeof(local);
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  return ntohs(local.sin_port);
}

int udp_send(int socket, const uint8_t* bytes, int count, const sockaddr_in* peer) {
  const ssize_t sent = sendto(socket, bytes, static_cast<size_t>(count), MSG_NOSIGNAL,
                              reinterpret_cast<const sockaddr*>(peer), sizeof(*peer));
  if (sent < 0) return -1;
  if (sent != count) {
    errno = ENODATA;
    return -1;
  }
  return static_cast<int>(sent);
}

int udp_receive(int socket, uint8_t* bytes, int capacity, const sockaddr_in* peer) {
  pollfd waiting{socket, POLLIN, 0};
  const int ready = poll(&waiting, 1, kReceivePollMilliseconds);
  if (ready == 0) return 0;
  // A wait interrupted by a signal counts as a quiet poll, not as an error.
  if (ready < 0) return errno == EINTR ? 0 : -1;
  sockaddr_in source{};
  socklen_t source_length = sizeof(source);
  // MSG_TRUNC makes the result the datagram's real size, so a datagram larger
  // than the buffer is seen and dropped by the caller.
  const ssize_t size = recvfrom(socket, bytes, static_cast<size_t>(capacity), MSG_TRUNC | MSG_DONTWAIT,
                                reinterpret_cast<sockaddr*>(&source), &source_length);
  // MSG_DONTWAIT keeps the call from blocking if the datagram that poll announced is gone by now,
  // for example discarded for a bad checksum; that case counts as nothing received.
  if (size < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
  // The datagram has already left the socket's queue, so a sender address other than the peer's
  // means it is dropped.
  if (source.sin_family != AF_INET || source.sin_addr.s_addr != peer->sin_addr.s_addr) {
    errno = EACCES;
    return -1;
  }
  return static_cast<int>(size);
}

int udp_close(int socket, sockaddr_in* peer) {
  delete peer;
  return ::close(socket) == 0 ? 0 : -1;
}

}  // namespace sarvon
