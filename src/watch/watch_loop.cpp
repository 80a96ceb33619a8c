/*
 * Runs one watch session on its thread: start-up, then ticks until one asks to leave or a stop is
 * requested, then the closing step. A tick checks that the session is still current and that the
 * game runs, captures a frame, runs detection on it and hands the result to the stages for match
 * information, warm-up, overlay and the suspended match, then to the rounds or the match end. The
 * tick functions return a TickOutcome, whose wait or leave flag travels up to run. What ended the
 * session is kept in ending_ for finish.
 */
#include "watch/watch_loop.h"

#include <algorithm>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/watch_warning_texts.h"
#include "app/watch_warnings.h"
#include "capture/frame_buffers.h"
#include "capture/tick_timing.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/thread.h"
#include "detection/agent_rules.h"
#include "detection/banner_bookkeeping.h"
#include "detection/game_state.h"
#include "services/telemetry_queue.h"
#include "watch/match_end_stage.h"
#include "watch/match_identity.h"
#include "watch/match_info_stage.h"
#include "watch/session_state.h"
#include "watch/suspended_return.h"
#include "watch/tick_end.h"

namespace orvek::watch {

namespace {

constexpr std::string_view kSearchingTr = "Valorant aranıyor...";
constexpr std::string_view kSearchingEn = "Looking for Valorant...";

void emit_waiting_status(app::AppHandle& app) {
  const bool english = app::app_state().ui_english.load();
  core::Json payload = {{"status", "waiting"}, {"message", english ? kSearchingEn : kSearchingTr}};
  (void)app.emit_all("status-update", payload);
}

}  // namespace

LoopStatics& LoopStatics::instance() {
  static LoopStatics statics;
  return statics;
}

bool wait_while_watching(std::chrono::milliseconds duration, std::stop_token stop) {
  return core::sliced_sleep_while(duration, session_state().watching, std::move(stop));
}

WatchLoop::WatchLoop(WatchLoopContext context, app::DisplayControl& display, WatchPorts& ports)
    : context_(context),
      display_(display),
      ports_(ports),
      presence_(*context.app, display, ports),
      capture_(*context.app, display, ports, context.watch_gen),
      boundary_(*context.app, ports, context.watch_gen),
      warm_up_(ports),
      overlay_(*context.app, display, ports) {
  // Round handling exists only when the ports offer it. Later code relies on this: where rounds_
  // is set, round_ports() is dereferenced without a check. The lambda keeps a reference to the
  // ports, which must outlive the loop.
  if (RoundPorts* rounds = ports.round_ports()) {
    rounds_.emplace(*context.app, *rounds, [&ports] { return ports.clone_ui_match_context(); });
  }
}

void WatchLoop::start_up() {
  ports_.lower_priority();
  log::info("priority",
            "izleme süresince watch-thread + süreç BELOW_NORMAL — oyun scheduler'da her zaman kazanır (canlı-test "
            "#13 R1)");

  const bool eager = services::eager_dxgi_enabled();
  probe_ = services::perf_probe_mode();
  const auto raw = services::raw_switch_text(services::SwitchId::PerfProbe);
  // Must stay a named value: the view handed to the label function points into its string.
  const auto mark = capture::perf_probe_label(probe_, eager, raw ? std::optional<std::string_view>(*raw) : std::nullopt,
                                              core::wall_clock_ms());
  if (mark) log::warn("", "{}", *mark);

  if (eager) {
    if (auto dxgi = ports_.init_dxgi_duplication()) {
      log::info("orvek", "DXGI Desktop Duplication initialized");
    } else {
      log::error("orvek", "DXGI init failed ({}), will use fallback", dxgi.error().detail);
      services::record_error_code("dxgi_init_failed");
    }
  }

  start_ocr_engine();
  (void)ports_.publish_ocr_language_class();
  emit_waiting_status(*context_.app);
  ports_.reset_loop_statics();
  if (rounds_) rounds_->start_session();
  boundary_.start_session();
  game_seen_ = false;
}

// A failed engine does not stop the watch: the error is recorded, the user is warned, and the loop
// ticks on.
void WatchLoop::start_ocr_engine() {
  auto engine = ports_.init_ocr_engine();
  if (engine) {
    log::info("orvek", "OCR engine initialized — banner/score text detection active");
    // The exchange lets the flags through once per process, at the first engine start that
    // succeeds; later sessions find it true.
    if (!LoopStatics::instance().ocr_model_flags_sent.exchange(true)) {
      for (const auto& flag : ports_.ocr_model_flags()) services::record_error_code(flag);
    }
    return;
  }
  log::error("orvek",
             "OCR init failed ({}) — round/skor/olum/mac-sonu tespiti DEVRE DISI (piksel banner yedegi detection'te "
             "kapali); kullanici uyarildi",
             engine.error().detail);
  services::record_error_code("ocr_init_failed");
  const auto locale = ports_.client_locale();
  const auto text = app::ocr_engine_failure_text(app::app_state().ui_english.load(),
                                                 locale ? std::optional<std::string_view>(*locale) : std::nullopt);
  app::emit_watch_warning(*context_.app, display_, "ocr_unavailable", app::Severity::error, text.title, text.message);
}

// Generation 0 never counts as current, even if the shared counter also stands at 0.
bool WatchLoop::session_is_current() const {
  return context_.watch_gen != 0 && context_.watch_gen == session_state().watch_gen.load();
}

TickOutcome WatchLoop::pacing() {
  return {detection::detection_statics().match_confirmed.load() ? kConfirmedPacing : kUnconfirmedPacing, false};
}

TickOutcome WatchLoop::end_of_tick() {
  if (!rounds_) return pacing();
  return {flush_frame_budget_stats(ports_, *ports_.round_ports(), tick_started_ms_, tick_no_), false};
}

TickOutcome WatchLoop::tick() {
  if (!session_state().watching.load()) return {{}, true};
  // A newer session owns every shared record now; this loop only winds down.
  if (!session_is_current()) return {{}, true};

  // Taken before the capture and detection work, so the duration checked for a hang includes them.
  tick_started_ms_ = core::monotonic_ms();
  tick_no_ = ports_.begin_tick();
  // What the last tick and the round threads delivered is kept before this tick can crash.
  progress_.every_tick(ports_);
  ports_.request_auth_refresh(*context_.app);

  const bool running = ports_.is_game_running();
  if (!running) {
    // True only on the first absent tick after the game was seen: seen, absent, absent gives true,
    // then false.
    const bool closing = std::exchange(game_seen_, false);
    if (closed_.tick(closing, capture_, presence_) == AbsentTick::Leave) {
      ending_.via_game_absent = true;
      return {{}, true};
    }
    // The status and the match information are sent afresh once the game is back.
    LastStatusText::instance().clear();
    LastMatchInfoKey::instance().clear();
    overlay_.on_game_closed();
    return end_of_tick();
  }
  if (!game_seen_) {
    presence_.first_sight();
    capture_.on_first_sight();
  }
  presence_.every_tick();
  TickOutcome outcome = game_present_tick();
  game_seen_ = true;
  return outcome;
}

TickOutcome WatchLoop::game_present_tick() {
  // The idle probe captures and detects nothing and skips the closing statistics as well.
  if (probe_ == services::PerfProbeMode::Idle) return {kProbeWait, false};

  CaptureVerdict verdict = capture_.run(probe_, tick_no_);
  // A verdict's own wait bypasses the closing statistics; without one, the frameless tick ends
  // like an in-match tick.
  if (!verdict.frame) return verdict.wait ? TickOutcome{*verdict.wait, false} : end_of_tick();
  // Read first, because the next step moves the frame out of the verdict.
  const bool verified = verdict.frame->is_verified;
  // Shared, not copied: the round stages keep the last few frames of a round.
  return detection_stage(capture::share_frame(std::move(verdict.frame->frame)), verified);
}

TickOutcome WatchLoop::detection_stage(std::shared_ptr<const capture::CaptureFrame> frame, bool frame_verified) {
  // Set before detection runs, so the flag tells the state of the slot at this tick.
  detection::AgentRuleState::instance().pending_match_present.store(ports_.suspended_match().has_value());
  const std::int64_t detection_started = core::monotonic_ms();
  const detection::DetectionTickResult result = ports_.run_detection(*frame);
  capture::tick_cpu_baseline().processing_ms =
      static_cast<std::uint64_t>(std::max<std::int64_t>(core::monotonic_ms() - detection_started, 0));
  detection::log_phase_transition_cause(result.round_ended, result.phase, result.round, result.labels.close_source);
  follow_round_counter_back();
  boundary_.every_tick(result.score_text);
  dump_calibration_frame(*frame, result.phase);
  // Comes before the match stages, since the warm-up gives up on an empty match id.
  issue_match_id_if_needed(result.phase, ports_);
  // A whole-screen frame may show other programs: read, never sent nor kept for a death.
  if (!frame_verified) frame.reset();
  match_stages(result, frame);
  if (!result.in_match) {
    // Before a match the loop only slows down while nothing is happening.
    if (!rounds_) return {ports_.is_idle() ? kIdlePreMatchWait : std::chrono::milliseconds{0}, false};
    rounds_->before_match(result);
    return {prematch_tick_tail(ports_, *ports_.round_ports(), tick_no_), false};
  }
  if (result.phase == detection::GameState::MatchEnded) {
    ending_ = MatchEndStage(*context_.app, ports_, ports_.round_ports(), context_.watch_gen, stop_).run(result);
    return {{}, true};
  }
  if (rounds_) (void)rounds_->in_match(result, std::move(frame));
  return end_of_tick();
}

void WatchLoop::match_stages(const detection::DetectionTickResult& result,
                             const std::shared_ptr<const capture::CaptureFrame>& sendable_frame) {
  const MatchInfo info = read_match_info();
  announce_match_info(*context_.app, display_, context_.watch_gen,
                      with_given_context(info, ports_.clone_ui_match_context()));
  // The warm-up gets the match information as it was read; the context pushed by the UI goes only
  // into the announcement.
  warm_up_.every_tick(result, info, sendable_frame);
  overlay_.every_tick(result, presence_.display_state());
  // Runs after the match information was read, so an identity restored here cannot reach this
  // tick's announcement.
  decide_suspended_match(*context_.app, ports_, result, context_.watch_gen);
}

void WatchLoop::finish() { leave_watch_loop(*context_.app, ports_, context_.watch_gen, ending_); }

void WatchLoop::run(std::stop_token stop) {
  stop_ = stop;
  // The stop token must be in place before the first tick, which may find the game absent and call
  // closed_.
  closed_.set_stop(stop);
  start_up();
  while (!stop.stop_requested()) {
    const TickOutcome outcome = tick();
    if (outcome.leave) break;
    // A wait of zero goes straight to the next tick; a longer one is given the watching flag and
    // the stop token so that it can end early.
    if (outcome.wait.count() > 0) (void)wait_while_watching(outcome.wait, stop);
  }
  finish();
}

void enter_watch_thread(WatchLoopContext context, app::DisplayControl& display, WatchPorts& ports,
                        std::stop_token stop) {
  // Built outside the guarded body so that it outlives a crash in run: finish can then still close
  // the session with the ending recorded so far.
  WatchLoop loop(context, display, ports);
  const bool completed = core::run_thread_body("orvek-watch", [&] { loop.run(stop); });
  if (completed) return;
  on_watch_thread_panic(*context.app, display, context.watch_gen);
  (void)core::run_thread_body("orvek-watch", [&] { loop.finish(); });
}

}  // namespace orvek::watch
