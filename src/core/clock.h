#pragma once
// The program's one clock. Detection state stores these values and treats 0
// as "unset", so monotonic_ms() never returns 0. Tests install a TestClock
// (test_clock.h) and every reading and wait below follows it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>

namespace orvek::core {

/// Milliseconds since the first use in this process; at least 1.
[[nodiscard]] std::int64_t monotonic_ms() noexcept;

/// Milliseconds since the Unix epoch; 0 when the system clock is before it.
[[nodiscard]] std::int64_t wall_clock_ms() noexcept;

/// Milliseconds on a clock that keeps counting while the machine sleeps, for
/// expiries that must include suspended time. Arbitrary origin, at least 1.
[[nodiscard]] std::int64_t boot_time_ms() noexcept;

/// Where readings and waits come from; the real one reads the OS clocks.
class ClockSource {
 public:
  virtual ~ClockSource() = default;
  [[nodiscard]] virtual std::int64_t monotonic_ms() noexcept = 0;
  [[nodiscard]] virtual std::int64_t wall_clock_ms() noexcept = 0;
  [[nodiscard]] virtual std::int64_t boot_time_ms() noexcept = 0;
  /// Blocks for `duration` or until `stop` is requested; true when the full time passed.
  virtual bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) = 0;
};

/// Replaces the clock for the whole process (nullptr restores the real one).
/// Only tests call this, before the threads that read the clock start.
void install_clock_source(ClockSource* source) noexcept;

/// Sleeps on the program clock; returns false as soon as `stop` is requested.
bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop = {});

inline constexpr std::chrono::milliseconds kDefaultSlice{100};

/// Sleeps `total` in steps of at most `slice`, checking `keep_going` before
/// each step, so a cleared flag ends the wait within one slice and a stop
/// request ends it at once. True when the whole time passed.
bool sliced_sleep(std::chrono::milliseconds total, const std::function<bool()>& keep_going,
                  std::stop_token stop = {}, std::chrono::milliseconds slice = kDefaultSlice);

/// The common case: wait while `flag` stays set.
bool sliced_sleep_while(std::chrono::milliseconds total, const std::atomic<bool>& flag, std::stop_token stop = {},
                        std::chrono::milliseconds slice = kDefaultSlice);

}  // namespace orvek::core
