// Locks and threads of the zeb portability library.
//
// Threads: calls run on their caller's thread (the last socket error is kept per
// thread), and ZThread runs what its user gives it. The one thread zeb starts for itself
// is a ZAsyncNameLookup: LookupHostName starts one, detached, for each address not yet in
// the host-name cache; it makes one reverse lookup, writes the name into the cache and
// deletes itself. TalvexAPI2 and OdontaAPI ask for no host names, so there it never runs.
//
// Locks: each is a leaf; no two of zeb's are ever held together.
//   thread registry mutex  the id -> ZThread map
//   ThreadControl::mMutex  one OS thread's start, end and join-or-detach claim; let go
//                          before the join
//   socket registry mutex  the list of live sockets (ZSocket's constructor and
//                          destructor, CollectUsedPorts)
//   host-name cache mutex  the names by address
//   lookup mutex           one reverse lookup at a time; held across the resolver call
//   message queue mutex    one queue's slots and positions (taken again inside by Flush)
// The socket-layer user count, the overrun counter, the dispatcher's queued flag and the
// main thread's id are atomics.
#pragma once

#include <cstdint>
#include <map>
#include <string>

// Thread ids are the kernel's thread ids, never 0 for a live thread.
using ZThreadID = std::uint32_t;

// Abstract lock.
class ZSyncObject {
 public:
  virtual ~ZSyncObject() = default;
  // Takes the lock; timeoutMs is advisory (callers pass -1). True when held.
  virtual bool Lock(int timeoutMs) = 0;
  // Releases one level of the lock. True on success.
  virtual bool Unlock() = 0;
};

// Recursive mutex: the holder may lock again and must unlock as often.
// Lock waits without limit whatever the timeout says and always answers true.
class ZMutex : public ZSyncObject {
 public:
  ZMutex();
  ~ZMutex() override;
  ZMutex(const ZMutex&) = delete;
  ZMutex& operator=(const ZMutex&) = delete;

  bool Lock(int timeoutMs = -1) override;
  bool Unlock() override;

 private:
  struct Record;
  Record* mRecord;
};

// Scoped hold of a ZSyncObject.
class ZLocker {
 public:
  explicit ZLocker(ZSyncObject& lock) : mLock(lock) { mLock.Lock(-1); }
  ~ZLocker() { mLock.Unlock(); }
  ZLocker(const ZLocker&) = delete;
  ZLocker& operator=(const ZLocker&) = delete;

 private:
  ZSyncObject& mLock;
};

// A job a thread runs in place of its own Run. The thread deletes it.
class ZRunnable {
 public:
  virtual ~ZRunnable() = default;
  virtual void Run() = 0;
};

// A named thread. Construction does not start it; Start does.
// Priority and stack size are stored values (0 selects the back-end's default:
// priority 0, stack 10240 bytes); the OS thread always gets at least the stack the
// platform needs. Destroying a running thread from another thread joins it; a thread
// may delete its own object at the end of Run (it is then detached). A derived class
// whose Run uses its own members joins in its own destructor, before they go.
// Kill on an OS thread cancels it at its next blocking call; nothing in the library
// uses it.
class ZThread {
 public:
  // Back-end of one thread (an OS thread, or the object standing for the main thread).
  class Implementation {
   public:
    explicit Implementation(ZThread* thread) : mThread(thread) {}
    virtual ~Implementation() = default;
    virtual void Start(int argument) = 0;
    virtual void Join() = 0;
    virtual void Kill() = 0;
    virtual void ThreadBody() = 0;
    virtual bool IsRunning() = 0;
    virtual bool IsAvailable() = 0;
    virtual int DefaultPriority() = 0;
    virtual int DefaultStackSize() = 0;

    ZThread* mThread;
  };

  // name is copied; runnable (may be null) is owned by the thread.
  ZThread(const char* name, int priority = 0, int stackSize = 0, ZRunnable* runnable = nullptr);
  virtual ~ZThread();
  ZThread(const ZThread&) = delete;
  ZThread& operator=(const ZThread&) = delete;

  // Body used when there is no runnable; does nothing here.
  virtual void Run();
  // Makes the OS back-end and fills in the default priority and stack size.
  virtual void CreateImplementation();

  // Starts the thread; the argument is passed on and not used.
  void Start(int argument = 0);
  // Waits until the thread has ended; returns at once when it has.
  void Join();
  // Ends the thread by force (the main-thread object ends the process with status 3).
  void Kill();
  bool IsRunning();

  // Runs on the new thread: registers it, then runs the runnable or Run.
  void Execute();

  const std::string& GetName() const { return mName; }
  int GetPriority() const { return mPriority; }
  int GetStackSize() const { return mStackSize; }
  ZRunnable* GetRunnable() const { return mRunnable; }
  Implementation* GetImplementation() const { return mImplementation; }

  // Id of the calling thread.
  static ZThreadID GetCurrentThreadID();

 private:
  friend ZThread* GetMainThread();

  std::string mName;
  ZRunnable* mRunnable;
  int mPriority;
  int mStackSize;
  Implementation* mImplementation;
};

// The object standing for the main thread: the thread that first builds any ZThread
// or asks for the main thread or its id. Built on first use, never destroyed.
ZThread* GetMainThread();
ZThreadID GetMainThreadID();

// Thread registry: id -> thread object, guarded by its own mutex.
using ZThreadRegistry = std::map<ZThreadID, ZThread*>;
ZThreadRegistry& GetThreadRegistry();
ZMutex& GetThreadRegistryMutex();
void RegisterCurrentThread(ZThread* thread);
void UnregisterThread(ZThread* thread);
// Registry lookup under the registry mutex; null when the id is not registered.
ZThread* FindRegisteredThread(ZThreadID id);
