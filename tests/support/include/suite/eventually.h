// Waiting in tests for what another thread or process makes true.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace suite {

// Polls `done` until it holds, for a generous while; false when it never did.
inline bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace suite
