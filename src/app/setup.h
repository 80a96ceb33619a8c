#pragma once
// The one-time set-up step the shell runs on its UI thread before the loop
// serves the windows: it records the session's start, starts the long-lived
// services, chooses the overlay's display surface and prepares both windows.
//
// It has no failure result: every step reports its own trouble, and the
// window requests' errors are dropped.

#include <functional>
#include <string>
#include <string_view>

namespace orvek::shell {
class Shell;
}

namespace orvek::app {

class AppHandle;
class DisplayControl;

/// The sample coach card of the bridge tests (ORVEK_SEED_DEMO and
/// ORVEK_DCOMP_DEBUG_SHOW), as the compact JSON texts the bridge slots hold.
[[nodiscard]] const std::string& sample_status_json();
[[nodiscard]] const std::string& sample_feedback_json();

/// Where the overlay window waits, hidden, for its first card.
inline constexpr int kOverlayRightInset = 500;
inline constexpr int kOverlayWidth = 480;
inline constexpr int kOverlayHeight = 760;

struct SetupContext {
  shell::Shell& shell;
  AppHandle& app;
  DisplayControl& display;
  /// The services the program owns; each reports its own outcome.
  std::function<void()> start_telemetry_flusher;
  std::function<void()> start_auth_watchdog;
  /// Opens the match-report queue for the caller named by the label; true when usable.
  std::function<bool(std::string_view label)> init_persistence;
};

/// UI thread, once. Stores the overlay's topmost keeper in
/// overlay_keeper_thread(); the exit path must take and join it before the
/// shell goes away.
void setup(SetupContext& context);

}  // namespace orvek::app
