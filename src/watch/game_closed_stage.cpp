/*
 * Decides what becomes of a match when the game stops running, then drives the ticks until the
 * game returns or the session ends. The closing tick weighs the report rows, the committed score
 * and the lobby sightings, and the match is finalised, suspended or dropped on that verdict. The
 * verdict must come before detection is reset, because it reads the same live state. A suspended
 * match waits in its own slot, whose time-out later ticks check. Finalising can outlast the
 * session, so the generation is compared again before shared records are touched.
 */
#include "watch/game_closed_stage.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/watch_warnings.h"
#include "capture/health_counters.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "detection/game_state.h"
#include "detection/match_context.h"
#include "detection/match_end_rules.h"
#include "detection/match_reset.h"
#include "ocr/lobby_evidence.h"
#include "screens/round_banner.h"
#include "watch/between_match_reset.h"
#include "watch/capture_stage.h"
#include "watch/finalize_match.h"
#include "watch/presence_stage.h"
#include "watch/report_rounds.h"
#include "watch/round_book.h"
#include "watch/session_state.h"
#include "watch/suspended_match.h"
#include "watch/watch_ports.h"
#include "watch/watch_session.h"

namespace orvek::watch {

namespace {

using Pair = std::pair<std::uint32_t, std::uint32_t>;

constexpr std::string_view kWaitingTr = "Valorant bekleniyor...";
constexpr std::string_view kWaitingEn = "Waiting for Valorant...";
constexpr std::string_view kClosedTr = "Oyun kapandı — analiz raporu hazırlanıyor";
constexpr std::string_view kClosedEn = "Game closed — preparing match report";
constexpr std::string_view kNotBackTr = "Oyun geri açılmadı — maç raporu 'tamamlanmadı' olarak gönderiliyor";
constexpr std::string_view kNotBackEn = "Game didn't come back — sending the match report as unfinished";
// Shown for every outcome but Dispatched, so a Queued report is not announced as on its way.
constexpr std::string_view kNotBackNoReportTr = "Oyun geri açılmadı — maç raporu gönderilmedi";
constexpr std::string_view kNotBackNoReportEn = "Game didn't come back — no match report was sent";

bool ui_english() { return app::app_state().ui_english.load(); }

struct ListScore {
  std::optional<Pair> newest_scored;
  std::uint32_t highest_round = 0;
};

// Walks from the newest row to the oldest: the first readable score wins, while the highest round
// is taken over all rows, scored or not. With round 5 at "6-4" and round 6 at "?-?" the result is
// 6-4 and highest round 6.
ListScore read_list_score() {
  return report_round_list().edit([](std::vector<coach::RoundFeedback>& rows) {
    ListScore out;
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
      out.highest_round = std::max(out.highest_round, it->round);
      if (!out.newest_scored && parse_score_dash_pair(it->score)) out.newest_scored = parse_score_pair(it->score);
    }
    return out;
  });
}

// The score whose leading side is higher is taken as the later one, and a tie goes to the list.
// Committed 12-5 beats listed 11-5; committed 7-5 against listed 7-6 ties at 7, so 7-6 is used.
std::optional<Pair> observed_score(const std::optional<Pair>& committed, const std::optional<Pair>& listed) {
  if (committed && listed) {
    const auto top = [](const Pair& p) { return std::max(p.first, p.second); };
    return top(*committed) > top(*listed) ? committed : listed;
  }
  return committed ? committed : listed;
}

std::string pair_text(const std::optional<Pair>& pair) {
  return pair ? fmt::format("Some(({}, {}))", pair->first, pair->second) : std::string("None");
}

}  // namespace

std::string observed_text(const ExitEvidence& evidence) {
  return evidence.score_known ? pair_text(Pair{evidence.left, evidence.right}) : pair_text(std::nullopt);
}

// One sign is enough: the score rule, a lobby or progression sighting, or a score one round short
// of the mode's threshold. Call it before detection is reset, or the committed score and the mode
// are gone.
ExitEvidence judge_exit_evidence() {
  // A damaged list reads as empty; the walk holds its lock only for itself.
  const ListScore listed = report_round_list().size() == 0 ? ListScore{} : read_list_score();
  const std::optional<Pair> committed = parse_score_pair(detection::format_committed_score());
  const std::optional<Pair> observed = observed_score(committed, listed.newest_scored);

  const bool by_score = detection::check_match_end_by_score() != detection::kRoundUnknown;
  // Only the lobby sightings are bounded by the time window; the progression flag counts whenever
  // it is set.
  const bool lobby = screens::BannerFlags::instance().progression_text_seen.load() ||
                     ocr::lobby_sightings_since(kLobbyEvidenceWindowMs);
  const std::string mode = detection::get_match_mode();
  const std::uint32_t threshold = mode_threshold(mode);
  // The last round may have been won without its score being read, hence the + 1. With a threshold
  // of 13, 12-7 counts as ended and 11-9 does not.
  const bool near_end = observed && std::max(observed->first, observed->second) + 1 >= threshold;
  const bool ended = by_score || lobby || near_end;

  log::info("f19", "çıkış kanıtı: skor-eşiği={} izlenen={} mod='{}' son-60sn-lobi/progression={} → kanıt={}",
            core::bool_text(by_score), pair_text(observed), mode, core::bool_text(lobby), core::bool_text(ended));

  ExitEvidence out;
  if (observed) {
    out.score_known = true;
    out.left = observed->first;
    out.right = observed->second;
  }
  out.ended = ended;
  out.highest_round = listed.highest_round;
  return out;
}

// Generation 0 means no session, so it never counts as current.
bool GameClosedStage::generation_current() const {
  return watch_gen_ != 0 && watch_gen_ == session_state().watch_gen.load();
}

namespace {

void note_superseded(std::uint64_t watch_gen, std::string_view path) {
  log::info("watch", "{} sırasında yeni izleme oturumu başladı (gen={}) — yeni oturuma dokunulmadı", path, watch_gen);
}

}  // namespace

// The closing tick skips the time-out check, since closing may just have armed or re-armed it.
// Leave returns before the waiting status is sent, which would otherwise replace the closing
// message on the page.
AbsentTick GameClosedStage::tick(bool closing, CaptureStage& capture, PresenceStage& presence) {
  capture::HealthCounters::instance().game_absent_ticks.fetch_add(1);
  if (closing) {
    if (closing_tick(capture, presence) == AbsentTick::Leave) return AbsentTick::Leave;
  } else if (return_timed_out()) {
    return AbsentTick::Leave;
  }
  waiting_status();
  return AbsentTick::Waiting;
}

// True tells the loop to leave, either because the suspended match was reported or because a newer
// session took over during the report. In the second case nothing shared is reset or stopped.
bool GameClosedStage::return_timed_out() {
  if (!suspended_match_slot().return_timed_out(activity_stamp(core::monotonic_ms()))) return false;
  log::warn("f19", "Valorant {} dk içinde geri açılmadı — askıdaki maç raporlanıyor, izleme durduruluyor",
            kReturnTimeoutMinutes);
  const PendingReport report = report_pending_match(ports_, app_, "süre doldu", false, false);
  // Another path took the match meanwhile: an ordinary waiting tick.
  if (!report.outcome) return false;
  if (!generation_current()) {
    note_superseded(watch_gen_, "askı süresi raporu");
    return true;
  }

  ports_.reset_between_matches("valorant-exit-timeout");
  // Only a dispatched report is on its way; anything else must not claim one.
  const bool dispatched = *report.outcome == FinalizeOutcome::Dispatched;
  const std::string_view message = dispatched ? (ui_english() ? kNotBackEn : kNotBackTr)
                                              : (ui_english() ? kNotBackNoReportEn : kNotBackNoReportTr);
  WatchSessionControl session;
  app::publish_watch_finished(app_, session, message, dispatched);
  teardown_capture_if_current(watch_gen_, "oyun kapanışı (askı süresi)", ports_);
  // The count comes from the report, as the live detection state was already reset on the closing
  // tick.
  stop_watch_game_closed(report.round_count, ports_);
  return true;
}

// Picks the closing's outcome in a fixed order: a match already suspended is re-armed first, then
// eligibility is tested, then the evidence. Testing eligibility first could drop a suspended
// match, because its live confirmation was reset at the first closing.
GameClosedStage::Closing GameClosedStage::decide_closing() {
  const std::size_t rounds = report_round_list().size();
  const bool has_match_id = !MatchReportState::instance().match_id().empty();
  const bool confirmed = detection::detection_statics().match_confirmed.load();
  const bool latch = session_state().report_latch.load();

  // Back and closed again before the match was decided: the first closing's picture stays.
  if (suspended_match_slot().rearm(activity_stamp(core::monotonic_ms()))) {
    log::warn("f19",
              "askıdaki maç çözülmeden Valorant yine kapandı — ilk kapanışın görüntüsü korunuyor, süre yeniden "
              "başladı");
    return Closing::Suspended;
  }

  // A confirmed match or a known id is enough, but two rounds are too few, and a set report latch
  // rules the match out.
  const bool eligible = (confirmed || has_match_id) && rounds >= kMinClosingRounds && !latch;
  if (!eligible) {
    if (rounds != 0) {
      log::info("finalize", "Valorant kapandı — rapor yok ({} round, confirmed={}, match_id={}, mandal={})", rounds,
                core::bool_text(confirmed), core::bool_text(has_match_id), core::bool_text(latch));
    }
    return Closing::Nothing;
  }

  const ExitEvidence evidence = judge_exit_evidence();
  if (evidence.ended) {
    log::info("finalize",
              "Valorant kapandı — maç-sonu otomatik algılanmamıştı, {} round raporlanıyor (confirmed={}, match_id={}, "
              "bitiş kanıtı var, izlenen={})",
              rounds, core::bool_text(confirmed), core::bool_text(has_match_id), observed_text(evidence));
    FinalizeRequest request;
    request.end_reason = "valorant_exit";
    // A match id alone can lead here, so the request must also pass without confirmation.
    request.allow_unconfirmed = true;
    request.stop = stop_;
    const FinalizeOutcome outcome = ports_.finalize_match(app_, std::move(request));
    if (!generation_current()) return Closing::Superseded;
    // Nothing was finalised, so the caller clears the match and keeps waiting. Every other
    // outcome, SkippedRoundless and Queued included, stops the watch.
    if (outcome == FinalizeOutcome::NotFinalized) return Closing::Nothing;
    WatchSessionControl session;
    app::publish_watch_finished(app_, session, ui_english() ? kClosedEn : kClosedTr,
                                outcome == FinalizeOutcome::Dispatched);
    return Closing::Finalised;
  }

  // The summary is copied now because closing_tick resets detection right after this returns; from
  // then on it no longer mirrors the live state.
  PendingMatch pending;
  pending.summary = summarize_match_state();
  pending.summary.from_live_state = false;
  pending.activity_ms = activity_stamp(core::monotonic_ms());
  // Rounds played at the exit: 7-5 gives 12. Without a score, highest round 13 also gives 12, as
  // that round's own result is not counted; the test for 0 keeps the unsigned subtraction from
  // wrapping.
  pending.score_total_at_exit = evidence.score_known ? evidence.left + evidence.right
                                                     : (evidence.highest_round == 0 ? 0 : evidence.highest_round - 1);
  pending.timer_armed = true;
  pending.rows_generation = detection::MatchContextStore::instance().match_generation.load();
  (void)suspended_match_slot().suspend(std::move(pending));
  log::warn("f19",
            "Valorant kapandı ama maçın BİTTİĞİNE dair kanıt yok ({} round, izlenen={}) — maç askıda: round'lar + "
            "UUID korunuyor, izleme sürüyor; {} dk içinde aynı maça dönülmezse ya da Durdur'a basılırsa rapor "
            "matchComplete=false, endReason=valorant_exit ile gider",
            rounds, observed_text(evidence), kReturnTimeoutMinutes);
  return Closing::Suspended;
}

// Runs the decision first and the resets after it. A superseded closing leaves before any reset,
// since the records then belong to the newer session.
AbsentTick GameClosedStage::closing_tick(CaptureStage& capture, PresenceStage& presence) {
  log::info("orvek-state", "Valorant stopped — resetting match state");
  ports_.clear_session_announcements();

  const Closing closing = decide_closing();
  if (closing == Closing::Superseded) {
    note_superseded(watch_gen_, "oyun kapanışı raporu");
    return AbsentTick::Leave;
  }
  // Read before the reset below, for the stop call at the end.
  const std::uint32_t round_count = detection::detection_statics().round_count.load();
  detection::reset_detection();
  drop_forced_match_end();
  // A suspended match still needs its rounds and its id, so the between-match reset is skipped for
  // it.
  if (closing != Closing::Suspended) ports_.reset_between_matches("valorant-stopped");
  // Rounds at or below this mark are treated as already answered; a leftover high value would
  // silence the early rounds of the next match.
  round_book().last_feedback_round.store(0);

  capture.withdraw_warnings();
  presence.withdraw_fse_warning();
  ports_.withdraw_overlay();

  // Nothing and Suspended both keep the loop alive to wait for the game.
  if (closing != Closing::Finalised) return AbsentTick::Waiting;
  log::info("watch", "Valorant kapandı + rapor tetiklendi — izleme MatchEnded gibi durduruluyor");
  teardown_capture_if_current(watch_gen_, "oyun kapanışı", ports_);
  stop_watch_game_closed(round_count, ports_);
  return AbsentTick::Leave;
}

// Sent on every waiting tick without comparing it to the last text.
void GameClosedStage::waiting_status() {
  LastStatusText::instance().clear();
  core::Json payload = {{"status", "waiting"}, {"message", ui_english() ? kWaitingEn : kWaitingTr}};
  (void)app_.emit_all("status-update", payload);
}

}  // namespace orvek::watch
