#pragma once
// What the watch session and its loop ask of the subsystems around them:
// capture and text recognition, the health bookkeeping, the report queue,
// the suspended match and the display's per-session records. The program
// wires the real subsystems in; tests script them. An operation whose
// subsystem is not part of the build answers "not available" (false,
// nothing, an error) and never reports success.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "capture/capture_chain.h"
#include "coach/vision_facts.h"
#include "core/result.h"
#include "detection/game_state.h"
#include "watch/capture_stage.h"
#include "watch/finalize_request.h"
#include "watch/match_summary.h"
#include "watch/presence_stage.h"
#include "watch/round_ports.h"
#include "watch/warm_up_stage.h"

namespace orvek::app {
class AppHandle;
}

namespace orvek::watch {

class WatchPorts {
 public:
  WatchPorts() = default;
  virtual ~WatchPorts() = default;
  WatchPorts(const WatchPorts&) = delete;
  WatchPorts& operator=(const WatchPorts&) = delete;

  // --- loop start-up and exit (watch thread) ---
  /// The watch thread and the process below normal priority; failures are dropped.
  virtual void lower_priority() = 0;
  /// Finds the game's monitor, resets the duplication's retry state and sets it up.
  [[nodiscard]] virtual Status init_dxgi_duplication() = 0;
  [[nodiscard]] virtual Status init_ocr_engine() = 0;
  /// The model flag codes of the engine just created.
  [[nodiscard]] virtual std::vector<std::string> ocr_model_flags() = 0;
  /// "en", "tr", "xx" or "no"; stored for the health snapshot.
  virtual std::string publish_ocr_language_class() = 0;
  /// The coach card's display timer and the OCR time budget back to their start.
  virtual void reset_loop_statics() = 0;
  /// Every way out of the loop: the final health snapshot while `generation`
  /// is current, then the process priority back.
  virtual void finish_watch_loop(std::uint64_t generation) = 0;

  // --- tick (watch thread) ---
  /// The tick head's samples and the periodic health snapshot; the tick's number.
  virtual std::uint64_t begin_tick() = 0;
  /// Asks the page for a fresh login when the token is close to its end.
  virtual void request_auth_refresh(app::AppHandle& app) = 0;
  [[nodiscard]] virtual bool is_game_running() = 0;
  /// A frame, or an error whose detail is the skip text ("[NOFOCUS]…", "…No new frame…", a failure).
  [[nodiscard]] virtual Result<capture::CapturedFrame> capture_frame() = 0;
  /// What the capture code says about the answer it just gave.
  [[nodiscard]] virtual CaptureSideFlags capture_side_flags() = 0;
  /// Tears the window-capture session down; the next capture builds a new one.
  virtual void stop_wgc_capture() = 0;
  /// A Direct3D exclusive full-screen program has the screen.
  [[nodiscard]] virtual bool d3d_full_screen() = 0;
  virtual void build_rig_profile(std::uint32_t width, std::uint32_t height) = 0;
  /// " cap={}ms proc={}ms cpu={}ms pcpu={}ms" of this tick.
  [[nodiscard]] virtual std::string thread_and_process_times() = 0;
  [[nodiscard]] virtual detection::DetectionTickResult run_detection(const capture::CaptureFrame& frame) = 0;
  /// A suspended match learns that the game is back.
  virtual void note_game_reopened() = 0;
  /// The display mode of the game's settings (0 exclusive, 1 windowed full
  /// screen, 2 windowed); nothing when the file is missing or unreadable.
  [[nodiscard]] virtual std::optional<std::uint8_t> read_display_mode() = 0;
  /// Places the overlay host on the game's monitor when it runs, else shows
  /// the web-view overlay window once its page has painted.
  [[nodiscard]] virtual InGameDisplayState show_in_game_display(app::AppHandle& app) = 0;
  /// The pre-match idle verdict.
  [[nodiscard]] virtual bool is_idle() = 0;
  /// What the round stages of an in-match tick use; nothing while the AI
  /// client is not wired in (the loop then sends no round to the service).
  [[nodiscard]] virtual RoundPorts* round_ports() { return nullptr; }
  /// Starts the warm-up request on its own thread; "thread_spawn_failed"
  /// when no thread could be started (nothing is sent then).
  [[nodiscard]] virtual Status start_warm_up(WarmUpRequest request) = 0;
  /// The overlay's show request for a match in its rounds.
  virtual void show_overlay_when_painted(app::AppHandle& app) = 0;
  /// The web-view overlay window raised above the game without focus,
  /// moving or resizing; failures are dropped.
  virtual void raise_overlay_window() = 0;
  /// The widget's window found again and kept click-through; failures are dropped.
  virtual void find_widget_window() = 0;

  // --- watch start (command thread) ---
  /// A copy of the match context the page pushed; empty while its lock is damaged.
  [[nodiscard]] virtual coach::UiMatchContext clone_ui_match_context() = 0;
  /// The suspended match's summary while one is held.
  [[nodiscard]] virtual std::optional<MatchSummary> suspended_match() = 0;
  virtual void discard_pending_match(std::string_view caller) = 0;
  virtual void clear_victory_screen_claim() = 0;
  virtual void clear_bridge_slots() = 0;
  virtual bool init_persistence(std::string_view caller) = 0;
  virtual void reset_capture_state() = 0;
  virtual void reset_between_matches(std::string_view caller) = 0;
  [[nodiscard]] virtual bool fullscreen_optimizations_disabled() = 0;
  /// A fresh health window: counters, sensor baseline, window-state record.
  virtual void reset_watch_health() = 0;
  [[nodiscard]] virtual std::optional<std::string> client_locale() = 0;
  /// The last match-info key announced to the page.
  virtual void clear_session_announcements() = 0;
  /// The account hash the loop keeps for the report queue ("" or "anon" when unusable).
  [[nodiscard]] virtual std::string queue_owner_hash() = 0;
  /// Rows inserted (0 when the match id is already queued).
  [[nodiscard]] virtual Result<std::int64_t> enqueue_pending_match(std::string_view owner, std::string_view match_id,
                                                                   std::string_view payload_json) = 0;
  /// Desktop duplication, window capture and the recognition engine released.
  virtual void teardown_capture() = 0;

  // --- the match in progress (watch thread) ---
  /// Replaces the kept body of the match this instance follows.
  [[nodiscard]] virtual Status save_match_progress(std::string_view owner, std::string_view match_id,
                                                   std::int64_t round_count, std::string_view payload_json) {
    (void)owner, (void)match_id, (void)round_count, (void)payload_json;
    return {};
  }
  /// Forgets the kept body: the match was reported, queued or judged not worth it.
  virtual void forget_match_progress() {}

  // --- watch stop (command thread) ---
  /// Reports the suspended match (`label` names the caller in its logs);
  /// nothing when no match is suspended.
  [[nodiscard]] virtual std::optional<FinalizeOutcome> report_pending_match(app::AppHandle& app, std::string_view label,
                                                                           bool no_ui_events) = 0;
  [[nodiscard]] virtual FinalizeOutcome finalize_match(app::AppHandle& app, FinalizeRequest request) = 0;
  /// The overlay's show requests withdrawn and its fallback window hidden.
  virtual void withdraw_overlay() = 0;
  /// Queued telemetry posted with `token`; the number of events sent. A stop
  /// abandons the post and puts its batch back in the queue.
  [[nodiscard]] virtual std::uint64_t flush_telemetry(std::string_view token, std::stop_token stop) = 0;
  /// A copy of the login token; "" when signed out or its lock is damaged.
  [[nodiscard]] virtual std::string auth_token() { return {}; }
};

}  // namespace orvek::watch
