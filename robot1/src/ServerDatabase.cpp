/*
 * Keeps the list of servers by unique name and fills it from a text file or from announcements
 * received over UDP. RunDiscovery passes each datagram to HandleAnnouncement, which adds the
 * server or marks it as seen, and regularly calls Age, which drops entries not seen since the
 * previous ageing. The database owns its entries, and pointers it hands out end with the entry, so
 * other threads should use Lookup, which copies under the lock.
 */
#include "ServerDatabase.h"

#include "IPsock.h"
#include "Log.h"
#include "Tasks.h"

#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr uint32_t kMaxAddressToken = 63;
constexpr uint32_t kMaxNameToken = 255;
constexpr size_t kMaxAnnouncedName = 63;
constexpr size_t kMaxAnnouncedAddress = 15;
constexpr size_t kMaxAnnouncedPortDigits = 5;
// An entry has to be announced at least once in every 25 passes to stay in the list.
constexpr int kPassesPerAgeing = 25;

// A decimal port of 0..65535, the whole token.
bool ParsePort(const std::string& text, int& port) {
  // Five characters at most keep the value far inside the range of long. 65536 gets past this test
  // and is refused below; 00080 is accepted as 80.
  if (text.empty() || text.size() > 5) {
    return false;
  }
  for (char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  const long value = std::strtol(text.c_str(), nullptr, 10);
  if (value > 65535) {
    return false;
  }
  port = static_cast<int>(value);
  return true;
}

// The text after the first key up to the next ';'; false when either is missing.
bool Field(const std::string& text, const char* key, std::string& value) {
  // In "name=R1;server=10-0-0-5:2090;" the key "name=" gives R1. The closing ';' is required, so a
  // text cut off inside the value is refused.
  const size_t start = text.find(key);
  if (start == std::string::npos) {
    return false;
  }
  const size_t from = start + std::strlen(key);
  const size_t end = text.find(';', from);
  if (end == std::string::npos) {
    return false;
  }
  value = text.substr(from, end - from);
  return true;
}

}  // namespace

CServerDatabase::CServerDatabase() = default;

CServerDatabase::~CServerDatabase() {
  for (ServerEntry* entry : entries_) {
    delete entry;
  }
}

// Takes the lock before the name check, so two threads can't both find the name free and add it
// twice. The new entry starts unseen.
ServerEntry* CServerDatabase::Add(CStr address, int port, CStr name) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (Contains(name.GetText())) {
    return nullptr;
  }
  auto* entry = new ServerEntry{name, address, port, false};
  entries_.push_back(entry);
  return entry;
}

bool CServerDatabase::RemoveAt(uint32_t index) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (index >= entries_.size()) {
    return false;
  }
  // Frees the entry before its slot goes; pointers obtained earlier from At or Find end here, and
  // later entries move down by one index.
  delete entries_[index];
  entries_.erase(entries_.begin() + index);
  return true;
}

ServerEntry* CServerDatabase::At(uint32_t index) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return index < entries_.size() ? entries_[index] : nullptr;
}

uint32_t CServerDatabase::IndexOf(const char* name) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  for (uint32_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i]->name == name) {
      return i;
    }
  }
  // The list size stands for "not found", which no entry can have as its index.
  return static_cast<uint32_t>(entries_.size());
}

bool CServerDatabase::Contains(const char* name) { return Find(name) != nullptr; }

ServerEntry* CServerDatabase::Find(const char* name) {
  // Stays locked from the search to the access, so the index can't go stale. IndexOf locks again,
  // which works because the mutex is recursive.
  std::lock_guard<std::recursive_mutex> guard(lock_);
  const uint32_t index = IndexOf(name);
  return index < entries_.size() ? entries_[index] : nullptr;
}

bool CServerDatabase::Lookup(const char* name, ServerEntry& entry) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  ServerEntry* found = Find(name);
  if (found == nullptr) {
    return false;
  }
  entry = *found;
  return true;
}

uint32_t CServerDatabase::Count() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return static_cast<uint32_t>(entries_.size());
}

void CServerDatabase::Age() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Survivors are moved to the front in their old order: if the second of three entries is unseen,
  // the third moves to slot 1 and the list shrinks to 2.
  size_t kept = 0;
  for (ServerEntry* entry : entries_) {
    if (entry->seen) {
      entry->seen = false;
      entries_[kept++] = entry;
    } else {
      delete entry;
    }
  }
  entries_.resize(kept);
}

bool CServerDatabase::HandleAnnouncement(const char* datagram) {
  const std::string text(datagram);
  if (text.find("browsertype=ZEL") == std::string::npos) {
    return false;
  }
  std::string name;
  std::string server;
  if (!Field(text, "name=", name) || !Field(text, "server=", server)) {
    return false;
  }
  if (name.empty() || name.size() > kMaxAnnouncedName) {
    return false;
  }
  // 10-0-0-5:2090: the first three '-' stand for '.'.
  int dashes = 0;
  // Stops at the colon so that the port is left alone. A fourth '-' before the colon stays in the
  // address.
  for (char& c : server) {
    if (c == ':') {
      break;
    }
    if (c == '-' && dashes < 3) {
      c = '.';
      ++dashes;
    }
  }
  const size_t colon = server.find(':');
  if (dashes < 3 || colon == std::string::npos) {
    return false;
  }
  const std::string address = server.substr(0, colon);
  const std::string portText = server.substr(colon + 1);
  int port = 0;
  if (address.empty() || address.size() > kMaxAnnouncedAddress || portText.size() > kMaxAnnouncedPortDigits ||
      !ParsePort(portText, port)) {
    return false;
  }
  // Held over search, insertion and marking; otherwise Age could delete the entry in between. A
  // known name only has its mark renewed, and its stored address and port stay as they were.
  std::lock_guard<std::recursive_mutex> guard(lock_);
  ServerEntry* entry = Find(name.c_str());
  if (entry == nullptr) {
    entry = Add(CStr(address.c_str()), port, CStr(name.c_str()));
  }
  if (entry != nullptr) {
    entry->seen = true;
  }
  return true;
}

CServerTextFileDatabase::CServerTextFileDatabase(CStr fileName) {
  FILE* file = std::fopen(fileName.GetText(), "r");
  if (file == nullptr) {
    LogDebug("CORBA Error: Couldn't open file <servers.db>");
    return;
  }
  // Records of three white-space separated tokens: address, port, name.
  std::string tokens[3];
  // Counts the tokens of the current record. Line ends are ordinary white space here, so a record
  // may span lines, and one missing token shifts all that follow.
  int filled = 0;
  std::string token;
  bool tooLong = false;
  auto finishToken = [&] {
    if (token.empty()) {
      return;
    }
    tokens[filled++] = token;
    token.clear();
    if (filled < 3) {
      return;
    }
    filled = 0;
    int port = 0;
    // A record that fails a check is dropped whole, and reading goes on with the next three
    // tokens.
    if (!tooLong && tokens[0].size() <= kMaxAddressToken && tokens[2].size() <= kMaxNameToken &&
        ParsePort(tokens[1], port)) {
      Add(CStr(tokens[0].c_str()), port, CStr(tokens[2].c_str()));
    }
    tooLong = false;
  };
  int c = 0;
  while ((c = std::fgetc(file)) != EOF) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      finishToken();
    } else if (token.size() <= kMaxNameToken) {
      token.push_back(static_cast<char>(c));
    } else {
      tooLong = true;  // the record is dropped when it completes
    }
  }
  // Completes a last token that ends at the end of the file without white space after it.
  finishToken();
  std::fclose(file);
}

void RunDiscovery(CServerDatabase& database, const std::atomic<bool>& running, int firstPort, int lastPort) {
  IPsock socket(IPsock::kUdp);
  bool bound = false;
  for (int port = firstPort; port <= lastPort && !bound; ++port) {
    bound = socket.BindAny(port) == 0;
  }
  if (!bound) {
    return;
  }
  char buffer[1024];
  int passes = 0;
  while (running) {
    // Wake up now and then to see whether the library is closing; a wake-up without a
    // datagram is not a pass.
    pollfd waiting{socket.GetSocket(), POLLIN, 0};
    const int ready = poll(&waiting, 1, 100);
    if (ready == 0 || (ready < 0 && errno == EINTR)) {
      continue;
    }
    // One byte less than the buffer, which leaves room for the terminator even when the datagram
    // fills it.
    const int count = socket.Receive(buffer, 1023);
    if (count >= 0) {
      buffer[count] = '\0';
      database.HandleAnnouncement(buffer);
    }
    // Ageing counts passes, not time: while nothing arrives the loop never gets here, and the list
    // stays as it is.
    if (++passes >= kPassesPerAgeing) {
      database.Age();
      passes = 0;
    }
    TaskDelay(50);
  }
}
