/*
 * Splits a controller address into host, local port and controller port, taking optional prefixes
 * off the front first and then cutting at ':' and '#'. The result is built in a local copy and
 * handed over only once each part has passed, so a failed parse leaves the caller's target
 * untouched.
 */
#include "protocol/connection_string.h"

#include <strings.h>

namespace sarvon {
namespace {

constexpr char kScheme[] = "udpxdr://";
constexpr size_t kSchemeLength = sizeof(kScheme) - 1;

// Digits only; empty counts as 0. False for anything else or above 65535.
bool parse_port(const std::string& text, uint16_t& port) {
  unsigned long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
    // Tested after each digit, so a long digit string stops at the first value above 65535 and
    // cannot overflow.
    if (value > 65535) return false;
  }
  port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

bool parse_connection_string(const char* text, ConnectionTarget& target) {
  if (text == nullptr) return false;
  std::string rest(text);
  if (rest.size() >= 4 && strncasecmp(rest.c_str(), "url:", 4) == 0) rest.erase(0, 4);
  if (rest.find("://") == std::string::npos) rest.insert(0, kScheme);
  if (rest.size() < kSchemeLength || strncasecmp(rest.c_str(), kScheme, kSchemeLength) != 0) return false;
  rest.erase(0, kSchemeLength);

  const size_t host_end = rest.find_first_of(":#");
  const std::string host = rest.substr(0, host_end);
  std::string local_text = "0";
  std::string controller_text = "5000";
  const size_t hash = rest.find('#');
  if (host_end != std::string::npos && rest[host_end] == ':') {
    // For arm:3135#5001, host_end is 3 and hash is 8, so the 8 - 3 - 1 = 4 characters from index 4
    // give 3135.
    local_text = rest.substr(host_end + 1, hash == std::string::npos ? std::string::npos : hash - host_end - 1);
  }
  if (hash != std::string::npos) controller_text = rest.substr(hash + 1);

  ConnectionTarget parsed;
  parsed.host = host;
  if (!parse_port(controller_text, parsed.controller_port)) return false;
  if (!parse_port(local_text, parsed.local_port)) return false;
  if (parsed.host.empty()) return false;
  target = parsed;
  return true;
}

}  // namespace sarvon
