// The list of known robot servers, filled from "servers.db" or by discovery.
#pragma once

#include <TalvexAPI/Str.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

struct ServerEntry {
  CStr name;
  CStr address;
  int port = 0;
  bool seen = false;
};

class CServerDatabase {
 public:
  CServerDatabase();
  virtual ~CServerDatabase();
  CServerDatabase(const CServerDatabase&) = delete;
  CServerDatabase& operator=(const CServerDatabase&) = delete;

  // Null, and nothing added, when an entry of that name exists.
  ServerEntry* Add(CStr address, int port, CStr name);
  bool RemoveAt(uint32_t index);
  ServerEntry* At(uint32_t index);
  uint32_t IndexOf(const char* name);
  bool Contains(const char* name);
  ServerEntry* Find(const char* name);
  bool Lookup(const char* name, ServerEntry& entry);
  uint32_t Count();

  // One ageing pass: unseen entries go, the others are marked unseen.
  void Age();
  // Handles one announcement text; true when it named a server.
  bool HandleAnnouncement(const char* text);

  // Held by callers that search and copy entries in one step.
  std::recursive_mutex& Lock() { return lock_; }

 private:
  std::vector<ServerEntry*> entries_;
  std::recursive_mutex lock_;
};

class CServerTextFileDatabase : public CServerDatabase {
 public:
  explicit CServerTextFileDatabase(CStr fileName);
};

// The library's current list (null when not initialised); looked up by name resolution.
bool LookupServer(const char* name, ServerEntry& entry);

// Receives announcements on the first of the ports firstPort..lastPort that binds, while
// running stays true; the list gains and ages entries as they come and go.
void RunDiscovery(CServerDatabase& database, const std::atomic<bool>& running, int firstPort, int lastPort);
