/*
 * Keeps the monotonic, boot and wall readings and the sleep counters under one mutex. In
 * auto-advance mode a sleep moves the readings itself; in manual mode it waits on a condition
 * variable until advance() has moved the monotonic reading far enough. The same variable wakes the
 * threads that wait for sleepers to arrive.
 */
#include "core/test_clock.h"

namespace orvek::core {

TestClock::TestClock(Mode mode, std::int64_t start_ms, std::int64_t wall_start_ms)
    : mode_(mode), monotonic_ms_(start_ms), boot_ms_(start_ms), wall_ms_(wall_start_ms) {}

TestClock::~TestClock() = default;

void TestClock::advance(std::chrono::milliseconds by) {
  {
    std::lock_guard lock(mutex_);
    monotonic_ms_ += by.count();
    boot_ms_ += by.count();
    wall_ms_ += by.count();
  }
  changed_.notify_all();
}

void TestClock::jump_wall(std::chrono::milliseconds by) {
  std::lock_guard lock(mutex_);
  wall_ms_ += by.count();
}

void TestClock::suspend(std::chrono::milliseconds by) {
  {
    std::lock_guard lock(mutex_);
    boot_ms_ += by.count();
    wall_ms_ += by.count();
  }
  changed_.notify_all();
}

void TestClock::wait_for_sleepers(int count) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return sleepers_ >= count; });
}

void TestClock::wait_for_sleeps_started(std::int64_t count) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return sleeps_started_ >= count; });
}

int TestClock::sleepers() const {
  std::lock_guard lock(mutex_);
  return sleepers_;
}

std::int64_t TestClock::total_slept_ms() const {
  std::lock_guard lock(mutex_);
  return slept_ms_;
}

std::int64_t TestClock::monotonic_ms() noexcept {
  std::lock_guard lock(mutex_);
  return monotonic_ms_;
}

std::int64_t TestClock::wall_clock_ms() noexcept {
  std::lock_guard lock(mutex_);
  return wall_ms_;
}

std::int64_t TestClock::boot_time_ms() noexcept {
  std::lock_guard lock(mutex_);
  return boot_ms_;
}

bool TestClock::sleep_for(std::chrono::milliseconds duration, std::stop_token stop) {
  if (stop.stop_requested()) return false;
  std::unique_lock lock(mutex_);
  if (duration.count() <= 0) return true;
  ++sleeps_started_;
  if (mode_ == Mode::auto_advance) {
    monotonic_ms_ += duration.count();
    boot_ms_ += duration.count();
    wall_ms_ += duration.count();
    slept_ms_ += duration.count();
    return true;
  }
  // The deadline is monotonic, so suspend() and jump_wall() bring it no nearer: a 500 ms sleep
  // begun at 1000 needs advance() to reach 1500.
  const std::int64_t deadline = monotonic_ms_ + duration.count();
  ++sleepers_;
  // Tells the waiters in wait_for_sleepers() and wait_for_sleeps_started() that both counts have
  // changed; they can check them once the wait below releases the mutex.
  changed_.notify_all();
  const bool reached = changed_.wait(lock, stop, [&] { return monotonic_ms_ >= deadline; });
  --sleepers_;
  // A sleep cut short by its stop token adds nothing to the total.
  if (reached) slept_ms_ += duration.count();
  return reached;
}

}  // namespace orvek::core
