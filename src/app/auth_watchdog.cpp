/*
 * Wakes on a timer in its own thread and asks for a new login token when the current one is near
 * or past its end. The loop keeps the clock readings of the last wake; each tick measures the gap
 * to them, replaces them, then decides whether to ask and at what interval.
 */
#include "app/auth_watchdog.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <system_error>

#include "app/app_state.h"
#include "app/auth_session.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/thread.h"

namespace orvek::app {

namespace {

constexpr std::int64_t kResumeIntervalMs = 15'000;
constexpr std::int64_t kLongExpiredIntervalMs = 300'000;
constexpr std::int64_t kUsualIntervalMs = 60'000;
constexpr std::int64_t kLongExpiredS = -600;

WatchdogReadings read_clocks() { return {core::monotonic_ms(), core::wall_clock_ms()}; }

}  // namespace

void auth_watchdog_tick(AuthSession& session, AppHandle& app, DisplayControl& display, WatchdogReadings& previous) {
  const WatchdogReadings now = read_clocks();
  // The program clock stands still while the machine sleeps, the wall clock
  // does not; whichever moved further tells.
  const std::int64_t jump_ms = std::max(now.monotonic_ms - previous.monotonic_ms, now.wall_ms - previous.wall_ms);
  // Stored before the early return below, so a sleep counts for the first wake after it and is not
  // measured again when the token later nears expiry.
  previous = now;

  const bool has_token = session.has_token();
  const SecondsLeft left = session.auth_seconds_left();
  if (!has_token || !left.known || left.seconds > kWatchdogLeadS) return;

  // Ten minutes asleep during a 30 s wait move the program clock about 30,000 ms but the wall
  // clock about 630,000 ms, which exceeds 90,000. A resume takes precedence over the long-expired
  // interval.
  const bool resumed = jump_ms > kResumeJumpMs;
  std::int64_t interval_ms = kUsualIntervalMs;
  if (resumed) {
    interval_ms = kResumeIntervalMs;
    log::info("auth-exp", "uykudan/askıdan dönüş sezildi — yenileme kısıt beklenmeden isteniyor");
  } else if (left.seconds < kLongExpiredS) {
    interval_ms = kLongExpiredIntervalMs;
  }
  request_auth_refresh(session, app, display, kWatchdogLeadS, interval_ms, resumed ? "watchdog_resume" : "watchdog");
}

AuthExpiryWatchdog::AuthExpiryWatchdog(AuthSession& session, AppHandle& app, DisplayControl& display)
    : session_(session), app_(app), display_(display) {}

// The jthread asks its wait to stop and joins.
AuthExpiryWatchdog::~AuthExpiryWatchdog() = default;

void AuthExpiryWatchdog::spawn_auth_expiry_watchdog() {
  if (spawned_.exchange(true)) return;
  try {
    thread_ = core::start_thread("orvek-auth-exp", [this](std::stop_token stop) { run_auth_expiry_watchdog(stop); });
  } catch (const std::system_error& e) {
    // Without the watchdog a signed-in player would lose analysis silently at expiry.
    log::error("auth-exp", "failed to spawn thread: {}", e.what());
    std::terminate();
  }
}

void AuthExpiryWatchdog::run_auth_expiry_watchdog(std::stop_token stop) {
  // Read before the first wait: zeroed readings would make the first wall-clock gap look like a
  // sleep.
  WatchdogReadings previous = read_clocks();
  while (core::sleep_for(std::chrono::milliseconds(kWatchdogTickMs), stop)) {
    if (app_state().shutdown.load()) return;
    auth_watchdog_tick(session_, app_, display_, previous);
  }
}

}  // namespace orvek::app
