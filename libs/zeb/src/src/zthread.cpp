/*
 * Wraps pthread mutexes and threads as ZMutex and ZThread. A ZThread forwards Start, Join, Kill
 * and IsRunning to an implementation object, of which one kind drives a pthread and the other
 * stands for the main thread. A started thread enters itself in a registry under its kernel thread
 * ID, then runs its runnable or its own Run. The object and its thread share a control block with
 * the handle and a claim, so that either may go first and the pthread is joined or detached just
 * once. Building the first ZThread also creates the main thread's object.
 */
#include <zeb/zdiagnostics.h>
#include <zeb/zthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

namespace {

constexpr int kOsDefaultStackSize = 10240;
// Smallest stack an OS thread gets, whatever value the thread stores: the platform's
// default thread stack (the C library, the resolver and sanitizer builds need far more
// than the stored default), and never below 1 MiB.
constexpr std::size_t kMinimumStackSize = 1024 * 1024;

// AssertionFailed reports and returns, so code after this macro still runs and has to cope with a
// false condition itself.
#define ZTHREAD_ASSERT(expression) \
  ((expression) ? static_cast<void>(0) : AssertionFailed("zthread", __LINE__, #expression))

// Zero means that no main thread is recorded yet; kernel thread IDs are above zero.
std::atomic<ZThreadID> gMainThreadIDValue{0};

}  // namespace

// ---------------------------------------------------------------- ZMutex

struct ZMutex::Record {
  pthread_mutex_t mMutex;
};

ZMutex::ZMutex() : mRecord(new Record) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  // Recursive: the owning thread may lock again without blocking, and must unlock as many times as
  // it locked.
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&mRecord->mMutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

ZMutex::~ZMutex() {
  pthread_mutex_destroy(&mRecord->mMutex);
  delete mRecord;
}

// The timeout is ignored: the call blocks until the mutex is free, and the result is true in every
// case.
bool ZMutex::Lock(int /*timeoutMs*/) {
  pthread_mutex_lock(&mRecord->mMutex);
  return true;
}

bool ZMutex::Unlock() {
  pthread_mutex_unlock(&mRecord->mMutex);
  return true;
}

// ---------------------------------------------------------------- back-ends

namespace {

// Shared between an OsImplementation and its running thread, so that the thread can
// finish after its ZThread (and implementation) deleted themselves.
struct ThreadControl {
  // Leaves kNone once and never returns. Whoever changes it, under mMutex, is the one that calls
  // pthread_join or pthread_detach, since doing either twice on one pthread is undefined.
  enum class Claim { kNone, kJoining, kDetached };

  std::mutex mMutex;
  std::condition_variable mEnded;
  pthread_t mHandle{};
  bool mStarted = false;
  bool mFinished = false;
  Claim mClaim = Claim::kNone;
};

class OsImplementation : public ZThread::Implementation {
 public:
  explicit OsImplementation(ZThread* thread) : Implementation(thread) {}

  ~OsImplementation() override {
    if (!mControl) {
      return;
    }
    // A claim already taken means that Join has reaped the thread or is about to, so nothing is
    // left to do here.
    std::unique_lock lock(mControl->mMutex);
    if (mControl->mClaim != ThreadControl::Claim::kNone) {
      return;
    }
    if (pthread_equal(mControl->mHandle, pthread_self())) {
      // The thread deletes its own object: let it end on its own.
      mControl->mClaim = ThreadControl::Claim::kDetached;
      pthread_detach(mControl->mHandle);
      return;
    }
    // Destroyed from another thread: wait for the thread so nothing runs on a
    // freed object and the thread is reaped.
    mControl->mClaim = ThreadControl::Claim::kJoining;
    pthread_t handle = mControl->mHandle;
    // Release the lock before joining: the ending thread needs it in FinishGuard, and holding it
    // here would block both threads for good.
    lock.unlock();
    pthread_join(handle, nullptr);
  }

  void Start(int /*argument*/) override {
    // One implementation starts at most one thread: mControl stays set after the thread ends, so a
    // second Start is reported and ignored.
    if (mControl) {
      AssertionFailed("zthread", __LINE__, "\"handle still present\"");
      return;
    }
    auto control = std::make_shared<ThreadControl>();
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // A negative size counts as 0. The largest of the three values wins: a stored 10240 with a
    // platform default of 8388608 gives 8388608.
    std::size_t stack = static_cast<std::size_t>(std::max(mThread->GetStackSize(), 0));
    std::size_t platformDefault = 0;
    pthread_attr_getstacksize(&attributes, &platformDefault);
    pthread_attr_setstacksize(&attributes, std::max({stack, platformDefault, kMinimumStackSize}));
    auto* start = new StartRecord{this, control};
    // Held until Start returns. The new thread blocks on this mutex first, so it cannot run user
    // code before mHandle and mControl are set.
    std::unique_lock lock(control->mMutex);
    int result = pthread_create(&control->mHandle, &attributes, &ThreadStartRoutine, start);
    pthread_attr_destroy(&attributes);
    // On failure no thread will free the start record, so it is freed here. mControl stays null,
    // so IsRunning answers false and Start may be tried again.
    if (result != 0) {
      delete start;
      return;
    }
    control->mStarted = true;
    mControl = std::move(control);
  }

  void Join() override {
    if (!mControl) {
      return;
    }
    std::unique_lock lock(mControl->mMutex);
    // A second Join returns at once, even while the first still waits, and a thread that joins
    // itself returns instead of deadlocking.
    if (mControl->mClaim != ThreadControl::Claim::kNone || pthread_equal(mControl->mHandle, pthread_self())) {
      return;
    }
    mControl->mClaim = ThreadControl::Claim::kJoining;
    pthread_t handle = mControl->mHandle;
    lock.unlock();
    pthread_join(handle, nullptr);
  }

  void Kill() override {
    if (!mControl) {
      return;
    }
    std::unique_lock lock(mControl->mMutex);
    // While mFinished is false under this lock, the thread has yet to pass FinishGuard, so its
    // handle is still valid for pthread_cancel, even if another thread is joining it.
    if (mControl->mFinished || mControl->mClaim == ThreadControl::Claim::kDetached ||
        pthread_equal(mControl->mHandle, pthread_self())) {
      return;
    }
    // Cancellation acts at the thread's next cancellation point (a blocking call).
    pthread_cancel(mControl->mHandle);
  }

  void ThreadBody() override {
    ZTHREAD_ASSERT(mThread);
    if (mThread) {
      mThread->Execute();
    }
    // The object may be gone now: touch nothing of it.
  }

  // Answers false as soon as a Join claims the thread, even if the thread is still working and the
  // joiner is waiting for it.
  bool IsRunning() override {
    if (!mControl) {
      return false;
    }
    std::lock_guard lock(mControl->mMutex);
    return mControl->mClaim == ThreadControl::Claim::kNone && !mControl->mFinished;
  }

  bool IsAvailable() override { return true; }
  int DefaultPriority() override { return 0; }
  int DefaultStackSize() override { return kOsDefaultStackSize; }

 private:
  struct StartRecord {
    OsImplementation* mImplementation;
    std::shared_ptr<ThreadControl> mControl;
  };

  // Marks the thread finished even when it is cancelled (forced unwinding).
  struct FinishGuard {
    std::shared_ptr<ThreadControl> mControl;
    ~FinishGuard() {
      std::lock_guard lock(mControl->mMutex);
      mControl->mFinished = true;
      mControl->mEnded.notify_all();
    }
  };

  static void* ThreadStartRoutine(void* argument) {
    std::unique_ptr<StartRecord> start(static_cast<StartRecord*>(argument));
    // Holds its own reference to the control block, because ThreadBody may delete the
    // implementation and with it the other reference.
    FinishGuard guard{start->mControl};
    {
      // Wait until Start has published the handle.
      std::lock_guard lock(start->mControl->mMutex);
    }
    OsImplementation* implementation = start->mImplementation;
    // No catch-all here: Kill's cancellation unwinds through this frame.
    implementation->ThreadBody();
    return nullptr;
  }

  std::shared_ptr<ThreadControl> mControl;
};

// Stands for the thread that the process already runs on: it cannot be started or joined, and Kill
// ends the whole process.
class MainImplementation : public ZThread::Implementation {
 public:
  explicit MainImplementation(ZThread* thread) : Implementation(thread) {}

  void Start(int) override { AssertionFailed("zthread", __LINE__, "false"); }
  void Join() override { AssertionFailed("zthread", __LINE__, "false"); }
  void Kill() override {
    // _exit skips atexit handlers, static destructors and stdio flushing, so buffered output has
    // to be written out first.
    std::fflush(nullptr);
    _exit(3);
  }
  void ThreadBody() override {}
  bool IsRunning() override { return true; }
  bool IsAvailable() override { return true; }
  int DefaultPriority() override { return 0; }
  int DefaultStackSize() override { return 0; }
};

ZThread* BuildMainThread() {
  if (gMainThreadIDValue.load() != 0) {
    AssertionFailed("zthread", __LINE__, "!MainImplementation::gMainThreadID");
  }
  // Must be set before the ZThread is built: its constructor calls GetMainThread while the ID is
  // 0, which would re-enter the static initialiser that is still running.
  gMainThreadIDValue = ZThread::GetCurrentThreadID();
  auto* thread = new ZThread("MainThread", 0, 0, nullptr);
  if (gMainThreadIDValue.load() == 0) {
    AssertionFailed("zthread", __LINE__, "gMainThreadID");
  }
  // The constructor attached an OsImplementation. It was never started, so deleting it joins
  // nothing, and GetMainThread stores a MainImplementation in its place straight away.
  delete thread->GetImplementation();
  return thread;
}

}  // namespace

// ---------------------------------------------------------------- ZThread

ZThread::ZThread(const char* name, int priority, int stackSize, ZRunnable* runnable)
    : mName(name ? name : ""),
      mRunnable(runnable),
      mPriority(priority),
      mStackSize(stackSize),
      mImplementation(nullptr) {
  ZThread::CreateImplementation();
}

ZThread::~ZThread() {
  if (this == GetMainThread()) {
    AssertionFailed("zthread", __LINE__, "this != &GetMainThread ()");
  }
  // Join (or detach, when on the thread itself) before leaving the registry, so
  // that a thread that has not yet registered cannot leave a stale entry behind.
  delete mImplementation;
  mImplementation = nullptr;
  UnregisterThread(this);
  delete mRunnable;
}

void ZThread::Run() {}

void ZThread::CreateImplementation() {
  // Whichever thread gets here first is recorded as the main thread, so the first ZThread should
  // be built on the real one.
  if (gMainThreadIDValue.load() == 0) {
    GetMainThread();
  }
  mImplementation = new OsImplementation(this);
  // A priority or stack size of 0 asks for the implementation's default; a stack size of 0 becomes
  // 10240.
  if (mPriority == 0) {
    mPriority = mImplementation->DefaultPriority();
  }
  if (mStackSize == 0) {
    mStackSize = mImplementation->DefaultStackSize();
  }
}

void ZThread::Start(int argument) {
  if (mImplementation) {
    mImplementation->Start(argument);
  }
}

void ZThread::Join() {
  if (mImplementation) {
    mImplementation->Join();
  }
}

void ZThread::Kill() {
  if (mImplementation) {
    mImplementation->Kill();
  }
}

bool ZThread::IsRunning() { return mImplementation && mImplementation->IsRunning(); }

void ZThread::Execute() {
  // Registration happens on the new thread itself, as the key is the caller's own ID.
  RegisterCurrentThread(this);
  if (mRunnable) {
    mRunnable->Run();
  } else {
    Run();
  }
}

ZThreadID ZThread::GetCurrentThreadID() { return static_cast<ZThreadID>(gettid()); }

// ---------------------------------------------------------------- main thread

ZThread* GetMainThread() {
  static ZThread* const mainThread = [] {
    ZThread* thread = BuildMainThread();
    thread->mImplementation = new MainImplementation(thread);
    return thread;
  }();
  return mainThread;
}

ZThreadID GetMainThreadID() {
  GetMainThread();
  return gMainThreadIDValue.load();
}

// ---------------------------------------------------------------- registry

ZMutex& GetThreadRegistryMutex() {
  // Never freed, so threads that end while static objects are being destroyed can still lock it.
  static ZMutex* const mutex = new ZMutex;
  return *mutex;
}

ZThreadRegistry& GetThreadRegistry() {
  // The map has no lock of its own; the functions below take the registry mutex before they call
  // this.
  static ZThreadRegistry* const registry = [] {
    auto* map = new ZThreadRegistry;
    (*map)[GetMainThreadID()] = GetMainThread();
    return map;
  }();
  return *registry;
}

void RegisterCurrentThread(ZThread* thread) {
  ZMutex& mutex = GetThreadRegistryMutex();
  ZLocker lock(mutex);
  // The kernel may reuse the ID of an ended thread; the assignment then replaces the old entry.
  GetThreadRegistry()[ZThread::GetCurrentThreadID()] = thread;
}

void UnregisterThread(ZThread* thread) {
  ZMutex& mutex = GetThreadRegistryMutex();
  ZLocker lock(mutex);
  ZThreadRegistry& registry = GetThreadRegistry();
  // Searches by object, not by ID, because the destructor often runs on a different thread from
  // the one registered. An object that never registered is simply not found.
  for (auto entry = registry.begin(); entry != registry.end(); ++entry) {
    if (entry->second == thread) {
      registry.erase(entry);
      return;
    }
  }
}

ZThread* FindRegisteredThread(ZThreadID id) {
  ZMutex& mutex = GetThreadRegistryMutex();
  ZLocker lock(mutex);
  ZThreadRegistry& registry = GetThreadRegistry();
  auto entry = registry.find(id);
  return entry == registry.end() ? nullptr : entry->second;
}
