// Binary semaphores, sleeps and the clock.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "context/os_layer.h"

using namespace std::chrono_literals;
using sarvon::SemaphoreRecord;

namespace {

TEST(BinarySemaphore, StartsEmptyAndRemembersOneGive) {
  SemaphoreRecord s;
  EXPECT_EQ(s.try_take(), -1);
  s.give();
  // A give on a full semaphore adds nothing: after two gives the first try_take returns 0 and the
  // second returns -1.
  s.give();
  EXPECT_EQ(s.try_take(), 0);
  EXPECT_EQ(s.try_take(), -1);
}

TEST(BinarySemaphore, TimedTakeFailsWithoutGiveAndSucceedsWithOne) {
  SemaphoreRecord s;
  EXPECT_EQ(s.take_timeout(5ms), -1);
  std::thread giver([&] { s.give(); });
  EXPECT_EQ(s.take_timeout(10s), 0);
  giver.join();
}

TEST(BinarySemaphore, InterruptWakesWaitersAndFailsLaterTakesUntilReset) {
  SemaphoreRecord s;
  std::atomic<int> results{0};
  // Each thread adds 1 for a failed take and 100 for a successful one, so the sum is 2 exactly
  // when both were interrupted.
  std::thread waiter([&] { results += s.take() == -1 ? 1 : 100; });
  std::thread timed([&] { results += s.take_timeout(60s) == -1 ? 1 : 100; });
  // This may run before either thread has begun to wait. The result is the same, because an
  // interrupt stays in force until reset and a take that starts late also returns -1.
  s.interrupt();
  waiter.join();
  timed.join();
  EXPECT_EQ(results.load(), 2);
  s.give();
  EXPECT_EQ(s.try_take(), -1);
  s.reset();
  s.give();
  EXPECT_EQ(s.take(), 0);
}

TEST(BinarySemaphore, CFunctionsMapOntoTheRecord) {
  SemaphoreRecord* s = sarvon::semaphore_create();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(sarvon::semaphore_try(s), -1);
  EXPECT_EQ(sarvon::semaphore_give(s), 0);
  EXPECT_EQ(sarvon::semaphore_take(s), 0);
  EXPECT_EQ(sarvon::semaphore_take_timeout(s, 1), -1);
  EXPECT_EQ(sarvon::semaphore_delete(s), 0);
}

TEST(Clock, IsMonotonicInMicroseconds) {
  const uint64_t a = sarvon::get_time_us();
  // 2.1 ms is 2100 us, so a clock in microseconds must advance by at least 2000; the bound leaves
  // 100 us of slack.
  sarvon::task_sleep(0.0021);
  const uint64_t b = sarvon::get_time_us();
  EXPECT_GE(b - a, 2000u);
}

TEST(Tasks, SpawnRunsTheBodyEvenWhenPriorityIsRefused) {
  std::thread thread;
  std::atomic<bool> ran{false};
  ASSERT_TRUE(sarvon::task_spawn(
      thread, [&] { ran = true; }, true));
  thread.join();
  EXPECT_TRUE(ran);
}

TEST(Tasks, TimeCriticalThreadsStayInTheNormalClass) {
  // On Linux the nice value belongs to a thread, hence the kernel thread id and not the process
  // id.
  const auto niceOf = [] { return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))); };
  const int spawnerNice = niceOf();
  for (const bool timeCritical : {false, true}) {
    std::thread thread;
    int policy = -1, nice = 100;
    ASSERT_TRUE(sarvon::task_spawn(
        thread,
        [&] {
          policy = sched_getscheduler(0);
          nice = niceOf();
        },
        timeCritical));
    thread.join();
    EXPECT_EQ(policy, SCHED_OTHER) << timeCritical;
    // The system may refuse a higher priority, which leaves the spawner's nice value, so equal
    // passes as well as lower.
    if (timeCritical) EXPECT_LE(nice, spawnerNice);
    else EXPECT_EQ(nice, spawnerNice);
  }
}

}  // namespace
