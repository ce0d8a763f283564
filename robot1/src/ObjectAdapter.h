// The object adapter: local objects, request keys and reply slots, the communication
// managers, name resolution and remote calls.
//
// Threads of TalvexAPI:
//   - the application's: exports and proxy calls. A remote call sends its request and
//     waits on its request key (CSemaphoredKeyGenerator) for the reply.
//   - discovery (Exports.cpp): started by InitTalvexAPI(false), stopped through a flag and
//     joined by CloseTalvexAPI, the next InitTalvexAPI or the unload; fills and ages the
//     server list.
//   - "TcpRecv", one per connected channel: the only reader of the channel's socket and
//     receive buffers. It dispatches every packet on itself: a reply into its key's slot,
//     an alias query answered on the channel, a request to the local object. At the end
//     of the stream it reports to the manager, which deletes the channel on this thread;
//     otherwise CTcpConnected::Close shuts the socket down and joins it.
//   - "TcpLstn", one per listening channel, only for a manager in server mode (which the
//     library's start-up and name resolution never make): accepts one peer, turns its
//     channel into a connected one and has the manager open the next listening channel.
//
// Locks, outermost first; none is taken while one further down is held:
//   1. CProxy::lock_ (recursive): the proxy's request and reply packets; held across the
//      whole remote call, the wait for the reply included.
//   2. managerLock_ (recursive): the manager slots and the factory. Resolve holds it while
//      it finds or opens the manager and its channel, the connect (up to a second) included.
//   3. CCommunicationManager::lock_ (recursive): the channel table, the channels the
//      manager owns, its counts and the sends under way. A send on a channel of the table
//      is marked under it and goes out without it; a channel is deleted only once its
//      marked sends have ended, and shutting its socket down ends a stuck one.
//   4. CTcpChannel::sendLock_: held across each send, so that packets go out whole, and
//      while the descriptor is closed.
//   5. CTcpChannel::socketLock_: the channel's descriptor; held only for short steps and
//      never across a send or receive, so that a close can always shut the socket down.
// Leaves, under which nothing else is taken: the request keys' lock (key states and reply
// slots), the object table's lock, the server list's lock (taken under listLock, the lock
// of the list pointer in Exports.cpp, never the other way round) and the registry lock of
// the named KexMutexes. A channel whose tasks run is deleted, and they are joined, with no
// lock held but a proxy's; the channel tasks never take a proxy's lock.
#pragma once

#include "KeyGenerator.h"

#include <TalvexAPI/Broker.h>

#include <atomic>
#include <mutex>

class CCommunicationManager;

// Base of locally served objects; registers itself in the adapter's object table.
class CImplementation : public IAddressableObject {
 public:
  CImplementation();
  ~CImplementation() override;
  virtual bool SetAlias(CStr alias);
  virtual bool SetAlias2(CStr alias);
  virtual bool HandleRequest(CDataPacket& request, CDataPacket& reply);

 protected:
  CStr alias_;
};

// How name resolution makes proxies.
class IObjectFactoryInterface : public IAddressableObject {
 public:
  // Null when no proxy class answers to typeName (or create is false).
  virtual IAddressableObject* CreateProxy(CStr typeName, bool create) = 0;
};

class ObjectTable {
 public:
  static constexpr uint32_t kSize = 1024;

  ObjectTable();
  ~ObjectTable();
  ObjectTable(const ObjectTable&) = delete;
  ObjectTable& operator=(const ObjectTable&) = delete;

  // The lowest free index; kSize (matching nothing) when the table is full.
  uint32_t Register(IAddressableObject* object);
  void Unregister(uint32_t id);
  IAddressableObject* FindById(uint32_t id);
  IAddressableObject* FindByAlias(const char* alias);
  bool SetAlias(uint32_t id, const char* alias);
  uint32_t GetCount();

 private:
  struct Entry {
    IAddressableObject* object;
    CStr alias;
  };
  uint32_t count_;
  Entry* entries_[kSize];
  std::mutex lock_;
};

class CSkywayInternalObjectAdapter {
 public:
  static constexpr int kManagerSlots = 8;

  CSkywayInternalObjectAdapter();
  virtual ~CSkywayInternalObjectAdapter();
  CSkywayInternalObjectAdapter(const CSkywayInternalObjectAdapter&) = delete;
  CSkywayInternalObjectAdapter& operator=(const CSkywayInternalObjectAdapter&) = delete;

  virtual CSkywayInternalObjectAdapter* Clone();
  virtual int OpenCommunicationManager(int mode, const char* host, uint32_t port);
  virtual int CloseCommunicationManager(int mode, const char* host, uint32_t port);
  virtual CCommunicationManager* FindCommunicationManager(const char* host, uint32_t port);
  virtual CIOChannel* LookupChannel(const char* host, uint32_t port, CCommunicationManager* manager);
  virtual bool IsChannelOpen(const char* host, uint32_t port, CCommunicationManager* manager);

  IAddressableObject* Resolve(const char* path, const char* serverName);
  bool RegisterAlias(const char* alias, IAddressableObject* object);
  bool SendOneway(CDataPacket& packet);
  bool Invoke(CDataPacket& request, CDataPacket* reply);

  uint32_t RegisterObject(IAddressableObject* object);
  void UnregisterObject(uint32_t id);
  IAddressableObject* FindObject(uint32_t id);
  void RegisterFactory(IObjectFactoryInterface* factory);
  IObjectFactoryInterface* GetFactory() const { return factory_; }

  // Called by the managers on a channel's receiving task.
  void HandleReply(CDataPacket& packet);
  void HandleAliasPacket(CDataPacket packet);

  CSemaphoredKeyGenerator& GetKeys() { return keys_; }
  ObjectTable& GetObjectTable() { return objects_; }
  CCommunicationManager* GetManagerSlot(int slot);
  // Deletes every manager (closing its channels and ending their tasks); used when the
  // library is unloaded.
  static void CloseAllManagers();
  // Waits of the alias query and of each round of a call.
  static void SetWaits(int aliasWaitMs, int callWaitMs);

  static CSkywayInternalObjectAdapter staticAdapter;

 private:
  ObjectTable objects_;
  CSemaphoredKeyGenerator keys_;
  CDataPacket* replies_[CSemaphoredKeyGenerator::kKeyCount];

  static CCommunicationManager* managers_[kManagerSlots];
  static IObjectFactoryInterface* factory_;
  static int managersCreated_;
  static std::recursive_mutex managerLock_;
  static std::atomic<int> aliasWaitMs_;
  static std::atomic<int> callWaitMs_;
};

class CSkywayObjectAdapter {
 public:
  explicit CSkywayObjectAdapter(CSkywayInternalObjectAdapter* inner) : inner_(inner) {}
  virtual ~CSkywayObjectAdapter();
  CSkywayObjectAdapter(const CSkywayObjectAdapter&) = delete;
  CSkywayObjectAdapter& operator=(const CSkywayObjectAdapter&) = delete;
  virtual CSkywayObjectAdapter* Clone();

  IAddressableObject* Resolve(const char* path, const char* serverName);
  bool RegisterAlias(const char* alias, IAddressableObject* object);
  bool SendOneway(CDataPacket& packet);
  bool Invoke(CDataPacket& request, CDataPacket* reply);
  CSkywayInternalObjectAdapter* GetInner() { return inner_; }

  static CSkywayObjectAdapter staticFacade;

 private:
  CSkywayInternalObjectAdapter* inner_;
};

class CBootStrapper {
 public:
  CBootStrapper();
  virtual ~CBootStrapper();
  virtual void Start(IObjectFactoryInterface* factory);
  // What Start does; it needs no bootstrapper object.
  static void StartWith(IObjectFactoryInterface* factory);

  static CBootStrapper staticBootStrapper;
};
