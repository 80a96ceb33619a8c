#pragma once
// The login-expiry watchdog: every 30 s it checks how long the token has
// left and, from 600 s before expiry on, asks the pages for a fresh one. A
// gap of more than 90 s between two wakes means the machine slept; the first
// wake after it asks at once, without waiting for the usual pace.
//
// One thread, "orvek-auth-exp", from spawn until SHUTDOWN is seen after a
// wait or the watchdog is destroyed (which stops the wait at once and joins).

#include <atomic>
#include <cstdint>
#include <stop_token>
#include <thread>

namespace orvek::app {

class AppHandle;
class AuthSession;
class DisplayControl;

inline constexpr std::int64_t kWatchdogTickMs = 30'000;
inline constexpr std::int64_t kResumeJumpMs = 90'000;
inline constexpr std::int64_t kWatchdogLeadS = 600;

/// The clock readings of the previous wake.
struct WatchdogReadings {
  std::int64_t monotonic_ms = 0;
  std::int64_t wall_ms = 0;
};

/// One wake of the watchdog after its wait; moves `previous` to now.
void auth_watchdog_tick(AuthSession& session, AppHandle& app, DisplayControl& display, WatchdogReadings& previous);

class AuthExpiryWatchdog {
 public:
  /// All three must outlive the watchdog.
  AuthExpiryWatchdog(AuthSession& session, AppHandle& app, DisplayControl& display);
  ~AuthExpiryWatchdog();
  AuthExpiryWatchdog(const AuthExpiryWatchdog&) = delete;
  AuthExpiryWatchdog& operator=(const AuthExpiryWatchdog&) = delete;

  /// Starts the thread; later calls do nothing.
  void spawn_auth_expiry_watchdog();

 private:
  void run_auth_expiry_watchdog(std::stop_token stop);

  AuthSession& session_;
  AppHandle& app_;
  DisplayControl& display_;
  std::atomic<bool> spawned_{false};
  std::jthread thread_;  // last: stopped and joined before the members above go
};

}  // namespace orvek::app
