#pragma once
// Scripted ports of the watch session and loop, and the reset of every
// process-wide record the watch tests touch.

#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "app/auth_session.h"
#include "app/watch_warnings.h"
#include "detection/game_state.h"
#include "detection/match_context.h"
#include "detection/match_reset.h"
#include "ocr/client_menu_sighting.h"
#include "services/ai_call_gate.h"
#include "services/telemetry_queue.h"
#include "services/test_env.h"
#include "watch/capture_stage.h"
#include "watch/finalize_match.h"
#include "watch/match_identity.h"
#include "watch/match_info_stage.h"
#include "watch/report_rounds.h"
#include "watch/session_state.h"
#include "watch/start_watching.h"
#include "watch/watch_loop.h"
#include "watch/watch_ports.h"

namespace orvek::watch::testing {

struct QueuedRow {
  std::string owner;
  std::string match_id;
  std::string payload;
};

struct KeptProgress {
  std::string owner;
  std::string match_id;
  std::int64_t round_count = 0;
  std::string payload;
};

// Not final: a scenario test puts the program's finalisation and queue behind it.
class FakeWatchPorts : public WatchPorts {
 public:
  // --- scripts ---
  Status dxgi = {};
  Status ocr = {};
  std::vector<std::string> model_flags;
  std::optional<std::string> locale;
  bool game_running = true;
  /// Skip texts handed out in order before any frame; none left: a blank frame.
  std::deque<std::string> skips;
  /// Detection results handed out in order; empty: the default result.
  std::deque<detection::DetectionTickResult> results;
  bool idle = false;
  /// Side flags reported with each capture, in order; none left: a window-capture frame.
  std::deque<CaptureSideFlags> side_flags;
  /// Runs inside each capture (a slow capture moves the test clock).
  std::function<void()> on_capture;
  /// Frames handed out in order before the blank default (after the skips).
  std::deque<capture::CaptureFrame> frame_queue;
  /// Whether the queued frames are of the game window (false: the whole screen).
  bool frames_verified = true;
  /// Runs inside each detection step (a slow step moves the test clock).
  std::function<void()> on_detect;
  /// The round stages' ports; nothing: the loop runs without them.
  RoundPorts* rounds = nullptr;
  bool d3d = false;
  std::optional<std::uint8_t> display_mode;
  InGameDisplayState in_game{.host_running = false, .visible = true};
  /// begin_tick throws, as a crashing stage would.
  bool throw_on_tick = false;
  std::optional<MatchSummary> suspended;
  coach::UiMatchContext ui_context;
  bool fso_disabled = false;
  std::string owner = "owner-hash";
  Result<std::int64_t> enqueue_answer = std::int64_t{1};
  std::optional<FinalizeOutcome> pending_report;
  FinalizeOutcome finalize_answer = FinalizeOutcome::NotFinalized;
  /// Runs inside finalize_match, where finalisation waits for an AI call.
  std::function<void()> during_finalize;
  /// Runs inside the between-match reset.
  std::function<void()> on_reset_between;
  std::uint64_t flushed = 0;
  std::string token;  // the login token auth_token() answers
  Status warm_up_answer = {};
  Status save_progress_answer = {};

  // --- what was asked ---
  std::vector<std::string> calls;
  std::vector<QueuedRow> queued;
  std::vector<KeptProgress> progress;  // the match in progress, each save (not in `calls`)
  int progress_forgotten = 0;
  std::vector<FinalizeRequest> finalized;
  std::vector<std::string> flush_tokens;
  std::uint64_t ticks_begun = 0;
  std::vector<WarmUpRequest> warm_ups;

  void lower_priority() override { note("lower_priority"); }
  Status init_dxgi_duplication() override {
    note("init_dxgi");
    return dxgi;
  }
  Status init_ocr_engine() override {
    note("init_ocr");
    return ocr;
  }
  std::vector<std::string> ocr_model_flags() override { return model_flags; }
  std::string publish_ocr_language_class() override {
    note("publish_ocr_class");
    return ocr ? "en" : "no";
  }
  void reset_loop_statics() override { note("reset_loop_statics"); }
  void finish_watch_loop(std::uint64_t generation) override { note("finish:" + std::to_string(generation)); }
  std::uint64_t begin_tick() override {
    if (throw_on_tick) throw std::runtime_error("reader crashed");
    return ++ticks_begun;
  }
  void request_auth_refresh(app::AppHandle&) override { note("auth_refresh"); }
  bool is_game_running() override { return game_running; }
  Result<capture::CapturedFrame> capture_frame() override {
    note("capture");
    if (on_capture) on_capture();
    if (skips.empty()) {
      if (frame_queue.empty()) return capture::CapturedFrame{};
      capture::CapturedFrame next{std::move(frame_queue.front()), frames_verified};
      frame_queue.pop_front();
      return next;
    }
    std::string skip = std::move(skips.front());
    skips.pop_front();
    return fail("capture_skip", std::move(skip));
  }
  CaptureSideFlags capture_side_flags() override {
    if (side_flags.empty()) return CaptureSideFlags{.from_window_capture = true};
    const CaptureSideFlags next = side_flags.front();
    side_flags.pop_front();
    return next;
  }
  void stop_wgc_capture() override { note("stop_wgc"); }
  bool d3d_full_screen() override { return d3d; }
  void build_rig_profile(std::uint32_t width, std::uint32_t height) override {
    note("rig:" + std::to_string(width) + "x" + std::to_string(height));
  }
  std::string thread_and_process_times() override { return " cap=0ms proc=0ms cpu=0ms pcpu=0ms"; }
  detection::DetectionTickResult run_detection(const capture::CaptureFrame&) override {
    note("detect");
    if (on_detect) on_detect();
    if (results.empty()) return {};
    auto next = results.front();
    results.pop_front();
    return next;
  }
  bool is_idle() override { return idle; }
  RoundPorts* round_ports() override { return rounds; }
  Status start_warm_up(WarmUpRequest request) override {
    note("warm_up:" + request.map + "/" + request.agent);
    warm_ups.push_back(std::move(request));
    return warm_up_answer;
  }
  void show_overlay_when_painted(app::AppHandle&) override { note("show_overlay"); }
  void raise_overlay_window() override { note("raise_overlay"); }
  void find_widget_window() override { note("find_widget"); }
  void note_game_reopened() override { note("game_reopened"); }
  std::optional<std::uint8_t> read_display_mode() override { return display_mode; }
  InGameDisplayState show_in_game_display(app::AppHandle&) override {
    note("show_display");
    return in_game;
  }

  coach::UiMatchContext clone_ui_match_context() override { return ui_context; }
  std::optional<MatchSummary> suspended_match() override { return suspended; }
  void discard_pending_match(std::string_view caller) override { note("discard_pending:" + std::string(caller)); }
  void clear_victory_screen_claim() override { note("clear_victory_claim"); }
  void clear_bridge_slots() override { note("clear_bridge_slots"); }
  bool init_persistence(std::string_view caller) override {
    note("init_persistence:" + std::string(caller));
    return true;
  }
  void reset_capture_state() override { note("reset_capture_state"); }
  void reset_between_matches(std::string_view caller) override {
    note("reset_between:" + std::string(caller));
    if (on_reset_between) on_reset_between();
  }
  bool fullscreen_optimizations_disabled() override { return fso_disabled; }
  void reset_watch_health() override { note("reset_watch_health"); }
  std::optional<std::string> client_locale() override { return locale; }
  void clear_session_announcements() override { note("clear_announcements"); }
  std::string queue_owner_hash() override { return owner; }
  Result<std::int64_t> enqueue_pending_match(std::string_view o, std::string_view id,
                                             std::string_view payload) override {
    note("enqueue");
    if (enqueue_answer) queued.push_back({std::string(o), std::string(id), std::string(payload)});
    return enqueue_answer;
  }
  void teardown_capture() override { note("teardown_capture"); }
  Status save_match_progress(std::string_view o, std::string_view id, std::int64_t round_count,
                             std::string_view payload) override {
    progress.push_back({std::string(o), std::string(id), round_count, std::string(payload)});
    return save_progress_answer;
  }
  void forget_match_progress() override { ++progress_forgotten; }
  std::optional<FinalizeOutcome> report_pending_match(app::AppHandle&, std::string_view label,
                                                      bool no_ui_events) override {
    note("report_pending:" + std::string(label) + (no_ui_events ? ":quiet" : ""));
    return pending_report;
  }
  FinalizeOutcome finalize_match(app::AppHandle&, FinalizeRequest request) override {
    note("finalize");
    finalized.push_back(std::move(request));
    if (during_finalize) during_finalize();
    return finalize_answer;
  }
  void withdraw_overlay() override { note("withdraw_overlay"); }
  std::string auth_token() override { return token; }
  std::uint64_t flush_telemetry(std::string_view token, std::stop_token) override {
    note("flush_telemetry");
    flush_tokens.emplace_back(token);
    return flushed;
  }

  [[nodiscard]] std::size_t count(std::string_view call) const {
    std::lock_guard lock(calls_mutex_);
    std::size_t n = 0;
    for (const auto& c : calls) n += c == call ? 1 : 0;
    return n;
  }

 private:
  // A watch thread and a command thread may both call in.
  void note(std::string call) {
    std::lock_guard lock(calls_mutex_);
    calls.push_back(std::move(call));
  }
  mutable std::mutex calls_mutex_;
};

/// An in-match tick of `phase` whose round counter (or closing round) is `round`.
inline detection::DetectionTickResult in_match_tick(detection::GameState phase, std::uint32_t round,
                                                    std::string score) {
  detection::DetectionTickResult result;
  result.in_match = true;
  result.phase = phase;
  result.previous_phase = phase;
  result.round = round;
  result.score_text = std::move(score);
  return result;
}

/// The scripted ports with the program's finalisation behind them, over `report`.
class FinalizingWatchPorts final : public FakeWatchPorts {
 public:
  explicit FinalizingWatchPorts(FinalizePorts& report) : report_(report) {}
  FinalizeOutcome finalize_match(app::AppHandle& app, FinalizeRequest request) override {
    return watch::finalize_match(app, std::move(request), report_);
  }

 private:
  FinalizePorts& report_;
};

/// Every process-wide record the watch reaches, back to its start.
inline void reset_watch_world() {
  session_state().reset_for_test();
  MatchReportState::instance().reset_for_test();
  report_round_list().reset_for_test();
  LoopStatics::instance().reset_for_test();
  CaptureStageStatics::instance().reset_for_test();
  LastStatusText::instance().reset_for_test();
  LastMatchInfoKey::instance().reset_for_test();
  WarmUpStatics::instance().reset_for_test();
  StartStatics::instance().reset_for_test();
  detection::reset_detection();
  detection::detection_statics().reset_for_test();
  ocr::ClientMenuSighting::instance().reset_for_test();
  detection::MatchContextStore::instance().reset_for_test();
  app::app_state().reset_for_test();
  app::auth_session().reset_for_test();
  app::watch_warnings().reset_for_test();
  services::reset_telemetry_for_test();
  services::AiCallGate::instance().reset_for_test();
  RandomSource::instance().reset_for_test();
}

/// The "watch_stopped" events queued so far: (code, round).
inline std::vector<std::pair<std::string, std::uint32_t>> stopped_events() {
  std::vector<std::pair<std::string, std::uint32_t>> out;
  for (const auto& event : services::telemetry_queue().snapshot()) {
    if (event.type == services::EventType::WatchStopped) out.emplace_back(event.code.value_or(""), event.round.value_or(0));
  }
  return out;
}

inline std::size_t events_of_type(services::EventType type) {
  std::size_t n = 0;
  for (const auto& event : services::telemetry_queue().snapshot()) n += event.type == type ? 1 : 0;
  return n;
}

/// A three-part base64url token with a subject and an expiry in 2100.
inline constexpr std::string_view kToken = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1c2VyLTEiLCJleHAiOjQxMDI0NDQwMDB9.c2lnbmF0dXJl";

}  // namespace orvek::watch::testing
