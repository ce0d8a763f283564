// Name lookup of the zeb portability library: host text to addresses, the resolver, and
// the host-name cache that background reverse lookups fill.
#include "zsockaddr.h"

#include <zeb/zsocket.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <vector>

// Reported under the socket module's name, as the rest of the socket code is.
#define ZSOCKET_ASSERT(expression, text) \
  ((expression) ? static_cast<void>(0) : AssertionFailed("zsocket", __LINE__, text))

namespace {

using zeb_internal::DottedText;
using zeb_internal::MakeSockAddr;

// Holds either the dotted text, as a placeholder, or the resolved name. Callers and lookup threads
// both use it, so mNames may be touched only with mMutex held.
struct HostNameCache {
  ZMutex mMutex;
  std::map<std::uint32_t, std::string> mNames;  // keyed by address in network order
};

HostNameCache& Cache() {
  // Not destroyed at exit, so a lookup thread still running then does not write into a dead map.
  static HostNameCache* const cache = new HostNameCache;
  return *cache;
}

// Lets one reverse lookup run at a time. It is separate from the cache's mutex, so a slow resolver
// does not hold up callers that only read the cache.
ZMutex& LookupMutex() {
  static ZMutex* const mutex = new ZMutex;
  return *mutex;
}

// Dotted text of four octets 0 to 255; text after the fourth number is ignored, as
// the "%d.%d.%d.%d" reading of it does.
bool ParseDotted(const char* text, std::uint32_t& address) {
  std::uint32_t result = 0;
  const char* position = text;
  for (int octet = 0; octet < 4; ++octet) {
    if (octet > 0) {
      if (*position != '.') {
        return false;
      }
      ++position;
    }
    if (*position < '0' || *position > '9') {
      return false;
    }
    unsigned value = 0;
    while (*position >= '0' && *position <= '9') {
      value = value * 10 + static_cast<unsigned>(*position - '0');
      // Checked after each digit, so a long run of digits is rejected before value can overflow.
      if (value > 255) {
        return false;
      }
      ++position;
    }
    result = (result << 8) | value;
  }
  address = result;
  return true;
}

}  // namespace

// Answers an address in host order, trying dotted text, then the fixed names, then the resolver,
// which may block. 0xffffffff stands for failure as well as for broadcast, so callers cannot tell
// the two apart.
std::uint32_t ParseHostAddress(const char* text) {
  if (!text) {
    return 0xffffffffu;
  }
  bool numeric = true;
  for (const char* c = text; *c; ++c) {
    if (!((*c >= '0' && *c <= '9') || *c == '.')) {
      numeric = false;
      break;
    }
  }
  // Text of digits and dots alone does not reach the resolver, so "1.2.3" fails at once. Empty
  // text also lands here and fails.
  if (numeric) {
    std::uint32_t address = 0;
    return ParseDotted(text, address) ? address : 0xffffffffu;
  }
  if (std::strcmp(text, "localhost") == 0) {
    return 0x7f000001u;
  }
  if (std::strcmp(text, "(broadcast)") == 0) {
    return 0xffffffffu;
  }
  if (std::strcmp(text, "(any)") == 0) {
    return 0;
  }
  std::uint32_t address = 0;
  return ResolveHostName(text, address) ? address : 0xffffffffu;
}

// Takes the first usable IPv4 address and stores it in host order. outAddress is left alone on
// failure.
bool ResolveHostName(const char* name, std::uint32_t& outAddress) {
  if (!name) {
    return false;
  }
  StartupWinsock();
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  bool resolved = false;
  if (getaddrinfo(name, nullptr, &hints, &found) == 0 && found) {
    for (addrinfo* entry = found; entry; entry = entry->ai_next) {
      if (entry->ai_family != AF_INET || !entry->ai_addr) {
        continue;
      }
      ZSOCKET_ASSERT(entry->ai_addrlen >= sizeof(sockaddr_in), "sizeof(outAddress) >= unsigned (hp->h_length)");
      if (entry->ai_addrlen < sizeof(sockaddr_in)) {
        continue;
      }
      sockaddr_in address;
      // Copied out rather than read through a cast pointer, which avoids aliasing a generic
      // sockaddr.
      std::memcpy(&address, entry->ai_addr, sizeof address);
      outAddress = ntohl(address.sin_addr.s_addr);
      resolved = true;
      break;
    }
  }
  if (found) {
    freeaddrinfo(found);
  }
  ReleaseWinsock();
  return resolved;
}

// Blocks until the system resolver answers. On failure buffer is untouched; on success the name is
// terminated and cut to length - 1 characters.
bool ReverseLookup(std::uint32_t address, char* buffer, int length) {
  if (!buffer || length <= 0) {
    return false;
  }
  ZLocker lock(LookupMutex());
  char name[NI_MAXHOST + 1] = {};
#ifndef ZEB_ODONTA
  sockaddr_in socketAddress = MakeSockAddr(address, 0);
  // NI_NAMEREQD makes an address without a name fail; otherwise getnameinfo would answer its
  // numeric text as if it were a name.
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&socketAddress), sizeof socketAddress, name, sizeof name - 1,
                  nullptr, 0, NI_NAMEREQD) != 0) {
    return false;
  }
#else
  in_addr networkAddress{htonl(address)};
  hostent entry{};
  hostent* result = nullptr;
  int error = 0;
  // The strings of the result, h_name included, point into this buffer, so it must live until the
  // name has been copied.
  std::vector<char> work(8192);
  if (gethostbyaddr_r(&networkAddress, sizeof networkAddress, AF_INET, &entry, work.data(), work.size(), &result,
                      &error) != 0 ||
      !result || !result->h_name) {
    return false;
  }
  std::snprintf(name, sizeof name, "%s", result->h_name);
#endif
  std::snprintf(buffer, static_cast<std::size_t>(length), "%s", name);
  return true;
}

// Does not wait for the resolver: the first call for an address answers its dotted text and starts
// a background lookup, and later calls answer the name once Run has stored it.
std::string LookupHostName(std::uint32_t address) {
  std::uint32_t key = htonl(address);
  std::string dotted = DottedText(address);
  {
    HostNameCache& cache = Cache();
    ZLocker lock(cache.mMutex);
    auto entry = cache.mNames.find(key);
    if (entry != cache.mNames.end()) {
      return entry->second;
    }
    StartupWinsock();
    // Stored before the thread exists, so a second caller finds an entry and starts no second
    // lookup, and the placeholder cannot overwrite a resolved name. If the lookup fails, the
    // dotted text stays.
    cache.mNames[key] = dotted;
  }
  // A lookup that does not start (broadcast-like addresses) is freed at once; one
  // that starts frees itself.
  bool starts = (address & 0xffu) != 0xffu;
  auto* lookup = new ZAsyncNameLookup(address);
  if (!starts) {
    delete lookup;
  }
  return dotted;
}

ZAsyncNameLookup::ZAsyncNameLookup(std::uint32_t address)
    : ZThread("ZAsyncNameLookup", 0, 0, nullptr), mAddress(address), mStarted(false) {
  if ((address & 0xffu) != 0xffu) {
    // Set before Start, because no member may be touched afterwards.
    mStarted = true;
    Start(0);  // the thread may delete this object at any moment from here on
  }
}

// Runs on the lookup thread. The slow lookup is done before the cache is locked, and a failed one
// leaves the placeholder in place. Address 0 is not looked up.
void ZAsyncNameLookup::Run() {
  if (mAddress != 0) {
    char name[513];
    if (ReverseLookup(mAddress, name, sizeof name)) {
      HostNameCache& cache = Cache();
      ZLocker lock(cache.mMutex);
      cache.mNames[htonl(mAddress)] = name;
    }
  }
  // The object owns itself once started, so it must come from new, and nothing may use a member
  // after this.
  delete this;
}
