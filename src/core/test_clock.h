#pragma once
// A clock that tests move by hand, so a 78 s wait runs in microseconds.
//
// Two modes:
//  - auto-advance: a sleep moves the clock forward by its duration and returns
//    at once. For single-threaded code under test.
//  - manual: a sleep blocks until advance() carries the clock past its end (or
//    its stop token fires). For threads driven from the test body;
//    wait_for_sleepers() tells the test when a thread has reached its wait.

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "core/clock.h"

namespace orvek::core {

class TestClock final : public ClockSource {
 public:
  enum class Mode { auto_advance, manual };

  explicit TestClock(Mode mode = Mode::auto_advance, std::int64_t start_ms = 1'000,
                     std::int64_t wall_start_ms = 1'700'000'000'000);
  ~TestClock() override;
  TestClock(const TestClock&) = delete;
  TestClock& operator=(const TestClock&) = delete;

  /// Moves all three readings forward and wakes sleepers whose time has come.
  void advance(std::chrono::milliseconds by);
  /// Moves only the wall clock (a changed system time), or only the monotonic
  /// clock (a suspend that the boot clock sees but the monotonic one does not).
  void jump_wall(std::chrono::milliseconds by);
  void suspend(std::chrono::milliseconds by);

  /// Blocks until at least `count` threads are sleeping on this clock.
  void wait_for_sleepers(int count);
  /// Blocks until `count` sleeps in all have begun on this clock (finished or
  /// not), so a test can tell one slice of a sliced wait from the next.
  void wait_for_sleeps_started(std::int64_t count);
  [[nodiscard]] int sleepers() const;
  /// Sum of the sleeps that ran to their end on this clock.
  [[nodiscard]] std::int64_t total_slept_ms() const;

  std::int64_t monotonic_ms() noexcept override;
  std::int64_t wall_clock_ms() noexcept override;
  std::int64_t boot_time_ms() noexcept override;
  bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) override;

 private:
  const Mode mode_;
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::int64_t monotonic_ms_;
  std::int64_t boot_ms_;
  std::int64_t wall_ms_;
  std::int64_t slept_ms_ = 0;
  int sleepers_ = 0;
  std::int64_t sleeps_started_ = 0;
};

/// Installs a TestClock for the current scope and restores the real clock after.
class ScopedTestClock {
 public:
  explicit ScopedTestClock(TestClock::Mode mode = TestClock::Mode::auto_advance) : clock_(mode) {
    install_clock_source(&clock_);
  }
  ~ScopedTestClock() { install_clock_source(nullptr); }
  ScopedTestClock(const ScopedTestClock&) = delete;
  ScopedTestClock& operator=(const ScopedTestClock&) = delete;

  TestClock& operator*() { return clock_; }
  TestClock* operator->() { return &clock_; }

 private:
  TestClock clock_;
};

}  // namespace orvek::core
