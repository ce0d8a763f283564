/*
 * Implements the semaphores, thread start, sleep and clock that the arm's threads are built on. A
 * semaphore is two flags under one mutex: giving sets one, a successful take clears it, and an
 * interruption overrides both until reset. The free functions wrap the class for callers that hold
 * a pointer.
 */
#include "context/os_layer.h"

#include <time.h>

#include <cmath>
#include <new>
#include <system_error>

#include "posix/thread_priority.h"

namespace sarvon {

int SemaphoreRecord::take() {
  std::unique_lock lock(mutex_);
  available_.wait(lock, [this] { return given_ || interrupted_; });
  // Interruption wins over a pending give, which stays set until reset clears it.
  if (interrupted_) return -1;
  given_ = false;
  return 0;
}

int SemaphoreRecord::take_timeout(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // wait_for runs on the steady clock.
  if (!available_.wait_for(lock, timeout, [this] { return given_ || interrupted_; })) return -1;
  if (interrupted_) return -1;
  given_ = false;
  return 0;
}

int SemaphoreRecord::try_take() {
  std::lock_guard lock(mutex_);
  if (!given_ || interrupted_) return -1;
  given_ = false;
  return 0;
}

int SemaphoreRecord::give() {
  {
    std::lock_guard lock(mutex_);
    // Gives do not add up: two before a take let one taker through.
    given_ = true;
  }
  available_.notify_one();
  return 0;
}

void SemaphoreRecord::interrupt() {
  {
    std::lock_guard lock(mutex_);
    interrupted_ = true;
  }
  // Every waiter has to leave, so waking one would not do.
  available_.notify_all();
}

void SemaphoreRecord::reset() {
  std::lock_guard lock(mutex_);
  interrupted_ = false;
  // A give left from before the interruption is dropped too, so it cannot satisfy the first take
  // afterwards.
  given_ = false;
}

SemaphoreRecord* semaphore_create() { return new (std::nothrow) SemaphoreRecord; }

int semaphore_delete(SemaphoreRecord* record) {
  delete record;
  return 0;
}

int semaphore_take(SemaphoreRecord* record) { return record->take(); }

int semaphore_take_timeout(SemaphoreRecord* record, int milliseconds) {
  return record->take_timeout(std::chrono::milliseconds(milliseconds));
}

int semaphore_try(SemaphoreRecord* record) { return record->try_take(); }

int semaphore_give(SemaphoreRecord* record) { return record->give(); }

bool task_spawn(std::thread& thread, std::function<void()> body, bool time_critical) {
  try {
    // The target must not hold a joinable thread, as assigning over one ends the program. The
    // priority is raised inside the new thread, before the body runs.
    thread = std::thread([body = std::move(body), time_critical] {
      if (time_critical) platform::raiseThreadPriority();
      body();
    });
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

int task_sleep(double seconds) {
  // Rounds down to whole milliseconds: 0.0025 s sleeps 2 ms, and under 1 ms asks for 0. Zero,
  // negative and NaN values skip the sleep.
  if (seconds > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int64_t>(std::floor(seconds * 1000))));
  return 0;
}

uint64_t get_time_us() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

}  // namespace sarvon
