// The connection string that names the controller.
#pragma once

#include <cstdint>
#include <string>

namespace sarvon {

struct ConnectionTarget {
  std::string host;
  uint16_t local_port = 0;  // 0: search 3131..3140
  uint16_t controller_port = 5000;
};

// Parses [url:][udpxdr://]host[:localport][#controllerport]; false on a
// syntax error (no such scheme, empty host, non-digit or too large port).
bool parse_connection_string(const char* text, ConnectionTarget& target);

}  // namespace sarvon
