/*
 * Hands out request keys and lets threads sleep until a key is answered or free again. A requester
 * takes a key with AcquireKey, waits in WaitForKey and must return it with SetKeyState(key, 3), or
 * it stays taken.
 */
#include "KeyGenerator.h"

#include <chrono>

CSemaphoredKeyGenerator::CSemaphoredKeyGenerator() : freeCount_(kKeyCount) {
  for (int& state : states_) {
    state = kFree;
  }
}

CSemaphoredKeyGenerator::~CSemaphoredKeyGenerator() = default;

// The caller must hold lock_; otherwise two threads could find the same key free.
int CSemaphoredKeyGenerator::FindFreeKey() {
  for (int key = 0; key < kKeyCount; ++key) {
    if (states_[key] == kFree) {
      states_[key] = kWaiting;
      --freeCount_;
      return key;
    }
  }
  return -2;
}

int CSemaphoredKeyGenerator::AcquireKey(bool noWait) {
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    const int key = FindFreeKey();
    if (key >= 0 || noWait) {
      return key;
    }
    changed_.wait(guard);
  }
}

void CSemaphoredKeyGenerator::SetKeyState(int key, int state) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (key < 0 || key >= kKeyCount || states_[key] == kFree) {
      return;
    }
    if (state == 2) {
      states_[key] = kAnswered;
    } else if (state == 3) {
      states_[key] = kFree;
      ++freeCount_;
    } else {
      return;
    }
  }
  // Callers wanting a free key and callers awaiting an answer sleep on the same condition, so all
  // are woken and each rechecks its own.
  changed_.notify_all();
}

bool CSemaphoredKeyGenerator::WaitForKey(int key, int milliseconds) {
  if (key < 0 || key >= kKeyCount) {
    return false;
  }
  std::unique_lock<std::mutex> guard(lock_);
  auto settled = [&] { return states_[key] != kWaiting; };
  // Any negative time waits without limit.
  if (milliseconds < 0) {
    changed_.wait(guard, settled);
    return true;
  }
  return changed_.wait_for(guard, std::chrono::milliseconds(milliseconds), settled);
}

int CSemaphoredKeyGenerator::GetKeyState(int key) {
  std::lock_guard<std::mutex> guard(lock_);
  return key >= 0 && key < kKeyCount ? states_[key] : kFree;
}

int CSemaphoredKeyGenerator::GetFreeCount() {
  std::lock_guard<std::mutex> guard(lock_);
  return freeCount_;
}
