#pragma once
// The first-confirmation measurement of a watch session: how long after the
// watch started the first match was confirmed. With deferral on, the delay
// waits for round evidence before it is counted, and whatever is still
// pending at a new session, a full reset or the exit is recorded then rather
// than lost.

#include <atomic>
#include <cstdint>
#include <string_view>

namespace orvek::detection {

/// Process-wide values of the match confirmation (times on the process clock, 0 unset).
class FirstConfirmState {
 public:
  static FirstConfirmState& instance();

  std::atomic<std::uint64_t> match_confirmed_at_ms{0};
  std::atomic<std::uint64_t> watch_started_ms{0};
  std::atomic<bool> first_confirm_done{false};
  /// The deferred delay (at least 1); 0 = nothing pending. Taken by swap.
  std::atomic<std::uint64_t> pending_first_confirm_ms{0};
  std::atomic<bool> map_reapplied{false};
  std::atomic<std::uint32_t> loading_title_misses{0};

  void reset_for_test();

 private:
  FirstConfirmState() = default;
};

/// "lt10s", "10to30s", "30to60s", "60to180s" or "gt180s".
[[nodiscard]] std::string_view first_confirm_bucket(std::uint64_t delay_ms) noexcept;

/// Counts "match_confirm_delay:{bucket}" with the delay as its value.
void log_first_confirm_bucket(std::uint64_t delay_ms);

/// Records a pending first-confirmation delay, if any, naming why now.
void log_first_confirm_age(std::string_view reason);

}  // namespace orvek::detection
