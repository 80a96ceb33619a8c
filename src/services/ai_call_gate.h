#pragma once
// The single-flight gate of a watch's AI calls.
//
// The watch loop takes the gate right before it starts a round dispatch and
// queues the round instead while the gate is held; the dispatch thread lets it
// go when it ends. Each holder is named by an owner id (the dispatch id), so a
// dispatch whose gate the watchdog took away and handed to a newer dispatch
// cannot release the newer one's gate when it finally ends.
//
// The gate generation counts dispatch threads: each one increments it on entry
// and compares at its end to see whether another dispatch ran meanwhile.

#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>

namespace orvek::services {

/// A gate the watchdog or a waiter took away from its owner.
struct AbandonedGate {
  std::uint64_t owner = 0;
  std::int64_t age_ms = 0;
};

class AiCallGate {
 public:
  [[nodiscard]] static AiCallGate& instance();

  AiCallGate() = default;
  AiCallGate(const AiCallGate&) = delete;
  AiCallGate& operator=(const AiCallGate&) = delete;

  /// Takes the gate for `owner` when it is free; `started_ms` is Unix
  /// milliseconds (0 = not recorded). False, and nothing changes, when held.
  [[nodiscard]] bool try_take(std::uint64_t owner, std::int64_t started_ms);

  /// Lets the gate go when `owner` holds it; true when it did.
  bool release(std::uint64_t owner);

  /// Clears the gate whoever holds it (a survived round's stale request, the
  /// full match reset). Returns the previous flag value.
  bool force_clear();

  /// Clears the gate when its start time is positive and `min_age_ms` or more
  /// before `now_ms`; says whose gate it took away.
  std::optional<AbandonedGate> clear_if_stale(std::int64_t now_ms, std::int64_t min_age_ms);

  [[nodiscard]] bool is_held() const;
  [[nodiscard]] std::uint64_t owner() const;
  /// Unix milliseconds, 0 when unset.
  [[nodiscard]] std::int64_t started_ms() const;

  /// Increments the gate generation and returns the new value.
  std::uint64_t enter_generation();
  [[nodiscard]] std::uint64_t generation() const;

  void reset_for_test();

 private:
  mutable std::mutex mutex_;
  bool held_ = false;
  std::uint64_t owner_ = 0;
  std::int64_t started_ms_ = 0;
  std::uint64_t generation_ = 0;
};

/// Ends a dispatch's hold on the gate: logs "[WATCHDOG-OVERLAP]" when another
/// dispatch entered since (`held_generation` ≠ current; 0 skips the check),
/// then releases the gate when `dispatch_id` still owns it. Returns the flag
/// value before the call.
bool clear_ai_call_in_flight(std::uint64_t dispatch_id, std::uint64_t held_generation);

/// Blocks while the gate is held, in 150 ms sleeps on the program clock, for
/// at most 78 s; a gate whose start time lies 78 s or more back is cleared
/// at once. `label` tags the log lines ("MATCHEND", "FINALIZE", …).
/// A stop, or the program's exit, ends the wait at once.
void wait_ai_call_idle(std::string_view label, std::stop_token stop = {});

inline constexpr std::int64_t kIdleWaitLimitMs = 78'000;
inline constexpr std::int64_t kIdleWaitSliceMs = 150;

}  // namespace orvek::services
