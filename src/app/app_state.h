#pragma once
// Process-wide state of the app core that other subsystems read: the
// start-up flags, the exit flag, the languages the player chose, and the
// overlay window's handle and keeper thread. Each field is one atomic or one
// slot with its own lock; none is updated together with another.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/window_id.h"

namespace orvek::app {

/// The app version text, computed once: the built-in configuration's version,
/// trimmed, or "1.0.23" when that is not a valid version text.
[[nodiscard]] const std::string& app_version();

struct AppState {
  // Set by start-up, before any thread that reads them exists.
  std::atomic<bool> native_overlay_hidden{false};  // NATIVE_OVERLAY_HIDDEN
  std::atomic<bool> dcomp_host_active{false};      // DCOMP_HOST_ACTIVE; cleared by the overlay fallback
  /// DCOMP_NOTICE_PENDING: the overlay fallback switched the display to the
  /// web-view window, which the watch tells the player.
  std::atomic<bool> dcomp_notice_pending{false};
  std::atomic<bool> calibration_dump{false};       // CALIBRATION_DUMP

  /// SHUTDOWN: set once by the exit path, never cleared.
  std::atomic<bool> shutdown{false};

  /// The player's languages: English exactly when the page sent "en".
  std::atomic<bool> ui_english{false};
  std::atomic<bool> feedback_english{false};

  /// Set by setup when the local bridge could not start.
  std::atomic<bool> bridge_unavailable{false};

  /// True while the web-view overlay window is shown (OVERLAY_SHOWN).
  std::atomic<bool> overlay_shown{false};

  /// Native handles of the two windows, 0 when not known.
  std::atomic<platform::WindowId> main_window{0};
  std::atomic<platform::WindowId> overlay_window{0};  // OVERLAY_HWND

  void reset_for_test();
};

[[nodiscard]] AppState& app_state();

/// The join handle of the overlay topmost keeper (OVERLAY_KEEPER_THREAD):
/// at most one; a new one replaces (and joins) an older one.
class KeeperThreadSlot {
 public:
  void store(std::jthread thread);
  /// Takes the handle out, leaving the slot empty.
  [[nodiscard]] std::optional<std::jthread> take();

 private:
  std::mutex mutex_;
  std::optional<std::jthread> thread_;
};

[[nodiscard]] KeeperThreadSlot& overlay_keeper_thread();

}  // namespace orvek::app
