// Plain POSIX peers on loopback addresses for the socket tests.
#pragma once

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace loopback {

inline sockaddr_in Endpoint(const std::string& ip, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
  return address;
}

inline std::uint16_t LocalPort(int descriptor) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// Owns one descriptor.
class Descriptor {
 public:
  explicit Descriptor(int descriptor = -1) : mDescriptor(descriptor) {}
  ~Descriptor() { Reset(); }
  Descriptor(Descriptor&& other) noexcept : mDescriptor(other.mDescriptor) { other.mDescriptor = -1; }
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      Reset();
      mDescriptor = other.mDescriptor;
      other.mDescriptor = -1;
    }
    return *this;
  }
  void Reset() {
    if (mDescriptor != -1) {
      close(mDescriptor);
      mDescriptor = -1;
    }
  }
  int Get() const { return mDescriptor; }

 private:
  int mDescriptor;
};

// TCP listener on ip, port 0 unless given.
inline Descriptor Listen(const std::string& ip, int backlog = 8, std::uint16_t port = 0) {
  Descriptor listener(socket(AF_INET, SOCK_STREAM, 0));
  int on = 1;
  setsockopt(listener.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address = Endpoint(ip, port);
  if (bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener.Get(), backlog) != 0) {
    return Descriptor();
  }
  return listener;
}

// Accepts one connection within timeoutMs; invalid descriptor on time-out.
inline Descriptor Accept(int listener, int timeoutMs = 10000) {
  pollfd entry{listener, POLLIN, 0};
  if (poll(&entry, 1, timeoutMs) != 1) {
    return Descriptor();
  }
  return Descriptor(accept(listener, nullptr, nullptr));
}

// A TCP port on ip that nothing listens on (bound briefly, then released).
inline std::uint16_t UnusedPort(const std::string& ip) {
  Descriptor probe(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address = Endpoint(ip, 0);
  bind(probe.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  return LocalPort(probe.Get());
}

// UDP socket bound to ip, port 0.
inline Descriptor BoundUdp(const std::string& ip) {
  Descriptor udp(socket(AF_INET, SOCK_DGRAM, 0));
  sockaddr_in address = Endpoint(ip, 0);
  if (bind(udp.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return Descriptor();
  }
  return udp;
}

inline bool SendDatagram(int descriptor, const sockaddr_in& to, const std::string& data) {
  return sendto(descriptor, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
         static_cast<ssize_t>(data.size());
}

// Reads exactly n bytes or until the stream ends or fails.
inline std::vector<unsigned char> ReadAll(int descriptor, std::size_t n) {
  std::vector<unsigned char> data;
  data.reserve(n);
  unsigned char buffer[65536];
  while (data.size() < n) {
    pollfd entry{descriptor, POLLIN, 0};
    if (poll(&entry, 1, 10000) != 1) {
      break;
    }
    ssize_t count = recv(descriptor, buffer, sizeof buffer, 0);
    if (count <= 0) {
      break;
    }
    data.insert(data.end(), buffer, buffer + count);
  }
  return data;
}

// True when a non-blocking connect to the endpoint is still pending after waitMs.
inline bool ConnectStaysPending(Descriptor& client, const sockaddr_in& to, int waitMs) {
  client = Descriptor(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
  if (connect(client.Get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
    return false;
  }
  if (errno != EINPROGRESS) {
    return false;
  }
  pollfd entry{client.Get(), POLLOUT, 0};
  return poll(&entry, 1, waitMs) == 0;
}

}  // namespace loopback
