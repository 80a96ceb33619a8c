/*
 * Gives the watch loop its access to capture, recognition, detection, the stores, the overlay and
 * the login, mostly by passing a call on to one of the parts. A run sets up duplication and the
 * recognition engine, opens each tick with begin_tick, and lets go of capture and engine in
 * teardown_capture. The record of the match in progress is shared state: save_match_progress
 * writes it, and a reset, an explicit forget or a successful finalisation clears it. Hooks that
 * may be unset are tested before use and replaced by a default value, a log note or nothing.
 */
#include "watch/program_watch_ports.h"

#include "app/app_state.h"
#include "app/auth_session.h"
#include "app/neighbours.h"
#include "capture/capture_chain.h"
#include "capture/display_mode.h"
#include "capture/dxgi_capture.h"
#include "capture/game_files.h"
#include "capture/game_window.h"
#include "capture/watch_health.h"
#include "coach/warm_up.h"
#include "core/log.h"
#include "detection/detection_step.h"
#include "detection/detection_utils.h"
#include "display/bridge_slots.h"
#include "ocr/ocr_budget.h"
#include "ocr/ocr_engine.h"
#include "services/ai_call_gate.h"
#include "services/report_store.h"
#include "services/switches.h"
#include "services/telemetry_upload.h"
#include "services/token_claims.h"
#include "watch/between_match_reset.h"
#include "watch/match_info_stage.h"
#include "watch/session_state.h"
#include "watch/suspended_match.h"
#include "watch/watch_threads.h"

namespace orvek::watch {

namespace {

// Erases the stored progress of the running match. Failure is not passed to the caller: a store
// that is not open is ignored, and other errors are only logged, so the record may still be there
// afterwards.
void clear_kept_match(services::PendingMatchStore& store) {
  // A store that never opened has nothing kept.

  if (auto cleared = store.clear_match_progress(); !cleared && cleared.error().code != services::kStoreNotOpen) {
    // The Turkish text says that the record of the ongoing match could not be deleted.
    log::warn("match-progress", "süren maç kaydı silinemedi: {}", cleared.error().detail);
  }
}

}  // namespace

namespace {
// Ten minutes, given as the lead time of the loop's refresh requests.
constexpr std::int64_t kLoopRefreshLeadS = 600;
// One minute in milliseconds, the shortest interval between those requests; note that the lead
// above is in seconds.
constexpr std::int64_t kLoopRefreshIntervalMs = 60'000;
}  // namespace

void ProgramWatchPorts::lower_priority() {
  // The class is not known before the engine exists; it is stored again once it is.
  parts_.health.start_watch_loop("no");
}

// Arms duplication first, then looks for the game's window to pick its monitor. With no window the
// monitor stays empty and the choice is left to the duplication code.
Status ProgramWatchPorts::init_dxgi_duplication() {
  parts_.dxgi.arm();
  const capture::GameWindowAnswer window = parts_.game.find_game_window();
  std::optional<platform::MonitorId> monitor;
  if (window.window != 0) monitor = parts_.dxgi.monitor_of(window.window);
  return parts_.dxgi.init_dxgi_duplication(monitor);
}

Status ProgramWatchPorts::init_ocr_engine() { return ocr::init_ocr_engine(parts_.ocr); }

std::vector<std::string> ProgramWatchPorts::ocr_model_flags() { return ocr::report_ocr_model_flags(); }

// Belongs after init_ocr_engine: it replaces the "no" stored by lower_priority with the engine's
// class, and returns the same text to the caller.
std::string ProgramWatchPorts::publish_ocr_language_class() {
  std::string language(ocr::language_class_text(ocr::ocr_language_class()));
  parts_.health.start_watch_loop(language);
  return language;
}

void ProgramWatchPorts::reset_loop_statics() { ocr::reset_ocr_budget(); }

void ProgramWatchPorts::finish_watch_loop(std::uint64_t generation) { parts_.health.finish_watch_loop(generation); }

// Opens the recognition tick before the health tick. The window is the cached one, so no search is
// made here and it may be older than this tick.
std::uint64_t ProgramWatchPorts::begin_tick() {
  ocr::begin_ocr_tick();
  return parts_.health.begin_tick(parts_.game.cached_window().window);
}

void ProgramWatchPorts::request_auth_refresh(app::AppHandle& app) {
  app::request_auth_refresh(parts_.auth, app, parts_.display, kLoopRefreshLeadS, kLoopRefreshIntervalMs,
                            "watch_loop");
}

bool ProgramWatchPorts::is_game_running() { return parts_.game.is_game_running(); }

Result<capture::CapturedFrame> ProgramWatchPorts::capture_frame() { return parts_.chain.capture_frame(); }

CaptureSideFlags ProgramWatchPorts::capture_side_flags() {
  // An unset hook gives default flags, which the caller cannot tell from a real answer of the same
  // value.
  return parts_.capture_side_flags ? parts_.capture_side_flags() : CaptureSideFlags{};
}

void ProgramWatchPorts::stop_wgc_capture() { parts_.release.stop_wgc_capture(); }

void ProgramWatchPorts::build_rig_profile(std::uint32_t width, std::uint32_t height) {
  if (parts_.build_rig_profile) parts_.build_rig_profile(width, height);
}

std::string ProgramWatchPorts::thread_and_process_times() {
  return parts_.thread_and_process_times ? parts_.thread_and_process_times() : std::string();
}

detection::DetectionTickResult ProgramWatchPorts::run_detection(const capture::CaptureFrame& frame) {
  return detection::run_detection_tick(frame);
}

bool ProgramWatchPorts::is_idle() { return detection::is_watch_idle(); }

// Collects what the warm-up needs on the calling thread, then starts a thread that owns the
// request and the environment. The returned status tells only whether the thread started, not how
// the warm-up went.
Status ProgramWatchPorts::start_warm_up(WarmUpRequest request) {
  coach::VisionCallEnv env;
  if (parts_.service_endpoint) env.endpoint = parts_.service_endpoint();
  // Language and retry switch are fixed at this moment; a later change does not reach a warm-up
  // already under way.
  env.feedback_english = app::app_state().feedback_english.load();
  env.reset_retry = services::sw::vision_reset_retry();
  // A function and not a value, so the running warm-up sees when watching ends.
  env.watching = [] { return session_state().watching.load(); };
  // Kept and joined at exit: the request reaches the HTTP client, which must
  // outlive it. One at most per ten minutes, so the finished ones are few.
  auto& threads = WatchThreads::warm_ups();
  threads.join_finished();
  // Mutable, because the body moves the captured request and environment onward; it can therefore
  // run only once.
  return threads.start([request = std::move(request), env = std::move(env)](std::stop_token stop) mutable {
    // The stop token is handed over only when the thread starts, so this field is filled in here
    // and not with the others above.
    env.stop = std::move(stop);
    coach::warm_up_thread_main(std::move(request.map), std::move(request.agent), std::move(request.token),
                               std::move(request.match_id), std::move(request.frame), std::move(env));
  });
}

void ProgramWatchPorts::show_overlay_when_painted(app::AppHandle&) {
  if (parts_.show_overlay_when_painted) {
    parts_.show_overlay_when_painted();
  } else {
    overlay_show_note_.warn("overlay", "overlay show not available in this build");
  }
}

void ProgramWatchPorts::raise_overlay_window() {
  if (parts_.raise_overlay_window) {
    parts_.raise_overlay_window();
  } else {
    overlay_raise_note_.debug("overlay", "overlay raise not available in this build");
  }
}

void ProgramWatchPorts::find_widget_window() {
  if (parts_.find_widget_window) {
    parts_.find_widget_window();
  } else {
    widget_window_note_.debug("widget", "widget window lookup not available in this build");
  }
}

void ProgramWatchPorts::note_game_reopened() { watch::note_game_reopened(); }

// Hands out only the summary of the held match, or nothing when none is held.
std::optional<MatchSummary> ProgramWatchPorts::suspended_match() {
  auto held = suspended_match_slot().copy();
  if (!held) return std::nullopt;
  return std::move(held->summary);
}

void ProgramWatchPorts::discard_pending_match(std::string_view caller) { watch::discard_pending_match(caller); }

std::optional<FinalizeOutcome> ProgramWatchPorts::report_pending_match(app::AppHandle& app, std::string_view label,
                                                                       bool no_ui_events) {
  // Passes this object as the ports, so the report comes back into the methods here; of the result
  // only the outcome is kept.
  return watch::report_pending_match(*this, app, label, false, no_ui_events).outcome;
}

std::optional<std::uint8_t> ProgramWatchPorts::read_display_mode() { return parts_.game_files.read_game_user_settings(); }

InGameDisplayState ProgramWatchPorts::show_in_game_display(app::AppHandle&) {
  return parts_.show_in_game_display ? parts_.show_in_game_display() : InGameDisplayState{};
}

coach::UiMatchContext ProgramWatchPorts::clone_ui_match_context() {
  return parts_.ui_match_context ? parts_.ui_match_context() : coach::UiMatchContext{};
}

void ProgramWatchPorts::clear_bridge_slots() { display::clear_bridge_slots(); }

bool ProgramWatchPorts::init_persistence(std::string_view caller) {
  // An unset hook counts as a failed start: the && yields false without a call.
  return parts_.init_persistence && parts_.init_persistence(caller);
}

void ProgramWatchPorts::reset_capture_state() { parts_.chain.reset_capture_state(); }

// What is left of a match sits in several places: the state cleared by the free function, the late
// results in the round ports, and the stored progress. Dropping a step would let the old match
// reach into the next one.
void ProgramWatchPorts::reset_between_matches(std::string_view caller) {
  watch::reset_between_matches(caller);
  if (parts_.round_ports != nullptr) parts_.round_ports->clear_late_results();
  clear_kept_match(parts_.store);
}


bool ProgramWatchPorts::fullscreen_optimizations_disabled() {
  return capture::check_fullscreen_optimizations_flag(parts_.registry);
}

void ProgramWatchPorts::reset_watch_health() { parts_.health.reset_watch_health(); }

void ProgramWatchPorts::clear_session_announcements() { LastMatchInfoKey::instance().clear(); }

std::optional<std::string> ProgramWatchPorts::client_locale() { return parts_.game_files.get_valorant_client_locale(); }

// Worked out from the token held now, so the owner follows a change of login.
std::string ProgramWatchPorts::queue_owner_hash() { return services::user_hash_from_token(parts_.auth.token()); }

Status ProgramWatchPorts::save_match_progress(std::string_view owner, std::string_view match_id,
                                              std::int64_t round_count, std::string_view payload_json) {
  return parts_.store.save_match_progress(owner, match_id, round_count, payload_json);
}

void ProgramWatchPorts::forget_match_progress() { clear_kept_match(parts_.store); }

Result<std::int64_t> ProgramWatchPorts::enqueue_pending_match(std::string_view owner, std::string_view match_id,
                                                              std::string_view payload_json) {
  return parts_.store.enqueue_pending_match(owner, match_id, payload_json);
}

// Both capture paths are released before the recognition engine is shut down.
void ProgramWatchPorts::teardown_capture() {
  parts_.release.release_dxgi_capture();
  parts_.release.stop_wgc_capture();
  parts_.release.shutdown_ocr_engine();
}

// The stored progress survives a NotFinalized outcome, including the case where no finalisation
// ports are wired, so the match can still be picked up from the store. The request is moved away
// and must not be used after the call.
FinalizeOutcome ProgramWatchPorts::finalize_match(app::AppHandle& app, FinalizeRequest request) {
  if (parts_.finalize != nullptr) {
    const FinalizeOutcome outcome = watch::finalize_match(app, std::move(request), *parts_.finalize);
    // The report (or its queue row) has the match now; a crash must not send it twice.
    if (outcome != FinalizeOutcome::NotFinalized) clear_kept_match(parts_.store);
    return outcome;
  }
  finalize_note_.warn("finalize", "match finalisation not available in this build — the match is not reported");
  return FinalizeOutcome::NotFinalized;
}

// Turns off the wish to show the overlay and the shared "shown" flag before hiding the window.
// Both are cleared even when no hide function is set.
void ProgramWatchPorts::withdraw_overlay() {
  parts_.display.set_overlay_want_visible(false);
  app::app_state().overlay_shown.store(false);
  if (parts_.hide_overlay_window) parts_.hide_overlay_window();
}

std::uint64_t ProgramWatchPorts::flush_telemetry(std::string_view token, std::stop_token stop) {
  return parts_.uploader.flush_telemetry(token, std::move(stop));
}

std::string ProgramWatchPorts::auth_token() { return parts_.auth.token(); }

}  // namespace orvek::watch
