#pragma once
// The test clock with a hook on the next sleep of a given length: what a
// thread of the program does while another one waits (an AI call that ends
// during the match end's wait, an old loop that runs on during a restart's
// pause). Installed over the rig's clock for its scope.

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

#include "core/test_clock.h"

namespace orvek::watch::testing {

class HookedClock final : public core::ClockSource {
 public:
  explicit HookedClock(core::TestClock& clock) : clock_(clock) { core::install_clock_source(this); }
  ~HookedClock() override { core::install_clock_source(&clock_); }
  HookedClock(const HookedClock&) = delete;
  HookedClock& operator=(const HookedClock&) = delete;

  /// Runs `hook` once, at the start of the next sleep (of `length` only, when given).
  void on_next_sleep(std::function<void()> hook, std::optional<std::chrono::milliseconds> length = std::nullopt) {
    hook_ = std::move(hook);
    length_ = length;
  }

  std::int64_t monotonic_ms() noexcept override { return clock_.monotonic_ms(); }
  std::int64_t wall_clock_ms() noexcept override { return clock_.wall_clock_ms(); }
  std::int64_t boot_time_ms() noexcept override { return clock_.boot_time_ms(); }
  bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) override {
    if (hook_ && (!length_ || *length_ == duration)) std::exchange(hook_, {})();
    return clock_.sleep_for(duration, stop);
  }

 private:
  core::TestClock& clock_;
  std::function<void()> hook_;
  std::optional<std::chrono::milliseconds> length_;
};

}  // namespace orvek::watch::testing
