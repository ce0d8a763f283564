// The object adapter: local objects, request keys and reply slots, the communication
// managers, name resolution and remote calls.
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
