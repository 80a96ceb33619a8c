#pragma once
// A value computed on first use and then shared, read-only, by every thread.
//
// Unlike std::call_once the cell can be emptied again, which tests need to
// read a switch under a new environment. A fill that throws leaves the cell
// empty, so the next caller simply tries again.

#include <atomic>
#include <mutex>
#include <utility>

namespace orvek::services {

template <typename T>
class OnceCell {
 public:
  OnceCell() = default;
  OnceCell(const OnceCell&) = delete;
  OnceCell& operator=(const OnceCell&) = delete;

  /// The held value; the first caller runs `fill` while later arrivals wait.
  template <typename Fill>
  const T& get_or_fill(Fill&& fill) {
    if (filled_.load(std::memory_order_acquire)) return value_;
    std::lock_guard lock(mutex_);
    if (!filled_.load(std::memory_order_relaxed)) {
      value_ = std::forward<Fill>(fill)();
      filled_.store(true, std::memory_order_release);
    }
    return value_;
  }

  [[nodiscard]] bool is_filled() const noexcept { return filled_.load(std::memory_order_acquire); }

  /// Empties the cell. Only for tests, while no other thread reads it.
  void reset_for_test() {
    std::lock_guard lock(mutex_);
    filled_.store(false, std::memory_order_release);
    value_ = T{};
  }

 private:
  std::mutex mutex_;
  std::atomic<bool> filled_{false};
  T value_{};
};

}  // namespace orvek::services
