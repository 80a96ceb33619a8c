/*
 * Answers a request to end the match by checking the session in a fixed order under its lock:
 * report latch, running watch, confirmation, then an unconfirmed or suspended match. The confirmed
 * case only raises flags and returns at once, while the last case finalises within the call. That
 * road gives up the lock to wait for AI work, so it takes a second state snapshot and decides anew
 * from it. Each refusal carries a reason string and the round count, and changes no match state.
 */
#include "watch/end_match_now.h"

#include <mutex>

#include "app/app_state.h"
#include "app/watch_warnings.h"
#include "coach/feedback_delivery.h"
#include "core/log.h"
#include "core/text.h"
#include "detection/game_state.h"
#include "watch/between_match_reset.h"
#include "watch/match_summary.h"
#include "watch/report_rounds.h"
#include "watch/session_state.h"
#include "watch/stop_watching.h"
#include "watch/suspended_match.h"
#include "watch/watch_session.h"

namespace orvek::watch {

namespace {

// The bar for a match without confirmation, used both under a running watch and after it stopped:
// 2 rounds are too few, 3 are enough.
constexpr std::uint64_t kUnconfirmedEndRounds = 3;
constexpr std::string_view kEndedTr = "Maç sonlandırıldı — analiz raporu hazırlanıyor";
constexpr std::string_view kEndedEn = "Match ended — preparing match report";

// Clamps instead of wrapping: 4294967296 becomes 4294967295, where a bare cast would give 0.
std::uint32_t as_u32(std::uint64_t n) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, UINT32_MAX)); }

EndMatchAnswer ignored(std::string_view reason, std::uint64_t rounds) {
  return {false, std::string(reason), as_u32(rounds), false};
}

/// A match whose confirmation was withdrawn but which still has its id and
/// enough rounds to report.
bool unconfirmed_candidate(const ReportSnapshot& snapshot) {
  // Confirmed matches are left out because they take the forced road, and a set latch means the
  // report was already dealt with.
  return !snapshot.confirmed && snapshot.match_id_present && !snapshot.latch &&
         snapshot.rounds >= kUnconfirmedEndRounds;
}

// Without a watch loop nothing would consume a force, so this only picks the reason. One round is
// enough for a suspended or confirmed match; otherwise a match id and 3 rounds are needed. Two
// rounds of a suspended match give "watch_stopped", two of an unconfirmed one "no_match".
EndMatchAnswer not_watching(std::uint64_t rounds) {
  const ReportSnapshot s = snapshot_report_state();
  const bool held = suspended_match_slot().has_pending_match();
  const bool reportable = s.rounds >= 1 && !s.latch &&
                          (held || s.confirmed || (s.match_id_present && s.rounds >= kUnconfirmedEndRounds));
  if (reportable) {
    log::info("end-match",
              "manual trigger IGNORED — izleme kapalı ama {} round'luk maç Durdur ile raporlanabilir (onay={}, "
              "match_id={}) → watch_stopped",
              s.rounds, core::bool_text(s.confirmed), core::bool_text(s.match_id_present));
    return ignored("watch_stopped", s.rounds);
  }
  log::info("end-match", "manual trigger IGNORED — izleme kapalı, force'u işleyecek watch döngüsü yok ({} rounds tamponda)",
            rounds);
  return ignored("no_match", rounds);
}

EndMatchAnswer force_match_end(std::uint64_t rounds) {
  // A forecast, as the match is not closed yet when this returns. An answer still parked counts
  // too, so 0 collected rounds can still give true.
  const bool will_report = rounds > 0 || coach::FeedbackSlots::instance().has_parked();
  log::info("end-match", "manual trigger — forcing MatchEnded ({} rounds collected so far, will_report={})", rounds,
            core::bool_text(will_report));
  // The marker first: the loop reads it when the detection step has consumed the force.
  session_state().forced_end_marker.store(true);
  detection::detection_statics().force_end_requested.store(true);
  return {true, {}, as_u32(rounds), will_report};
}

/// The direct road, under the session lock after the AI wait.
EndMatchAnswer finalize_directly(WatchEnv& env, const ReportSnapshot& s2, bool candidate2) {
  FinalizeOutcome outcome = FinalizeOutcome::NotFinalized;
  std::uint32_t round_count = 0;
  // The pending match goes first. An outcome here means it was handled, and the finalisation in
  // the other branch is skipped.
  const PendingReport pending = report_pending_match(env.ports, env.app, "Maçı bitir", false, false);
  if (pending.outcome) {
    env.ports.reset_between_matches("valorant-exit-manual");
    outcome = *pending.outcome;
    round_count = pending.round_count;
  } else {
    log::info("end-match",
              "manual trigger — maç onayı düşmüş (UNCONFIRM), {} round + UUID duruyor → doğrudan finalize (F06)",
              s2.rounds);
    FinalizeRequest request;
    request.end_reason = "manual";
    // May be false here: a suspended match can bring the call this far without the current match
    // being a candidate.
    request.allow_unconfirmed = candidate2;
    outcome = env.ports.finalize_match(env.app, std::move(request));
    round_count = detection::detection_statics().round_count.load();
  }
  WatchSessionControl session;
  app::publish_watch_finished(env.app, session, app::app_state().ui_english.load() ? kEndedEn : kEndedTr,
                              outcome == FinalizeOutcome::Dispatched);
  env.ports.teardown_capture();
  // The exchange lets the stop be recorded only by the caller that turned watching off.
  if (session_state().watching.exchange(false)) record_stop(StopReason::match_end_forced, round_count);
  (void)spawn_match_end_telemetry_flush(env.ports);
  env.ports.clear_bridge_slots();
  return {true, {}, as_u32(s2.rounds), outcome == FinalizeOutcome::Dispatched};
}

}  // namespace

// A byte outside the listed phases matches no case and ends as "report_sent", like the sent phase
// itself.
std::string_view handled_report_reason(std::uint8_t phase) noexcept {
  switch (static_cast<ReportPhase>(phase)) {
    // Phase 0 with the latch set: finalisation is between taking the latch
    // and marking the report pending, so the report is on its way.
    case ReportPhase::none:
    case ReportPhase::pending: return "report_pending";
    case ReportPhase::failed: return "report_failed";
    case ReportPhase::skipped: return "report_skipped";
    case ReportPhase::sent: break;
  }
  return "report_sent";
}

EndMatchAnswer end_match_now(WatchEnv& env) {
  auto& state = session_state();
  std::unique_lock lock(state.session_lock);
  const std::uint64_t rounds = report_round_list().size();

  // Comes before the watching check, so a handled match gets its report reason even when the watch
  // has stopped.
  if (state.report_latch.load()) {
    const std::string_view reason = handled_report_reason(state.report_phase.load());
    log::info("end-match", "manual trigger IGNORED — rapor bu maç için zaten ele alındı (reason={}, {} rounds)", reason,
              rounds);
    return ignored(reason, rounds);
  }
  if (!state.watching.load()) return not_watching(rounds);
  if (detection::detection_statics().match_confirmed.load()) return force_match_end(rounds);

  const ReportSnapshot s1 = snapshot_report_state();
  if (!unconfirmed_candidate(s1) && !suspended_match_slot().has_pending_match()) {
    log::info("end-match", "manual trigger IGNORED — izlenen onaylı maç yok ({} rounds tamponda, match_id={})", rounds,
              core::bool_text(s1.match_id_present));
    return ignored("no_match", rounds);
  }

  // Released before the wait, which hands back a lock of its own; keeping ours would shut out
  // whoever needs the session meanwhile.
  lock.unlock();
  lock = wait_ai_idle_before_stop("END-MATCH");
  // What was read before the wait may be stale. If the latch was set meanwhile, a match that
  // passed with 5 rounds is no longer a candidate, and without a suspended match the request is
  // declined.
  const ReportSnapshot s2 = snapshot_report_state();
  const bool candidate2 = unconfirmed_candidate(s2);
  const bool watching = state.watching.load();
  if (watching && (suspended_match_slot().has_pending_match() || candidate2)) {
    return finalize_directly(env, s2, candidate2);
  }
  log::info("end-match",
            "onaysız finalize vazgeçildi — beklerken durum değişti (izleme={}, onay={}, {} round, match_id={}, "
            "mandal={})",
            core::bool_text(watching), core::bool_text(s2.confirmed), s2.rounds, core::bool_text(s2.match_id_present), core::bool_text(s2.latch));
  return ignored("no_match", s2.rounds);
}

}  // namespace orvek::watch
