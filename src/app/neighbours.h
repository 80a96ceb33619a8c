#pragma once
// What the app core asks of the subsystems above it: the watch session and
// its queues, the detection state, the in-game display and the command
// surface's context records. The app core only declares these; the owning
// subsystems implement them, and the program (program/run.cpp) hands the
// implementations over.
//
// Every operation may be called from any thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/window_id.h"

namespace orvek::app {

class AppHandle;

/// Why a watch ended, in code order.
enum class StopReason : std::uint8_t {
  match_end,
  match_end_forced,
  game_closed,
  user_stop,
  signout,
  auth_teardown,
  stop_other,
  stop_unknown,
  auth_clear,
  auth_expired,
  app_exit,
  restart,
  watch_panic,
};

/// "match_end", "match_end_forced", … "watch_panic".
[[nodiscard]] std::string_view stop_reason_name(StopReason reason) noexcept;

/// The watch session (WATCHING, WATCH_GEN, STOP_GEN) and the records of the
/// running watch that sign-out and an expired login wipe.
class WatchSession {
 public:
  virtual ~WatchSession() = default;
  [[nodiscard]] virtual bool watching() const = 0;
  [[nodiscard]] virtual std::uint64_t watch_gen() const = 0;
  /// STOP_GEN = WATCH_GEN: the running generation counts as stopped.
  virtual void mark_generation_stopped() = 0;
  /// Clears WATCHING; when it was set, records the last stop (round counter,
  /// committed score) and queues one "watch_stopped" event with the reason.
  /// True when a watch was running.
  virtual bool stop_watch_with_reason(StopReason reason) = 0;
  /// Exit: stores a match that was not reported (or is suspended) in the
  /// pending-report queue.
  virtual void queue_match_on_exit() = 0;
  virtual void clear_current_match_id() = 0;  // CURRENT_MATCH_ID
  virtual void reset_black_frame_streak() = 0;  // BLACK_FRAME_STREAK = 0
  virtual void clear_round_queue() = 0;         // ROUND_QUEUE
  virtual void clear_held_feedback() = 0;       // HELD_FEEDBACK
  virtual void clear_parked_prefetch() = 0;     // PARKED_PREFETCH
};

class DetectionControl {
 public:
  virtual ~DetectionControl() = default;
  /// Phase back to queue/lobby, detection records and phase counters reset.
  virtual void reset_detection() = 0;
  /// Reports a match-confirmation delay that is still pending.
  virtual void log_first_confirm_age(std::string_view reason) = 0;
};

/// The capture back ends and the text-recognition engine of a watch. Each
/// release leaves objects a running watch thread still holds alive until
/// that thread lets go of them.
class CaptureControl {
 public:
  virtual ~CaptureControl() = default;
  virtual void release_dxgi_capture() = 0;
  virtual void stop_wgc_capture() = 0;
  virtual void shutdown_ocr_engine() = 0;
};

enum class BridgeSlot : std::uint8_t { status, feedback, match_info, toast };

/// The in-game display: the local bridge, the overlay host and the widget.
class DisplayControl {
 public:
  virtual ~DisplayControl() = default;
  /// Binds 127.0.0.1:17893 and starts its thread; true when it runs.
  [[nodiscard]] virtual bool start_bridge() = 0;
  virtual void set_bridge_slot(BridgeSlot slot, std::string json_text) = 0;
  /// The native overlay host cannot run; the web-view overlay window shows the card.
  virtual void note_dcomp_host_unavailable(std::string_view reason) = 0;
  virtual void spawn_overlay_host() = 0;
  /// The overlay host's timer shows the native overlay while this is true.
  virtual void set_overlay_want_visible(bool visible) = 0;
  /// kind 0: the main window's web view ("panel"); 1: the overlay's ("kart").
  virtual void register_webview_process(int kind, platform::WindowId window) = 0;
  /// Detached: after 3 s, the widget auto-configuration once.
  virtual void start_widget_retry_thread() = 0;
  /// Detached: every 250 ms, keeps the widget's web-view window click-through.
  virtual void start_widget_click_through_loop() = 0;
  /// Detached: ORVEK_DEBUG_SHOW's overlay without a game.
  virtual void start_debug_show_thread(AppHandle& app) = 0;
  /// Exit: asks the native overlay host and the force-compose windows to close.
  virtual void close_native_overlay_windows() = 0;
  /// The overlay page's paint ping: the web-view overlay window may be shown.
  virtual void overlay_ready() = 0;
};

/// The command surface's records that belong to the signed-in player.
class CommandContexts {
 public:
  virtual ~CommandContexts() = default;
  virtual void clear_match_context() = 0;    // UiMatchContext
  virtual void clear_pattern_context() = 0;  // PatternContext
};

/// Everything above, as the program wires it.
struct Neighbours {
  WatchSession& watch;
  DetectionControl& detection;
  CaptureControl& capture;
  DisplayControl& display;
  CommandContexts& contexts;
};

}  // namespace orvek::app
