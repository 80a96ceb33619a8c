#pragma once
// The watch ports of the program: the capture chain and the desktop
// duplication, the recognition engine, the detection step, the health
// bookkeeping, the report queue, the bridge and the overlay. Parts of the
// watch that this build does not have yet (match finalisation, the
// between-match reset) answer "nothing held" or "not
// reported" and say so once in the log; none reports success.

#include <functional>
#include <string>
#include <string_view>

#include "app/neighbours.h"
#include "app/once_note.h"
#include "coach/service_call.h"
#include "watch/finalize_match.h"
#include "watch/watch_ports.h"

namespace orvek::app {
class AuthSession;
class CaptureControl;
class DisplayControl;
}  // namespace orvek::app
namespace orvek::capture {
class CaptureChain;
class DxgiCapture;
class GameFiles;
class GameWindowTracker;
class WatchHealth;
}  // namespace orvek::capture
namespace orvek::platform {
class OcrBackend;
class Registry;
}  // namespace orvek::platform
namespace orvek::services {
class PendingMatchStore;
class TelemetryUploader;
}  // namespace orvek::services

namespace orvek::watch {

/// Everything must outlive the ports and every watch thread.
struct ProgramWatchParts {
  capture::GameWindowTracker& game;
  capture::CaptureChain& chain;
  capture::DxgiCapture& dxgi;
  const capture::GameFiles& game_files;
  app::CaptureControl& release;
  platform::OcrBackend& ocr;
  platform::Registry& registry;
  capture::WatchHealth& health;
  app::DisplayControl& display;
  app::AuthSession& auth;
  services::PendingMatchStore& store;
  services::TelemetryUploader& uploader;
  /// Opens the report queue for the caller named; true when usable.
  std::function<bool(std::string_view)> init_persistence;
  /// The page's match context.
  std::function<coach::UiMatchContext()> ui_match_context;
  /// Which back end the last frame came from, and the focus count.
  std::function<CaptureSideFlags()> capture_side_flags;
  std::function<void(std::uint32_t, std::uint32_t)> build_rig_profile;
  std::function<std::string()> thread_and_process_times;
  /// Brings the in-game display up (the host placed, or the web-view window shown).
  std::function<InGameDisplayState()> show_in_game_display;
  /// Hides the web-view overlay window.
  std::function<void()> hide_overlay_window;
  /// The overlay's show request once a match is in its rounds.
  std::function<void()> show_overlay_when_painted;
  /// Raises the web-view overlay window above the game without focusing it.
  std::function<void()> raise_overlay_window;
  /// Finds the widget's window and keeps it click-through.
  std::function<void()> find_widget_window;
  /// The web service the warm-up request goes to; unset: not configured.
  std::function<coach::ServiceEndpoint()> service_endpoint;
  /// Finalisation and the report thread; nothing: matches are not reported.
  FinalizePorts* finalize = nullptr;
  /// The round stages' ports; nothing: the loop sends no round to the service.
  RoundPorts* round_ports = nullptr;
};

class ProgramWatchPorts final : public WatchPorts {
 public:
  explicit ProgramWatchPorts(ProgramWatchParts parts) : parts_(std::move(parts)) {}

  void lower_priority() override;
  Status init_dxgi_duplication() override;
  Status init_ocr_engine() override;
  std::vector<std::string> ocr_model_flags() override;
  std::string publish_ocr_language_class() override;
  void reset_loop_statics() override;
  void finish_watch_loop(std::uint64_t generation) override;
  std::uint64_t begin_tick() override;
  void request_auth_refresh(app::AppHandle& app) override;
  bool is_game_running() override;
  Result<capture::CapturedFrame> capture_frame() override;
  CaptureSideFlags capture_side_flags() override;
  void stop_wgc_capture() override;
  /// This platform has no exclusive full-screen mode to detect.
  bool d3d_full_screen() override { return false; }
  void build_rig_profile(std::uint32_t width, std::uint32_t height) override;
  std::string thread_and_process_times() override;
  detection::DetectionTickResult run_detection(const capture::CaptureFrame& frame) override;
  bool is_idle() override;
  RoundPorts* round_ports() override { return parts_.round_ports; }
  Status start_warm_up(WarmUpRequest request) override;
  void show_overlay_when_painted(app::AppHandle& app) override;
  void raise_overlay_window() override;
  void find_widget_window() override;
  void note_game_reopened() override;
  std::optional<std::uint8_t> read_display_mode() override;
  InGameDisplayState show_in_game_display(app::AppHandle& app) override;
  coach::UiMatchContext clone_ui_match_context() override;
  std::optional<MatchSummary> suspended_match() override;
  void discard_pending_match(std::string_view caller) override;
  void clear_victory_screen_claim() override { VictoryScreenClaim::instance().clear(); }
  void clear_bridge_slots() override;
  bool init_persistence(std::string_view caller) override;
  void reset_capture_state() override;
  void reset_between_matches(std::string_view caller) override;
  bool fullscreen_optimizations_disabled() override;
  void reset_watch_health() override;
  std::optional<std::string> client_locale() override;
  void clear_session_announcements() override;
  std::string queue_owner_hash() override;
  Status save_match_progress(std::string_view owner, std::string_view match_id, std::int64_t round_count,
                             std::string_view payload_json) override;
  void forget_match_progress() override;
  Result<std::int64_t> enqueue_pending_match(std::string_view owner, std::string_view match_id,
                                             std::string_view payload_json) override;
  void teardown_capture() override;
  std::optional<FinalizeOutcome> report_pending_match(app::AppHandle& app, std::string_view label,
                                                      bool no_ui_events) override;
  FinalizeOutcome finalize_match(app::AppHandle& app, FinalizeRequest request) override;
  void withdraw_overlay() override;
  std::uint64_t flush_telemetry(std::string_view token, std::stop_token stop) override;
  std::string auth_token() override;

 private:
  ProgramWatchParts parts_;
  app::OnceNote finalize_note_;
  app::OnceNote overlay_show_note_;
  app::OnceNote overlay_raise_note_;
  app::OnceNote widget_window_note_;
};

}  // namespace orvek::watch
