// Address helpers shared by the socket and the name-lookup code of zeb.
#pragma once

#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <netinet/in.h>
#include <string>

namespace zeb_internal {

// IPv4 socket address of an address and port given in host order.
inline sockaddr_in MakeSockAddr(std::uint32_t ip, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(ip);
  return address;
}

// Dotted text of an address in host order.
inline std::string DottedText(std::uint32_t ip) {
  char text[32];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", (ip >> 24) & 0xff, (ip >> 16) & 0xff, (ip >> 8) & 0xff, ip & 0xff);
  return text;
}

}  // namespace zeb_internal
