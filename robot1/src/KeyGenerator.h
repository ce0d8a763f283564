// The 64 request keys that match replies to waiting requests.
#pragma once

#include <condition_variable>
#include <mutex>

class CSemaphoredKeyGenerator {
 public:
  static constexpr int kKeyCount = 64;
  enum KeyState { kFree = 0, kWaiting = 1, kAnswered = 2 };

  CSemaphoredKeyGenerator();
  virtual ~CSemaphoredKeyGenerator();

  // The lowest free key, now waiting; with noWait and no free key -2, else waits for one.
  int AcquireKey(bool noWait = false);
  // 2 marks a waiting key answered; 3 frees a waiting or answered key; nothing else changes.
  void SetKeyState(int key, int state);
  // True when the key is answered or free; false after milliseconds (-1: no limit) or
  // for a key outside 0..63.
  bool WaitForKey(int key, int milliseconds);

  int GetKeyState(int key);
  int GetFreeCount();
  // When key is waiting: runs store and marks the key answered, in one step under the
  // generator's lock, so a key freed and taken again meanwhile never gets a stale reply.
  template <typename Store>
  bool Answer(int key, Store store) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (key < 0 || key >= kKeyCount || states_[key] != kWaiting) {
        return false;
      }
      store();
      states_[key] = kAnswered;
    }
    changed_.notify_all();
    return true;
  }

 private:
  int FindFreeKey();

  int freeCount_;
  int states_[kKeyCount];
  std::mutex lock_;
  std::condition_variable changed_;
};
