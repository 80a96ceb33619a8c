#pragma once
// Waits for something another thread (or process) does, bounded so that a
// fault fails the test instead of hanging it.

#include <chrono>
#include <functional>
#include <thread>

namespace orvek::test_support {

/// True once `done` holds; false when `limit` passed first. `pause` between
/// checks spares a costly check (a screen read); zero just yields.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10),
                       std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (pause.count() > 0) {
      std::this_thread::sleep_for(pause);
    } else {
      std::this_thread::yield();
    }
  }
  return true;
}

}  // namespace orvek::test_support
