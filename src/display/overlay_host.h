#pragma once
// The native overlay host: the default surface of the coach card above the
// game. One thread, "orvek-dcomp-overlay", makes the host window (the bridge
// page in its "dcomp" mode, transparent and click-through) and lives as long
// as the window; a 100 ms timer shows or hides it from OVERLAY_WANT_VISIBLE,
// keeps it on top, places it at the top right of the game's monitor and runs
// the force-compose sentinel when the window takes the pointer.
//
// The host never decides what is shown: the page polls the bridge for that.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/result.h"
#include "display/force_compose.h"
#include "display/overlay_display_state.h"
#include "platform/overlay_surface.h"

namespace orvek::display {

inline constexpr std::string_view kHostPageUrl = "http://127.0.0.1:17893/?mode=dcomp";

/// The switches the host reads at its start and first need.
struct OverlayHostSwitches {
  std::function<bool()> fail_inject;       // ORVEK_DCOMP_FAIL_INJECT
  std::function<bool()> solid_fill;        // ORVEK_DCOMP_SOLID
  std::function<bool()> no_layered;        // ORVEK_NO_LAYERED
  std::function<bool()> no_force_compose;  // ORVEK_NO_FORCE_COMPOSE
};

struct OverlayHostConfig {
  SurfaceFactory make_host_surface;
  SurfaceFactory make_sentinel_surface;
  /// note_dcomp_host_unavailable: the web-view overlay window takes over.
  std::function<void(std::string_view reason)> note_unavailable;
  /// The web view's process list, per environment tag.
  std::function<void(std::string_view tag)> register_webview;
  OverlayHostSwitches switches;
  std::string page_url = std::string(kHostPageUrl);
  OverlayDisplayState* state = &OverlayDisplayState::instance();
  ForceComposeState* sentinel_state = &ForceComposeState::instance();
};

/// The program's switches, read from the environment.
[[nodiscard]] OverlayHostSwitches program_host_switches();

class OverlayHost {
 public:
  explicit OverlayHost(OverlayHostConfig config);
  OverlayHost(const OverlayHost&) = delete;
  OverlayHost& operator=(const OverlayHost&) = delete;
  /// Closes the windows and joins the threads.
  ~OverlayHost();

  /// Starts the host thread once; later calls do nothing.
  void spawn_overlay_host();
  /// Exit: closes the host window and the sentinel, even while they are being made.
  void close_native_overlay_windows();
  /// One line on the host window's state, or nullopt while it is not running.
  [[nodiscard]] std::optional<std::string> describe_card_window_state();

 private:
  void overlay_host_thread_main();
  [[nodiscard]] Status run_overlay_host();
  void tick();
  void show_tick(int n);
  void place_overlay_host_window(bool force);
  [[nodiscard]] bool sentinel_allowed();

  OverlayHostConfig config_;
  OverlayDisplayState& state_;
  std::atomic<bool> spawned_{false};
  std::atomic<bool> layered_{true};
  std::mutex surface_mutex_;
  std::unique_ptr<platform::OverlaySurface> surface_;
  bool closing_ = false;  // under surface_mutex_: a window made from now on closes at once
  std::atomic<platform::OverlaySurface*> window_{nullptr};  // the host thread's window while it lives

  // Touched only by the timer's ticks, which never overlap.
  int ticks_ = 0;
  int topmost_reasserts_ = 0;
  bool shown_logged_ = false;
  int last_dpi_ = 0;
  std::optional<bool> no_force_compose_;

  ForceComposeSentinel sentinel_;
  std::jthread thread_;  // last: joined before the members it uses go
};

}  // namespace orvek::display
