#pragma once
// Stopping a watch: the body of the stop_watching command (the stop button,
// sign-out, the page's login teardown). It ignores a stop button pressed
// right after a start, ends the session at once, waits a bounded time for an
// AI call that may still deliver the last round, reports the match, hides
// the overlay, releases capture and recognition, flushes telemetry and
// forgets the login token. Everything after the wait belongs to the
// generation the stop ended: a session started meanwhile is never touched.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/neighbours.h"
#include "core/result.h"
#include "watch/start_watching.h"

namespace orvek::watch {

inline constexpr std::string_view kWatchingStopped = "Watching stopped";
inline constexpr std::string_view kStaleStopIgnored = "Stale stop ignored";
/// A stop button pressed this soon after the start is taken for a stale click.
inline constexpr std::int64_t kStaleStopWindowMs = 999;
inline constexpr int kAiIdleWaitRounds = 3;

struct StopReasonText {
  std::string_view reduced;  // "button", "signout", "auth-teardown", "unknown", "other"
  app::StopReason reason;
};

/// The page's reason argument reduced to one of five texts.
[[nodiscard]] StopReasonText reduce_stop_reason(const std::optional<std::string>& reason);

/// Waits for an AI call in flight (each wait bounded, at most three waits),
/// taking the session lock between tries; returns with the lock held. The
/// caller must not hold it.
[[nodiscard]] std::unique_lock<std::mutex> wait_ai_idle_before_stop(std::string_view tag);

/// "Watching stopped" or "Stale stop ignored"; never an error.
[[nodiscard]] Result<std::string> stop_watching(WatchEnv& env, const std::optional<std::string>& reason);

}  // namespace orvek::watch
