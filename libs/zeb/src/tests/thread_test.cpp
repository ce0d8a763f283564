/*
 * Checks ZMutex, ZThread, the thread registry and the main thread object with real threads. Tests
 * steer their threads with Event objects, so they know a body has started before they inspect,
 * release, kill or delete its thread; short sleeps serve only to give wrong behaviour time to
 * show. Most bodies are lambdas wrapped in FunctionRunnable, which the thread owns and deletes.
 * Which thread counts as the main one is settled once per process, so tests of that first use run
 * in a child process and pass their verdict back as an exit status.
 */
#include <zeb/zthread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
// An upper limit for waits that should end early: a broken library then fails a test instead of
// hanging it.
constexpr auto kGenerous = 10s;

// One-shot event with a generous wait.
class Event {
 public:
  // Notifying with the mutex held keeps a waiter from leaving Wait, and perhaps destroying the
  // Event, before notify_all has returned.
  void Set() {
    std::lock_guard lock(mMutex);
    mSet = true;
    mChanged.notify_all();
  }
  // The predicate covers a Set that came before the wait as well as spurious wake-ups. Returns
  // false if the limit passes first; the event is never reset, so later waits succeed at once.
  bool Wait(std::chrono::milliseconds limit = std::chrono::duration_cast<std::chrono::milliseconds>(kGenerous)) {
    std::unique_lock lock(mMutex);
    return mChanged.wait_for(lock, limit, [&] { return mSet; });
  }
  bool IsSet() {
    std::lock_guard lock(mMutex);
    return mSet;
  }

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  bool mSet = false;
};

class FunctionRunnable : public ZRunnable {
 public:
  explicit FunctionRunnable(std::function<void()> body, std::atomic<int>* deleted = nullptr)
      : mBody(std::move(body)), mDeleted(deleted) {}
  // Counts destructions so that a test can see who deletes the runnable and how often. A null
  // counter switches this off.
  ~FunctionRunnable() override {
    if (mDeleted) {
      ++*mDeleted;
    }
  }
  void Run() override { mBody(); }

 private:
  std::function<void()> mBody;
  // Not owned; the counter has to outlive the runnable.
  std::atomic<int>* mDeleted;
};

// ---------------------------------------------------------------- mutex

TEST(ZMutexTest, LockWaitsForOtherHolderWhateverTheTimeout) {
  // The time-out has no effect on this lock: 0, 5 and -1 must all block until the holder lets go,
  // and then answer true.
  for (int timeout : {0, 5, -1}) {
    ZMutex mutex;
    Event held;
    Event release;
    std::thread holder([&] {
      mutex.Lock(-1);
      held.Set();
      release.Wait();
      mutex.Unlock();
    });
    ASSERT_TRUE(held.Wait());
    std::atomic<bool> acquired{false};
    std::thread waiter([&] {
      EXPECT_TRUE(mutex.Lock(timeout));
      acquired = true;
      mutex.Unlock();
    });
    // The waiter cannot have the lock while the holder keeps it.
    std::this_thread::sleep_for(20ms);
    // The 20 ms pause is longer than the 5 ms time-out, so a lock that honoured it would have
    // returned by now.
    EXPECT_FALSE(acquired.load()) << "timeout " << timeout;
    // The release has to come before the joins, because the waiter cannot end while the holder
    // keeps the mutex.
    release.Set();
    waiter.join();
    holder.join();
    EXPECT_TRUE(acquired.load());
  }
}

TEST(ZMutexTest, IsRecursiveAndNeedsEveryUnlock) {
  ZMutex mutex;
  ASSERT_TRUE(mutex.Lock(-1));
  ASSERT_TRUE(mutex.Lock(-1));
  ASSERT_TRUE(mutex.Unlock());

  std::atomic<bool> acquired{false};
  Event tried;
  std::thread other([&] {
    // Set just before the blocking call, since the thread cannot report anything while it waits
    // inside Lock.
    tried.Set();
    mutex.Lock(-1);
    acquired = true;
    mutex.Unlock();
  });
  ASSERT_TRUE(tried.Wait());
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(acquired.load()) << "one unlock of two released the mutex";
  // The second unlock balances the second lock and lets the other thread in; joining before it
  // would hang.
  ASSERT_TRUE(mutex.Unlock());
  other.join();
  EXPECT_TRUE(acquired.load());
}

// ---------------------------------------------------------------- stored values

struct StoredValues {
  int priority;
  int stackSize;
  // Equals the given priority in each case, since 0 is itself the default.
  int expectedPriority;
  // A given size of 0 becomes 10240; other sizes, such as 4096, are kept as given.
  int expectedStackSize;
};

void PrintTo(const StoredValues& v, std::ostream* out) {
  *out << "priority " << v.priority << " stack " << v.stackSize;
}

class ZThreadStoredValuesTest : public testing::TestWithParam<StoredValues> {};

TEST_P(ZThreadStoredValuesTest, DefaultsReplaceZeroOnly) {
  const StoredValues& values = GetParam();
  ZThread thread("worker", values.priority, values.stackSize, nullptr);
  EXPECT_EQ(thread.GetName(), "worker");
  EXPECT_EQ(thread.GetPriority(), values.expectedPriority);
  EXPECT_EQ(thread.GetStackSize(), values.expectedStackSize);
  EXPECT_FALSE(thread.IsRunning());
}

INSTANTIATE_TEST_SUITE_P(Values, ZThreadStoredValuesTest,
                         testing::Values(StoredValues{0, 0, 0, 10240}, StoredValues{2, 65536, 2, 65536},
                                         StoredValues{-2, 0, -2, 10240}, StoredValues{0, 4096, 0, 4096}));

// ---------------------------------------------------------------- running

TEST(ZThreadTest, RunsTheRunnableAndRegistersItself) {
  std::atomic<int> deleted{0};
  Event ran;
  // These plain variables are written by the new thread before it sets the event and read here
  // after the wait and the join, so they need no lock.
  ZThreadID seenID = 0;
  ZThread* seenThread = nullptr;
  ZThread* thread = nullptr;
  thread = new ZThread("runner", 0, 0,
                       new FunctionRunnable(
                           [&] {
                             seenID = ZThread::GetCurrentThreadID();
                             // Looked up from inside the body, which shows that the thread is
                             // registered before its runnable starts.
                             seenThread = FindRegisteredThread(seenID);
                             ran.Set();
                           },
                           &deleted));
  thread->Start(0);
  ASSERT_TRUE(ran.Wait());
  thread->Join();
  EXPECT_EQ(seenThread, thread);
  EXPECT_NE(seenID, ZThread::GetCurrentThreadID());
  EXPECT_FALSE(thread->IsRunning());
  delete thread;
  EXPECT_EQ(deleted.load(), 1) << "the thread owns its runnable";
  // Deleting the object removes its registry entry, so an old ID does not lead to a dangling
  // pointer.
  EXPECT_EQ(FindRegisteredThread(seenID), nullptr);
}

class CountingThread : public ZThread {
 public:
  explicit CountingThread(Event& done) : ZThread("counting"), mDone(done) {}
  void Run() override {
    ++mRuns;
    mDone.Set();
  }
  std::atomic<int> mRuns{0};

 private:
  Event& mDone;
};

TEST(ZThreadTest, RunsOwnRunWithoutRunnable) {
  Event done;
  // Declared after the event it refers to, so the event is destroyed last.
  CountingThread thread(done);
  thread.Start();
  ASSERT_TRUE(done.Wait());
  // Join before the object goes out of scope: the derived members are destroyed before the base
  // destructor runs, and Run may still be using them.
  thread.Join();
  EXPECT_EQ(thread.mRuns.load(), 1);
}

TEST(ZThreadTest, JoinOnEndedThreadReturnsAndRepeats) {
  Event done;
  CountingThread thread(done);
  thread.Start();
  ASSERT_TRUE(done.Wait());
  thread.Join();
  // The first join has already collected the thread, so the second has to notice that nothing is
  // left and return.
  thread.Join();
  EXPECT_FALSE(thread.IsRunning());
}

TEST(ZThreadTest, JoinWithoutStartReturns) {
  ZThread thread("idle");
  // No system thread was ever created, so there is nothing to wait for and the call must not
  // block.
  thread.Join();
  EXPECT_FALSE(thread.IsRunning());
}

TEST(ZThreadTest, IsRunningWhileBodyRuns) {
  Event inside;
  Event release;
  ZThread thread("busy", 0, 0, new FunctionRunnable([&] {
                   inside.Set();
                   release.Wait();
                 }));
  thread.Start();
  ASSERT_TRUE(inside.Wait());
  // The body is held at release.Wait(), so the thread cannot have ended when this is checked.
  EXPECT_TRUE(thread.IsRunning());
  release.Set();
  thread.Join();
  EXPECT_FALSE(thread.IsRunning());
}

// A thread whose Run deletes its own object.
class SelfDeletingThread : public ZThread {
 public:
  SelfDeletingThread(std::atomic<ZThreadID>& id, Event& deleted)
      : ZThread("self-deleting"), mID(id), mDeleted(deleted) {}
  // Runs before the base class destructor, so the event means that deletion has begun, not that it
  // is complete.
  ~SelfDeletingThread() override { mDeleted.Set(); }
  void Run() override {
    mID = GetCurrentThreadID();
    // The destructor now runs on the very thread it belongs to, so it cannot wait for that thread
    // to end. No member may be touched after this line.
    delete this;
  }

 private:
  std::atomic<ZThreadID>& mID;
  Event& mDeleted;
};

TEST(ZThreadTest, ThreadDeletingItselfEndsCleanly) {
  // Several, so that a leaked thread or a double release shows under the sanitizers.
  for (int round = 0; round < 8; ++round) {
    std::atomic<ZThreadID> id{0};
    Event deleted;
    auto* thread = new SelfDeletingThread(id, deleted);
    // From here on the object may vanish at any moment, so the test uses only id and deleted,
    // never the pointer.
    thread->Start();
    ASSERT_TRUE(deleted.Wait());
    EXPECT_NE(id.load(), 0u);
    // The entry goes in the base destructor, just after the event.
    auto deadline = std::chrono::steady_clock::now() + kGenerous;
    while (FindRegisteredThread(id.load()) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    EXPECT_EQ(FindRegisteredThread(id.load()), nullptr);
  }
}

TEST(ZThreadTest, DestroyingRunningThreadFromAnotherThreadJoinsIt) {
  std::atomic<bool> finished{false};
  Event inside;
  Event release;
  auto* thread = new ZThread("joined-on-delete", 0, 0, new FunctionRunnable([&] {
                               inside.Set();
                               release.Wait();
                               // Keeps the body busy after the release, so that the delete below
                               // most likely meets a thread that is still running.
                               std::this_thread::sleep_for(20ms);
                               finished = true;
                             }));
  thread->Start();
  ASSERT_TRUE(inside.Wait());
  release.Set();
  // The destructor has to wait for the body, which also uses the local events and the flag by
  // reference.
  delete thread;
  EXPECT_TRUE(finished.load()) << "the destructor returned before the thread ended";
}

TEST(ZThreadTest, StoredSmallStackStillRunsDeepWork) {
  std::atomic<int> sum{0};
  ZThread thread("small-stack", 0, 1024, new FunctionRunnable([&] {
                   // Far beyond the stored 1024 bytes.
                   volatile unsigned char buffer[128 * 1024];
                   std::memset(const_cast<unsigned char*>(buffer), 1, sizeof buffer);
                   int total = 0;
                   for (unsigned char byte : buffer) {
                     total += byte;
                   }
                   sum = total;
                 }));
  // The stored size is reported unchanged although the thread has to run with a larger stack.
  EXPECT_EQ(thread.GetStackSize(), 1024);
  thread.Start();
  thread.Join();
  // Each of the 131072 bytes holds 1, so the sum equals the size of the buffer.
  EXPECT_EQ(sum.load(), 128 * 1024);
}

TEST(ZThreadTest, KillEndsBlockedThread) {
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  Event inside;
  ZThread thread("blocked", 0, 0, new FunctionRunnable([&] {
                   inside.Set();
                   pollfd entry{pipeEnds[0], POLLIN, 0};
                   // The write end stays open and unused, so without Kill this call would never
                   // return and the join would hang.
                   poll(&entry, 1, -1);  // nothing ever arrives
                 }));
  thread.Start();
  ASSERT_TRUE(inside.Wait());
  thread.Kill();
  thread.Join();
  EXPECT_FALSE(thread.IsRunning());
  // The descriptors are closed only after the join, so the thread never polls a closed one.
  close(pipeEnds[0]);
  close(pipeEnds[1]);
}

TEST(ZThreadTest, SecondStartReportsAssertionAndKeepsTheFirstThread) {
  char directory[] = "/tmp/zeb-thread-XXXXXX";
  ASSERT_NE(mkdtemp(directory), nullptr);
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  // Files that the assertion report may write to the working directory land in the temporary one,
  // which is removed at the end.
  ASSERT_EQ(chdir(directory), 0);
  std::atomic<int> runs{0};
  Event release;
  ZThread thread("twice", 0, 0, new FunctionRunnable([&] {
                   ++runs;
                   // Holds the first thread in its body, so the second Start meets a thread that
                   // is still present.
                   release.Wait();
                 }));
  thread.Start();
  testing::internal::CaptureStdout();
  thread.Start();
  std::string out = testing::internal::GetCapturedStdout();
  release.Set();
  thread.Join();
  // Position 0 means the output has to begin with the assertion text.
  EXPECT_EQ(out.find("assertion \"\"handle still present\"\" failed: file zthread:"), 0u) << out;
  EXPECT_EQ(runs.load(), 1);
  ASSERT_EQ(chdir(previous), 0);
  std::filesystem::remove_all(directory);
}

// ---------------------------------------------------------------- main thread

TEST(MainThreadTest, IsTheFirstThreadThatUsesTheLibrary) {
  EXPECT_EQ(GetMainThread(), GetMainThread());
  EXPECT_EQ(GetMainThread()->GetName(), "MainThread");
  EXPECT_EQ(GetMainThread()->GetStackSize(), 10240);
  EXPECT_TRUE(GetMainThread()->IsRunning());
  // at() throws if the ID is missing, so this also requires the main thread to be registered under
  // its own ID.
  EXPECT_EQ(GetThreadRegistry().at(GetMainThreadID()), GetMainThread());
}

// These run in a fresh process so that nothing has touched the library yet.
class FreshProcessTest : public testing::Test {
 protected:
  // This style starts the test binary again for the child instead of only forking, so the child
  // does not inherit library state from tests that ran earlier. It has to be set before
  // EXPECT_EXIT is reached.
  void SetUp() override { testing::FLAGS_gtest_death_test_style = "threadsafe"; }
};

TEST_F(FreshProcessTest, FirstZThreadOnSomeThreadMakesItTheMainThread) {
  EXPECT_EXIT(
      {
        ZThreadID builderID = 0;
        std::thread builder([&] {
          // Recorded on the builder thread, to show that the main thread is the one that first
          // used the library and not the one that runs main. The registry must hold one entry
          // afterwards: the thread "first" is never started and leaves none.
          builderID = ZThread::GetCurrentThreadID();
          ZThread first("first");
        });
        builder.join();
        bool ok = GetMainThreadID() == builderID && builderID != ZThread::GetCurrentThreadID() &&
                  GetThreadRegistry().size() == 1 && GetThreadRegistry().at(builderID) == GetMainThread() &&
                  GetMainThread()->GetName() == "MainThread";
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(FreshProcessTest, SingletonsAreSafeOnFirstUseFromManyThreads) {
  EXPECT_EXIT(
      {
        std::atomic<bool> go{false};
        std::vector<ZThread*> mains(8);
        std::vector<ZThreadRegistry*> registries(8);
        std::vector<std::thread> users;
        for (int i = 0; i < 8; ++i) {
          // The index is captured by value, because the loop variable changes while the threads
          // start.
          users.emplace_back([&, i] {
            // All threads spin here until go is set, so that their first uses of the library fall
            // as close together as possible.
            while (!go.load()) {
            }
            // Even threads enter through a ZThread constructor and odd ones through the accessors,
            // so both ways of first use race each other.
            if (i % 2 == 0) {
              ZThread thread("racer");
            }
            // Each thread writes only its own slot and the slots are read after the joins, so the
            // vectors need no lock.
            registries[static_cast<std::size_t>(i)] = &GetThreadRegistry();
            mains[static_cast<std::size_t>(i)] = GetMainThread();
          });
        }
        go = true;
        for (auto& user : users) {
          user.join();
        }
        bool ok = true;
        for (int i = 0; i < 8; ++i) {
          // Every slot has to match slot 0; a singleton created twice would show up as a different
          // pointer.
          ok = ok && mains[static_cast<std::size_t>(i)] == mains[0] &&
               registries[static_cast<std::size_t>(i)] == registries[0];
        }
        ok = ok && GetThreadRegistry().size() == 1 && GetMainThreadID() != 0;
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// Killing the main thread object ends the whole process, with exit status 3, instead of a single
// thread.
TEST_F(FreshProcessTest, KillOnMainThreadObjectEndsProcessWithStatusThree) {
  EXPECT_EXIT(GetMainThread()->Kill(), testing::ExitedWithCode(3), "");
}

TEST_F(FreshProcessTest, StartOnMainThreadObjectReportsAssertion) {
  EXPECT_EXIT(
      {
        char directory[] = "/tmp/zeb-thread-XXXXXX";
        if (!mkdtemp(directory) || chdir(directory) != 0) {
          // Status 2 marks a failed preparation and keeps it apart from status 1, which means the
          // assertion text was wrong.
          std::exit(2);
        }
        testing::internal::CaptureStdout();
        GetMainThread()->Start(0);
        std::string out = testing::internal::GetCapturedStdout();
        std::exit(out.find("assertion \"false\" failed: file zthread:") == 0 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
