/*
 * Implements the library's C interface and the process-wide state behind it. InitTalvexAPI creates
 * the server list and, when not reading the file, a thread that works on it; lookups copy entries
 * out, and ConnectToTalvex resolves a robot proxy, while CObjectFactory builds proxies from type
 * names. listLock guards the list pointer, and the list has a lock of its own, taken second where
 * both are needed. discoveryThread has no lock, so initialising and closing must not overlap.
 */
#include "Exports.h"

#include "Log.h"
#include "ServerDatabase.h"

#include <TalvexAPI/TalvexAPI.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

std::atomic<bool> initialised{false};
std::atomic<bool> discoveryRunning{false};
std::mutex listLock;  // guards the list pointer, not the list
CServerDatabase* serverList = nullptr;
// A pointer, so that no static destructor of this file can meet a running thread.
std::thread* discoveryThread = nullptr;
// The discovery thread reads these when it starts, so SetDiscoveryPorts must come before
// InitTalvexAPI(false).
int discoveryFirstPort = 8200;
int discoveryLastPort = 8204;

constexpr const char* kRendererPath = "ZEL0.ZELMachine.ZEL3DOFModel.HapticRenderer";

void CopyEntry(const ServerEntry& entry, TalvexInfo* info) {
  std::strncpy(info->name, entry.name.GetText(), sizeof info->name - 1);
  info->name[sizeof info->name - 1] = '\0';
  std::strncpy(info->address, entry.address.GetText(), sizeof info->address - 1);
  info->address[sizeof info->address - 1] = '\0';
  info->port = entry.port;
}

bool StartLibrary(bool fromFile) {
  CServerDatabase* list = nullptr;
  try {
    list = fromFile ? new CServerTextFileDatabase(CStr("servers.db")) : new CServerDatabase;
  } catch (...) {
    return false;
  }
  {
    std::lock_guard<std::mutex> guard(listLock);
    serverList = list;
  }
  if (!fromFile) {
    // Set before the thread starts, since the thread is handed this flag and could otherwise find
    // it still false.
    discoveryRunning = true;
    try {
      discoveryThread =
          new std::thread([list] { RunDiscovery(*list, discoveryRunning, discoveryFirstPort, discoveryLastPort); });
    } catch (...) {
      discoveryRunning = false;
      return false;
    }
  }
  return true;
}

}  // namespace

// The order matters: the thread works on the list by reference, so it is joined before the list is
// deleted. Taking the pointer away under listLock lets a lookup in progress finish and makes later
// ones find null. With nothing started, the steps have no effect.
void ShutDownLibrary() {
  discoveryRunning = false;
  if (discoveryThread != nullptr) {
    discoveryThread->join();
    delete discoveryThread;
    discoveryThread = nullptr;
  }
  CServerDatabase* list = nullptr;
  {
    std::lock_guard<std::mutex> guard(listLock);
    list = serverList;
    serverList = nullptr;
  }
  delete list;
  initialised = false;
}

void SetDiscoveryPorts(int firstPort, int lastPort) {
  discoveryFirstPort = firstPort;
  discoveryLastPort = lastPort;
}

// listLock is held during the whole lookup, so ShutDownLibrary cannot delete the list in the
// middle of it.
bool LookupServer(const char* name, ServerEntry& entry) {
  std::lock_guard<std::mutex> guard(listLock);
  return serverList != nullptr && name != nullptr && serverList->Lookup(name, entry);
}

// Returns a new proxy, or null for an unknown name or when create is false. Both renderer names
// give the same class, CKexTalvex, which ConnectToTalvex casts to.
IAddressableObject* CObjectFactory::CreateProxy(CStr typeName, bool create) {
  if (!create) {
    return nullptr;
  }
  if (typeName == "CZEL3DOFHapticRenderer" || typeName == "CZEL4DOFHapticRenderer") {
    return new CKexTalvex;
  }
  if (typeName == "CKexSpring") {
    return new CKexSpring;
  }
  if (typeName == "CKexDamper") {
    return new CKexDamper;
  }
  if (typeName == "CKexConstantForce") {
    return new CKexConstantForce;
  }
  if (typeName == "CKexBlock") {
    return new CKexBlock;
  }
  if (typeName == "CKexCylinder") {
    return new CKexCylinder;
  }
  if (typeName == "CKexCone") {
    return new CKexCone;
  }
  if (typeName == "CKexTorus") {
    return new CKexTorus;
  }
  if (typeName == "CKexSphere") {
    return new CKexSphere;
  }
  if (typeName == "CKexButton") {
    return new CKexButton;
  }
  if (typeName == "CKexRingSpring") {
    return new CKexRingSpring;
  }
  if (typeName == "CKexRingDamper") {
    return new CKexRingDamper;
  }
  if (typeName == "CKexRingConstantForce") {
    return new CKexRingConstantForce;
  }
  return nullptr;
}

CLocalBootStrapper::CLocalBootStrapper() {
  // The factory lives as long as the process.
  static CObjectFactory factory;
  CBootStrapper::StartWith(&factory);
  SetMessageLogMode(0);
  SetDebugLogMode(0);
  SetErrorLogMode(0);
}

extern "C" {

// The catch-all keeps exceptions from crossing the C interface.
bool InitTalvexAPI(bool fromFile) {
  try {
    // A second initialisation starts from a fresh list instead of leaking the old one
    // and running two discovery threads.
    if (initialised) {
      ShutDownLibrary();
    }
    initialised = StartLibrary(fromFile);
    return initialised;
  } catch (...) {
    return false;
  }
}

bool CloseTalvexAPI() {
  try {
    ShutDownLibrary();
  } catch (...) {
  }
  return false;
}

bool TalvexAPIInitialised() { return initialised; }

// A null name is tested after the initialisation, so even such a call can load the server list.
CKexTalvex* ConnectToTalvex(const char* name) {
  try {
    if (!initialised && !InitTalvexAPI(true)) {
      return nullptr;
    }
    if (name == nullptr) {
      return nullptr;
    }
    PrintBrokerMessage("Trying to connect to %s", name);
    IAddressableObject* object = CSkywayObjectAdapter::staticFacade.Resolve(kRendererPath, name);
    // An object of another type gives null here and must be deleted, as the caller gets no pointer
    // to it; deleting a null object does nothing.
    auto* robot = dynamic_cast<CKexTalvex*>(object);
    if (robot == nullptr) {
      delete object;
      return nullptr;
    }
    robot->SetServerName(CStr(name));
    return robot;
  } catch (...) {
    return nullptr;
  }
}

bool GetTalvexByName(const char* name, TalvexInfo* info) {
  if (!initialised || name == nullptr || info == nullptr) {
    return false;
  }
  std::lock_guard<std::mutex> guard(listLock);
  if (serverList == nullptr) {
    return false;
  }
  // Held until the copy is done: entry points into the list, which the discovery thread may be
  // changing.
  std::lock_guard<std::recursive_mutex> entries(serverList->Lock());
  ServerEntry* entry = serverList->Find(name);
  if (entry == nullptr) {
    return false;
  }
  CopyEntry(*entry, info);
  return true;
}

// The list can change between GetNrOfOnlineTalvexs and this call, so a caller that loops over the
// count must still expect false.
bool GetTalvexByNr(unsigned int number, TalvexInfo* info) {
  if (!initialised || info == nullptr) {
    return false;
  }
  std::lock_guard<std::mutex> guard(listLock);
  if (serverList == nullptr) {
    return false;
  }
  std::lock_guard<std::recursive_mutex> entries(serverList->Lock());
  ServerEntry* entry = serverList->At(number);
  if (entry == nullptr) {
    return false;
  }
  CopyEntry(*entry, info);
  return true;
}

unsigned int GetNrOfOnlineTalvexs() {
  if (!initialised) {
    return 0;
  }
  std::lock_guard<std::mutex> guard(listLock);
  return serverList != nullptr ? serverList->Count() : 0;
}

// Returns 0 with or without a target. The texts are string literals and must not be freed.
int Version(VersionInfo* info) {
  if (info == nullptr) {
    return 0;
  }
  info->major = 1;
  info->minor = 4;
  info->build = 2;
  info->revision = 0;
  info->name = "TalvexAPI";
  info->date = "May 22 2008";
  info->buildType = "Release version";
  return 0;
}

}  // extern "C"
