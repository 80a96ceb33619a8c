/*
 * Ends the running session in three stages, releasing session_lock between them. The first stage
 * marks the generation stopped and records the stop; the second, after the wait for the AI call,
 * reports the match and releases capture; the third, after the telemetry flush, forgets the token.
 * Because a new start can slip in whenever the lock is free, the second and third stages each
 * compare watch_gen with the generation remembered at the start. A mismatch leaves the newer
 * session's state alone.
 */
#include "watch/stop_watching.h"

#include <algorithm>
#include <limits>

#include "app/app_state.h"
#include "app/auth_session.h"
#include "app/watch_warnings.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/program_exit.h"
#include "detection/game_state.h"
#include "detection/match_reset.h"
#include "services/ai_call_gate.h"
#include "services/telemetry_queue.h"
#include "watch/session_state.h"
#include "watch/watch_session.h"

namespace orvek::watch {

namespace {

constexpr std::size_t kUnconfirmedReportRounds = 3;
constexpr std::string_view kStoppedTr = "Maç durduruldu — analiz raporu hazırlanıyor";
constexpr std::string_view kStoppedEn = "Match stopped — preparing the match report";

std::int64_t age_since_start() {
  const std::int64_t started = session_state().watch_started_at.load();
  // A session without a start time gets the largest age, which keeps it outside the stale-click
  // window.
  if (started <= 0) return std::numeric_limits<std::int64_t>::max();
  return std::max<std::int64_t>(core::monotonic_ms(), 1) - started;
}

/// Ends the session: the suspended match's stop carries its own round count.
void record_session_stop(app::StopReason reason, const std::optional<MatchSummary>& suspended) {
  auto& state = session_state();
  // The first successful exchange clears the flag, so the second line records a stop only when
  // there was no suspended match.
  if (suspended && state.watching.exchange(false)) record_stop(reason, suspended->round_count);
  if (state.watching.exchange(false)) record_stop(reason, detection::detection_statics().round_count.load());
}

FinalizeOutcome report_match(WatchEnv& env, const MatchSummary& summary, bool was_confirmed, bool signout) {
  // A suspended match takes precedence: if the port returns an outcome for it, that outcome is the
  // answer and the live summary is not finalized here.
  if (auto pending = env.ports.report_pending_match(env.app, "Durdur", signout)) return *pending;
  const ReportSnapshot snapshot = snapshot_report_state();
  bool allow_unconfirmed = was_confirmed;
  // A match that lost its confirmation is still reported if it has an id, a free latch and enough
  // rounds: 3 rounds pass, 2 do not.
  if (!was_confirmed && snapshot.match_id_present && snapshot.rounds >= kUnconfirmedReportRounds && !snapshot.latch) {
    log::info("stop", "maç onayı düşmüş (UNCONFIRM) ama {} round + UUID duruyor — onaysız finalize (F06)",
              snapshot.rounds);
    allow_unconfirmed = true;
  }
  FinalizeRequest request;
  request.summary = summary;
  request.end_reason = "manual";
  request.allow_unconfirmed = allow_unconfirmed;
  request.no_ui_events = signout;
  return env.ports.finalize_match(env.app, std::move(request));
}

void release_session_resources(WatchEnv& env) {
  env.ports.withdraw_overlay();
  session_state().black_frame_run.store(0);
  env.ports.teardown_capture();
}

}  // namespace

// The comparison is exact and other text becomes "other", so logs and telemetry carry fixed codes
// instead of whatever the page sent.
StopReasonText reduce_stop_reason(const std::optional<std::string>& reason) {
  if (!reason) return {"unknown", app::StopReason::stop_unknown};
  if (*reason == "button") return {"button", app::StopReason::user_stop};
  if (*reason == "signout") return {"signout", app::StopReason::signout};
  if (*reason == "auth-teardown") return {"auth-teardown", app::StopReason::auth_teardown};
  return {"other", app::StopReason::stop_other};
}

std::unique_lock<std::mutex> wait_ai_idle_before_stop(std::string_view tag) {
  auto& state = session_state();
  for (int attempt = 1;; ++attempt) {
    // The wait runs without the session lock, so other session work can proceed meanwhile.
    services::wait_ai_call_idle(tag);
    std::unique_lock lock(state.session_lock);
    // The gate is tested again under the lock because a new call may have begun after the wait. If
    // it is held on attempts 1 or 2, the lock is released at the end of the pass and the wait
    // repeats; attempt 3 returns even with the gate held.
    if (!services::AiCallGate::instance().is_held() || attempt == kAiIdleWaitRounds) return lock;
  }
}

Result<std::string> stop_watching(WatchEnv& env, const std::optional<std::string>& reason) {
  const StopReasonText reduced = reduce_stop_reason(reason);
  auto& state = session_state();
  std::unique_lock lock(state.session_lock);

  const std::int64_t age = age_since_start();
  // The bound is inclusive: a button press at 999 ms is ignored, one at 1000 ms stops the watch. A
  // sign-out or login teardown takes effect at any age.
  if (state.watching.load() && age <= kStaleStopWindowMs && reduced.reduced == "button") {
    log::warn("stop", "bayat stop yok sayıldı — izleme {} ms önce başladı (reason={})", age, reduced.reduced);
    return std::string(kStaleStopIgnored);
  }
  log::info("stop", "stop_watching reason={}", reduced.reduced);

  // Confirmation and summary are captured at the moment of the stop, since the state may change
  // during the unlocked wait. report_match() takes its round snapshot after that wait, so a round
  // delivered late can still count.
  const bool was_confirmed = detection::detection_statics().match_confirmed.load();
  const MatchSummary summary = summarize_match_state();
  state.stop_gen.store(state.watch_gen.load());
  const std::optional<MatchSummary> suspended = env.ports.suspended_match();
  record_session_stop(reduced.reason, suspended);
  const std::uint64_t gen = state.watch_gen.load();
  lock.unlock();

  lock = wait_ai_idle_before_stop("STOP");
  // A start during the wait raises watch_gen. Reporting and teardown would then hit the new
  // session's detection and capture, so the whole stage is skipped.
  if (state.watch_gen.load() != gen) {
    log::info("stop",
              "AI beklemesi sırasında yeni izleme oturumu başladı — rapor/teardown atlandı (yeni oturumun durumuna "
              "dokunulmaz)");
  } else {
    const bool signout = reduced.reduced == "signout";
    const FinalizeOutcome outcome = report_match(env, summary, was_confirmed, signout);
    if (outcome != FinalizeOutcome::NotFinalized) {
      log::info("stop", "Durdur → match report finalized + persisted; emitting finished");
      WatchSessionControl session;
      app::publish_watch_finished(env.app, session,
                                  app::app_state().ui_english.load() ? kStoppedEn : kStoppedTr,
                                  outcome == FinalizeOutcome::Dispatched);
    }
    // Follows the report, which still depends on the match state.
    detection::reset_detection();
    drop_forced_match_end();
    release_session_resources(env);
  }
  lock.unlock();

  // The flush talks to the network: never under the session lock.
  const std::string token = env.auth.token();
  if (!token.empty()) {
    services::set_telemetry_user(token);
    if (const std::uint64_t sent = env.ports.flush_telemetry(token, core::program_exit_token()); sent > 0) {
      log::info("stop", "telemetri son-flush: {} event gönderildi", sent);
    }
  }

  lock.lock();
  // The lock was free during the flush, so the generation is checked a second time: a session
  // started meanwhile has stored its own token, and clearing it here would leave that session
  // without one.
  if (state.watch_gen.load() == gen) {
    env.auth.clear_token();
    env.auth.reset_auth_expiry_state();
    env.ports.clear_bridge_slots();
  } else {
    log::info("stop", "flush sırasında yeni izleme oturumu başladı — token ve widget durumu korunuyor");
  }
  return std::string(kWatchingStopped);
}

}  // namespace orvek::watch
