/*
 * Connects names and calls to objects, local or on a server. Resolve finds a server's address,
 * finds or opens a manager and channel, queries the alias and has the factory build a proxy from
 * the answer. Queries and calls made by Invoke work alike: take a key, send it along, wait until
 * HandleReply has filled that key's slot, read the slot, then free the key. Managers, factory and
 * waits are shared by all adapters; object table, keys and slots belong to one. Remote names
 * resolve only after a factory is registered.
 */
#include "ObjectAdapter.h"

#include "CommunicationManager.h"
#include "Log.h"
#include "ServerDatabase.h"

#include <cstring>

namespace {

constexpr int kQueryAlias = 514;
constexpr int kQueryAliasReply = 515;
constexpr const char* kUndefinedType = "_SWM_UNDEFINED_TYPE";

void ReportResolveFailure(const char* path) { LogError("returnObject = %d : \"%s\"", 0, path); }

}  // namespace

// ---- ObjectTable

ObjectTable::ObjectTable() : count_(0), entries_() {}

// Deletes the entries, not the registered objects, which the table does not own.
ObjectTable::~ObjectTable() {
  for (Entry*& entry : entries_) {
    delete entry;
    entry = nullptr;
  }
}

uint32_t ObjectTable::Register(IAddressableObject* object) {
  std::lock_guard<std::mutex> guard(lock_);
  if (count_ >= kSize) {
    return kSize;
  }
  // Ids are reused: with 0, 1 and 2 taken and 1 unregistered, the next object gets 1. An id kept
  // past Unregister may therefore name another object.
  for (uint32_t id = 0; id < kSize; ++id) {
    if (entries_[id] == nullptr) {
      entries_[id] = new Entry{object, CStr()};
      ++count_;
      return id;
    }
  }
  return kSize;
}

void ObjectTable::Unregister(uint32_t id) {
  std::lock_guard<std::mutex> guard(lock_);
  // An object that found the table full holds kSize as its id, and this check makes its removal do
  // nothing.
  if (id < kSize && entries_[id] != nullptr) {
    delete entries_[id];
    entries_[id] = nullptr;
    --count_;
  }
}

// The lock covers the lookup only; the object itself must stay alive for as long as the caller
// uses the result.
IAddressableObject* ObjectTable::FindById(uint32_t id) {
  std::lock_guard<std::mutex> guard(lock_);
  return id < kSize && entries_[id] != nullptr ? entries_[id]->object : nullptr;
}

// Aliases need not be unique; of several equal ones the lowest id wins.
IAddressableObject* ObjectTable::FindByAlias(const char* alias) {
  std::lock_guard<std::mutex> guard(lock_);
  for (Entry* entry : entries_) {
    if (entry != nullptr && entry->alias == alias) {
      return entry->object;
    }
  }
  return nullptr;
}

bool ObjectTable::SetAlias(uint32_t id, const char* alias) {
  std::lock_guard<std::mutex> guard(lock_);
  if (id >= kSize || entries_[id] == nullptr) {
    return false;
  }
  entries_[id]->alias = alias;
  return true;
}

uint32_t ObjectTable::GetCount() {
  std::lock_guard<std::mutex> guard(lock_);
  return count_;
}

// ---- CImplementation

CImplementation::CImplementation() { objectId_ = CSkywayInternalObjectAdapter::staticAdapter.RegisterObject(this); }

CImplementation::~CImplementation() { CSkywayInternalObjectAdapter::staticAdapter.UnregisterObject(objectId_); }

// alias_ changes even when the registration fails, for example because the object got no place in
// the table.
bool CImplementation::SetAlias(CStr alias) {
  alias_ = alias;
  return CSkywayObjectAdapter::staticFacade.RegisterAlias(alias.GetText(), this);
}

bool CImplementation::SetAlias2(CStr alias) { return SetAlias(alias); }

bool CImplementation::HandleRequest(CDataPacket&, CDataPacket&) { return false; }

// ---- CSkywayInternalObjectAdapter

CSkywayInternalObjectAdapter::CSkywayInternalObjectAdapter() {
  // One slot for each request key, so that replies to concurrent requests never share a packet.
  for (CDataPacket*& reply : replies_) {
    reply = new CDataPacket(2048, false);
  }
}

CSkywayInternalObjectAdapter::~CSkywayInternalObjectAdapter() {
  for (CDataPacket*& reply : replies_) {
    delete reply;
    reply = nullptr;
  }
}

// The clone starts with an empty object table, free keys and slots of its own, but uses the same
// static managers and factory.
CSkywayInternalObjectAdapter* CSkywayInternalObjectAdapter::Clone() { return new CSkywayInternalObjectAdapter; }

// Both values go to WaitForKey, where a negative one means no limit. With a negative callWaitMs,
// Invoke would never get to its connection check.
void CSkywayInternalObjectAdapter::SetWaits(int aliasWaitMs, int callWaitMs) {
  aliasWaitMs_ = aliasWaitMs;
  callWaitMs_ = callWaitMs;
}

CCommunicationManager* CSkywayInternalObjectAdapter::GetManagerSlot(int slot) {
  std::lock_guard<std::recursive_mutex> guard(managerLock_);
  return slot >= 0 && slot < kManagerSlots ? managers_[slot] : nullptr;
}

void CSkywayInternalObjectAdapter::CloseAllManagers() {
  CCommunicationManager* managers[kManagerSlots];
  {
    // The slots are emptied under the lock so that nobody finds a manager about to go. The
    // deletion follows without it, because it waits for channel tasks to end.
    std::lock_guard<std::recursive_mutex> guard(managerLock_);
    for (int slot = 0; slot < kManagerSlots; ++slot) {
      managers[slot] = managers_[slot];
      managers_[slot] = nullptr;
    }
  }
  for (CCommunicationManager* manager : managers) {
    delete manager;
  }
}

// Mode 1 wants a client and mode 0 a server; 0 is the failure result. For a host and port already
// present, mode 1 gives 2 if the manager is a plain client, and mode 0 turns that client into a
// server.
int CSkywayInternalObjectAdapter::OpenCommunicationManager(int mode, const char* host, uint32_t port) {
  if (mode != 0 && mode != 1) {
    return 0;
  }
  const char* name = host == nullptr ? "" : host;
  std::lock_guard<std::recursive_mutex> guard(managerLock_);
  if (CCommunicationManager* manager = FindCommunicationManager(name, port)) {
    const bool plainClient = manager->IsInitialised() && !manager->IsServing();
    if (mode == 1) {
      return plainClient ? 2 : 0;
    }
    return plainClient ? manager->StartServer(name, port) : 0;
  }
  int slot = 0;
  while (slot < kManagerSlots && managers_[slot] != nullptr) {
    ++slot;
  }
  if (slot == kManagerSlots) {
    if (mode == 1) {
      LogError("CORBA Error: No free commManager slots");
    }
    return 0;
  }
  auto* manager = new CCommunicationManager;
  managers_[slot] = manager;
  ++managersCreated_;
  return mode == 1 ? manager->Initialise(name, port) : manager->StartServer(name, port);
}

int CSkywayInternalObjectAdapter::CloseCommunicationManager(int, const char* host, uint32_t port) {
  const char* name = host == nullptr ? "" : host;
  CCommunicationManager* doomed = nullptr;
  {
    std::lock_guard<std::recursive_mutex> guard(managerLock_);
    for (CCommunicationManager*& manager : managers_) {
      // Only serving managers are closed here; a plain client with the same host and port stays.
      // The result is 0 whether or not one matched.
      if (manager != nullptr && manager->GetPort() == port && manager->GetHost() == name && manager->IsServing()) {
        doomed = manager;
        manager = nullptr;
        break;
      }
    }
  }
  delete doomed;
  return 0;
}

CCommunicationManager* CSkywayInternalObjectAdapter::FindCommunicationManager(const char* host, uint32_t port) {
  // The lock is recursive because Resolve and OpenCommunicationManager call this while already
  // holding it.
  std::lock_guard<std::recursive_mutex> guard(managerLock_);
  for (CCommunicationManager* manager : managers_) {
    if (manager != nullptr && manager->GetPort() == port && manager->GetHost() == host) {
      return manager;
    }
  }
  return nullptr;
}

CIOChannel* CSkywayInternalObjectAdapter::LookupChannel(const char* host, uint32_t port,
                                                        CCommunicationManager* manager) {
  return manager == nullptr ? nullptr : manager->FindChannel(host, port);
}

bool CSkywayInternalObjectAdapter::IsChannelOpen(const char* host, uint32_t port, CCommunicationManager* manager) {
  return LookupChannel(host, port, manager) != nullptr;
}

uint32_t CSkywayInternalObjectAdapter::RegisterObject(IAddressableObject* object) { return objects_.Register(object); }

void CSkywayInternalObjectAdapter::UnregisterObject(uint32_t id) { objects_.Unregister(id); }

IAddressableObject* CSkywayInternalObjectAdapter::FindObject(uint32_t id) { return objects_.FindById(id); }

bool CSkywayInternalObjectAdapter::RegisterAlias(const char* alias, IAddressableObject* object) {
  return object != nullptr && objects_.SetAlias(object->GetObjectId(), alias);
}

void CSkywayInternalObjectAdapter::RegisterFactory(IObjectFactoryInterface* factory) {
  std::lock_guard<std::recursive_mutex> guard(managerLock_);
  // Only the first factory is kept. That first call also empties the manager slots without
  // deleting anything, so it has to come before any manager is opened.
  if (factory_ != nullptr) {
    return;
  }
  factory_ = factory;
  for (CCommunicationManager*& manager : managers_) {
    manager = nullptr;
  }
}

void CSkywayInternalObjectAdapter::HandleReply(CDataPacket& packet) {
  const int key = packet.GetKey();
  // Answer checks the key before it runs the lambda, so replies_ is never indexed outside its
  // range, and a reply whose key is not waiting is dropped.
  keys_.Answer(key, [&] { *replies_[key] = packet; });
}

void CSkywayInternalObjectAdapter::HandleAliasPacket(CDataPacket packet) {
  if (packet.GetType() == kQueryAlias) {
    CStr alias;
    packet.GetString(alias);
    CDataPacket reply(2048, false);
    reply.SetAddress(0, 0);
    reply.SetType(kQueryAliasReply);
    // The requester's own key goes back with the answer, since that is how its HandleReply finds
    // the waiting thread.
    reply.SetKey(packet.GetKey());
    if (IAddressableObject* object = objects_.FindByAlias(alias.GetText())) {
      reply.PutString(object->GetTypeName());
      reply.PutU32(object->GetObjectId());
    } else {
      // No object id follows this name; the requester's Resolve fails when its factory makes no
      // proxy for it.
      reply.PutString(kUndefinedType);
    }
    if (packet.GetChannel() != nullptr) {
      packet.GetChannel()->SendPacket(reply);
    }
  } else if (packet.GetType() == kQueryAliasReply) {
    HandleReply(packet);
  }
}

IAddressableObject* CSkywayInternalObjectAdapter::Resolve(const char* path, const char* serverName) {
  if (path == nullptr || path[0] == '\0') {
    return nullptr;
  }
  // Without a server name only this adapter's own table is searched, and the result is the object
  // itself, not a proxy.
  if (serverName == nullptr) {
    IAddressableObject* object = objects_.FindByAlias(path);
    if (object == nullptr) {
      ReportResolveFailure(path);
    }
    return object;
  }
  ServerEntry server;
  if (!LookupServer(serverName, server)) {
    LogError("CORBA Error: Server '%s' not found in database", serverName);
    ReportResolveFailure(path);
    return nullptr;
  }
  const char* address = server.address.GetText();
  const uint32_t port = static_cast<uint32_t>(server.port);

  CCommunicationManager* manager = nullptr;
  bool channelExisted = false;
  {
    // One resolution at a time finds or opens the manager and its channel.
    std::lock_guard<std::recursive_mutex> guard(managerLock_);
    manager = FindCommunicationManager(address, port);
    if (manager == nullptr && OpenCommunicationManager(1, address, port) > 0) {
      manager = FindCommunicationManager(address, port);
    }
    if (manager == nullptr) {
      ReportResolveFailure(path);
      return nullptr;
    }
    // Remembered for the timeout below, where a channel that was already open is treated
    // differently from one opened now.
    channelExisted = IsChannelOpen(address, port, manager);
    if (!channelExisted && !manager->OpenChannel(address, port)) {
      LogError("CORBA Error: unable to open connection: %s %d", address, static_cast<int>(port));
      ReportResolveFailure(path);
      return nullptr;
    }
  }

  CDataPacket query(2048, false);
  query.SetType(kQueryAlias);
  const int key = keys_.AcquireKey();
  query.SetKey(key);
  query.PutString(path);
  manager->SendToChannel(address, port, query);
  CStr typeName;
  uint32_t objectId = 0;
  if (keys_.WaitForKey(key, aliasWaitMs_)) {
    replies_[key]->GetString(typeName);
    // Must read in the order HandleAliasPacket writes: type name first, then id.
    objectId = replies_[key]->GetU32();
  } else if (channelExisted) {
    // An older channel that gives no answer may be dead, so it is closed and a later Resolve can
    // open a new one. A channel opened just now is kept, and a timeout in the next Resolve would
    // then close it.
    manager->CloseChannel(address, port);
  }
  // Needed after a timeout too, or the key would be lost to later requests.
  keys_.SetKeyState(key, 3);

  IAddressableObject* proxy = factory_ != nullptr ? factory_->CreateProxy(typeName, true) : nullptr;
  if (proxy == nullptr) {
    LogError("CORBA Error: SWM_QUERY_ALIAS: '%s' not found", typeName.GetText());
    ReportResolveFailure(path);
    return nullptr;
  }
  // Looked up again because the channel may have closed during the wait. The id set below is the
  // object's index in the server's table, not in this one.
  proxy->SetChannel(LookupChannel(address, port, manager));
  proxy->SetManager(manager);
  proxy->SetObjectId(objectId);
  return proxy;
}

bool CSkywayInternalObjectAdapter::Invoke(CDataPacket& request, CDataPacket* reply) {
  CCommunicationManager* manager = request.GetManager();
  // Checked before a key is taken, so this early return has none to give back.
  if (manager == nullptr || request.HasOverflowed()) {
    return false;
  }
  CIOChannel* channel = request.GetChannel();
  // Blocks while all 64 keys are in use.
  const int key = keys_.AcquireKey();
  request.SetKey(key);
  request.SetRequestFlag(true);
  if (!manager->SendPacket(channel, request)) {
    keys_.SetKeyState(key, 3);
    return false;
  }
  bool answered = false;
  // Each timed-out round checks the connection. The channel is given up once waits reaches 11,
  // that is after 12 timeouts: with callWaitMs_ at 1000, after about 12 seconds. The loop then
  // ends with a late reply or when the manager no longer reports the channel connected.
  for (int waits = 0;; ++waits) {
    if (keys_.WaitForKey(key, callWaitMs_)) {
      answered = true;
      break;
    }
    if (!manager->IsChannelConnected(channel)) {
      break;
    }
    if (waits > 10) {
      // The server holds the connection but no longer answers: give the channel up.
      manager->IndicateChannelClosed(channel, true);
    }
  }
  if (answered && reply != nullptr) {
    *reply = *replies_[key];
  }
  // Freed only after the copy, since the next holder of the key gets its reply in the same slot.
  keys_.SetKeyState(key, 3);
  return answered;
}

bool CSkywayInternalObjectAdapter::SendOneway(CDataPacket& packet) {
  // This key lies outside 0..63, so no reply carrying it could reach a waiting request.
  packet.SetKey(0xFFFE);
  packet.SetRequestFlag(false);
  CCommunicationManager* manager = packet.GetManager();
  if (manager == nullptr || packet.HasOverflowed()) {
    return false;
  }
  return manager->SendPacket(packet.GetChannel(), packet);
}

// ---- facade

CSkywayObjectAdapter::~CSkywayObjectAdapter() {
  // A facade owns its inner adapter, as Clone's result does, unless that is the static one, which
  // must not be deleted.
  if (inner_ != &CSkywayInternalObjectAdapter::staticAdapter) {
    delete inner_;
  }
}

CSkywayObjectAdapter* CSkywayObjectAdapter::Clone() { return new CSkywayObjectAdapter(inner_->Clone()); }

IAddressableObject* CSkywayObjectAdapter::Resolve(const char* path, const char* serverName) {
  return inner_->Resolve(path, serverName);
}

bool CSkywayObjectAdapter::RegisterAlias(const char* alias, IAddressableObject* object) {
  return inner_->RegisterAlias(alias, object);
}

bool CSkywayObjectAdapter::SendOneway(CDataPacket& packet) { return inner_->SendOneway(packet); }

bool CSkywayObjectAdapter::Invoke(CDataPacket& request, CDataPacket* reply) { return inner_->Invoke(request, reply); }

// ---- CBootStrapper

CBootStrapper::CBootStrapper() {
  // POSIX sockets need no start-up; report what the socket layer provides.
  PrintBrokerMessage("CORBA Message: Winsock version %d.%d", 2, 2);
  PrintBrokerMessage("CORBA Message: Initialized sockets library");
}

CBootStrapper::~CBootStrapper() = default;

void CBootStrapper::Start(IObjectFactoryInterface* factory) { StartWith(factory); }

void CBootStrapper::StartWith(IObjectFactoryInterface* factory) {
  // Comes first because registering the first factory clears the manager slots and would drop a
  // manager opened earlier.
  CSkywayInternalObjectAdapter::staticAdapter.RegisterFactory(factory);
  CSkywayInternalObjectAdapter::staticAdapter.OpenCommunicationManager(1, nullptr, 0);
}
