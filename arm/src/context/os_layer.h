// Thin OS layer of the arm library: binary semaphores, threads, sleeps and
// the microsecond clock, on POSIX.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace sarvon {

// A binary semaphore (count 0 or 1). interrupt() wakes every waiter and makes
// later takes fail at once until reset(); close and connection loss use it.
class SemaphoreRecord {
 public:
  // 0 when taken; -1 when interrupted.
  int take();
  // 0 when taken within the time; -1 on time-out or interruption.
  int take_timeout(std::chrono::milliseconds timeout);
  // 0 when taken at once, -1 when it would have to wait.
  int try_take();
  // Adds 1, a semaphore already at 1 stays at 1.
  int give();
  void interrupt();
  void reset();

 private:
  std::mutex mutex_;
  std::condition_variable available_;
  bool given_ = false;
  bool interrupted_ = false;
};

SemaphoreRecord* semaphore_create();
int semaphore_delete(SemaphoreRecord* record);
int semaphore_take(SemaphoreRecord* record);
int semaphore_take_timeout(SemaphoreRecord* record, int milliseconds);
int semaphore_try(SemaphoreRecord* record);
int semaphore_give(SemaphoreRecord* record);

// Starts a thread, asking for the highest non-realtime priority when
// time_critical is set (a refusal is ignored). False when it cannot start.
bool task_spawn(std::thread& thread, std::function<void()> body, bool time_critical);
int task_sleep(double seconds);

// Monotonic microseconds.
uint64_t get_time_us();

}  // namespace sarvon
