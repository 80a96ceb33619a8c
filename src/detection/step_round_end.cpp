// The LiveRound branch of a confirmed tick, which decides when and why the
// live round is over (banner, score, buy text, round timer, a death in the
// deciding round, backstops) or that it was a ghost of the previous round,
// and the tail of every confirmed tick: the new phase, the buy-countdown
// estimate and the tick's result.

#include "detection/round_stages.h"

#include <utility>

#include "core/clock.h"
#include "core/log.h"
#include "detection/banner_bookkeeping.h"
#include "detection/banner_notes.h"
#include "detection/death_record.h"
#include "detection/death_signal_state.h"
#include "detection/late_results.h"
#include "detection/match_context.h"
#include "detection/mode_table.h"
#include "detection/round_stage_state.h"
#include "detection/round_sync.h"
#include "detection/round_timer_rules.h"

namespace orvek::detection {
namespace {

// Decides how a live round ends and turns the tick into its result. run_round_stages builds a
// RoundTick and passes it through the stages, which leave their findings in it. The LiveRound
// branch weighs those findings from strongest to weakest; at most one closer or rollback acts,
// setting the new phase, the ended flag and the winner on the RoundTick. finish_round_tick then
// publishes the phase and copies these into the result. The round counter, death flag and stamps
// live in detection_statics and outlast the tick, so the order in which they are consumed matters.
constexpr std::uint64_t kEarlyLiveMs = 45000;
// Stands in for the 45 seconds when the live round has no usable start stamp.
constexpr std::uint32_t kEarlyLiveFrames = 20;
constexpr std::uint32_t kLatchStuckFrames = 12;
// The longer wait applies while alive counts are flagged as unmeasured; otherwise 12 frames after
// the death are enough.
constexpr std::uint32_t kLatchStuckFramesWithDetail = 45;
constexpr std::uint32_t kLatchSpikeFrames = 54;
// Used here only in a log message; judge_round_timing makes the actual decision.
constexpr std::uint32_t kDeathStuckFrames = 110;
constexpr std::uint64_t kBuyCountdownMaxSeconds = 45;
// A countdown predicted to end more than 55 seconds after the buy phase began is rejected by
// estimate_buy_countdown.
constexpr std::uint64_t kBuyCountdownSpanMs = 55000;

void log_separator() { log::warn("", "{}", event_separator()); }

std::string_view result_text(std::uint8_t result) {
  return result == kRoundWon ? "WON" : result == kRoundLost ? "LOST" : "UNKNOWN";
}
std::string_view result_text_lower(std::uint8_t result) {
  return result == kRoundWon ? "WON" : result == kRoundLost ? "LOST" : "unknown";
}

// A stamp of 0 means it was never set and gives 0.0, not the whole time since the clock began.
double seconds_since(std::uint64_t stamp, std::uint64_t now) {
  return stamp == 0 ? 0.0 : static_cast<double>(elapsed_between(now, stamp)) / 1000.0;
}

/// The two stamps of the confirmed countdown of the round timer; zeros while
/// its lock is damaged.
std::pair<std::uint64_t, std::uint64_t> take_timing_pair() {
  // One read supplies both stamps, so they belong to the same countdown.
  const CountdownRecord record = RoundTimerState::instance().countdown.read();
  return {record.confirmed_read_ms, record.confirmed_end_ms};
}

struct ScoreMove {
  bool moved = false;
  bool ours = false;  // meaningful when moved
};

/// Ours or theirs advanced since the round began; both or neither is no move.
ScoreMove score_move() {
  ScoreMove move;
  // A damaged record gives the default, no move, so the banner's own verdict stands in
  // banner_close.
  if (match_context().is_damaged()) return move;
  match_context().inspect([&](const MatchContext& c) {
    if (!c.committed_score || !c.previous_score) return;
    const bool ours = c.committed_score->left > c.previous_score->left;
    const bool theirs = c.committed_score->right > c.previous_score->right;
    // From 4-3 to 5-3 only ours grew, so it is our move. From 4-3 to 5-4 both grew, and nothing
    // says who won the last round.
    move.moved = ours != theirs;
    move.ours = ours;
  });
  return move;
}

// A missing score counts as 0, so a first score such as 1-0 already shows up as a rise in
// banner_close.
std::uint32_t committed_total() {
  const std::optional<ScorePair> score = match_context().read().committed_score;
  return score ? score->left + score->right : 0;
}

std::uint8_t winner_from_scores() {
  if (match_context().is_damaged()) return kRoundUnknown;
  return match_context().inspect([](const MatchContext& c) { return round_winner_from_scores(c); });
}

// Takes the death flag and clears it, keeping the answer in the RoundTick for finish_round_tick.
// Call it once per close: a second call would find the flag cleared and overwrite a recorded death
// with false.
bool take_died_in_round(RoundTick& rt) {
  rt.died_in_round = detection_statics().died_this_round.exchange(false);
  return rt.died_in_round;
}

/// The round counter moves once per close, unless an earlier stage of this
/// tick (a score adoption) already moved it.
std::uint32_t advance_round(const RoundTick& rt) {
  auto& rounds = detection_statics().round_count;
  // With a tick that began at round 5, a counter still at 5 becomes 6, while one already moved to
  // 6 stays. A repeated call within the tick therefore changes nothing.
  if (rounds.load() <= rt.tick.round_count) rounds.fetch_add(1);
  return rounds.load();
}

// Callers must have worked out the result already: the winner comes from comparing the committed
// score with the previous one, and the previous score is snapshotted here. The round counter must
// have been advanced as well.
void finish_close(RoundTick& rt, DetectionRules& rules, std::string_view source, std::uint8_t result) {
  rules.snapshot_prev_score();
  const std::string text(source);
  (void)write_match_context([&](MatchContext& c) { c.round_close_source = text; });
  round_stage_state().post_round_frames.store(0);
  rt.new_phase = GameState::PostRound;
  rt.round_ended = true;
  rt.round_won = result;
}

void close_round(RoundTick& rt, DetectionRules& rules, std::string_view source, std::uint8_t result) {
  (void)advance_round(rt);
  finish_close(rt, rules, source, result);
}

// Undoes a ghost live round. The buy counters restart from zero, while the round number, the ended
// flag and the close source stay untouched, so no round end is reported.
void roll_back_to_buy(RoundTick& rt) {
  auto& state = round_stage_state();
  state.buy_gone_streak.store(0);
  state.buy_gone_since_ms.store(0);
  state.buy_frames.store(0);
  rt.new_phase = GameState::BuyPhase;
}

/// A death the round end reveals although no death was latched during the round.
void latch_late_death(RoundTick& rt, DetectionReaders& readers, std::string_view cause, bool with_frame) {
  // Sets the flag and the stamps before the death record is built. The time is that of the
  // discovery, not of the death itself. Callers run this before take_died_in_round, or the close
  // would miss the death.
  auto& statics = detection_statics();
  statics.died_this_round.store(true);
  statics.death_seq.fetch_add(1);
  // Without with_frame the death tick keeps its old value and the alive counts are not read; the
  // score backup uses this form.
  if (with_frame) statics.death_tick.store(statics.live_round_ticks.load());
  statics.death_time_ms.store(rt.now_ms);
  if (with_frame) {
    const ocr::AliveCounts alive = readers.read_alive_counts(rt.frame);
    log_death_detail(alive.left, alive.right, cause);
  }
  build_death_record(cause);
}

// Closes on a confirmed banner: rescue a missed death, let a real score move correct the banner,
// settle the result, infer a clutch death, take the death flag, tally, bring the score up to date,
// then close. The death steps have to precede the taking of the flag, and the score steps the
// snapshot in finish_close.
void banner_close(RoundTick& rt, DetectionReaders& readers, DetectionRules& rules, std::uint32_t lr) {
  auto& statics = detection_statics();
  auto& state = round_stage_state();
  if (!statics.died_this_round.load()) {
    // A lambda, so health is asked for only when the spectator strip has not already proved the
    // death. A failed reading is not zero health.
    const auto health_zero = [&rt] {
      const HpReading hp = rt.health();
      return hp.ok && hp.hp == 0;
    };
    if (rt.spectating() || health_zero()) {
      log::info("death", "★★★ LATE confirmation at banner time (spectator strip OR HP=0 — WON-clutch rescue) ★★★");
      latch_late_death(rt, readers, "late-rescue", true);
    }
  }
  bool banner_won = rt.banner_won;
  const ScoreMove move = score_move();
  // The score outranks the banner: a WIN banner with only the enemy's score advanced becomes a
  // loss.
  if (move.moved && move.ours != banner_won) {
    log::warn("banner-override", "banner={} but real score moved {} — overriding", banner_won ? "WIN" : "LOSS",
              move.ours ? "WIN" : "LOSS");
    banner_won = move.ours;
  }
  // Zero tells the flawless check that no death is latched; an old stamp is not passed on.
  const std::uint64_t death_ms = statics.died_this_round.load() ? statics.death_time_ms.load() : 0;
  const bool flawless = rules.judge_flawless_banner(rt.banner_ambiguous, rt.banner_text, move.moved, death_ms);
  // A modifier-only banner stays undecided only if neither the flawless check nor a score move
  // settled it.
  const bool ambiguous = rt.banner_ambiguous && !flawless && !move.moved;
  std::uint8_t result = kRoundUnknown;
  if (ambiguous) {
    log::warn("banner-ambiguous", "modifier-only banner ({}) + no independent score move → round UNKNOWN (not "
              "assuming WIN)", rt.banner_text);
  } else {
    // A flawless verdict means a loss even when the banner was read as won. Otherwise banner_won
    // decides, after any correction by the score.
    result = flawless || !banner_won ? kRoundLost : kRoundWon;
  }
  // The inference asks whether the banner said won, not whether the round's
  // result is decided: a modifier-only banner reads as won (the score decides
  // later) and is no evidence of a lost round, so it infers no death.
  if (rules.infer_clutch_death(banner_won && !flawless, rt.now_ms)) {
    log::info("death", "★★★ CLUTCH-INFERRED death from LOST banner ★★★");
    log::info("death", "Clutch death stamped at LiveRound frame {} (banner-time → LATE)", lr);
    latch_late_death(rt, readers, "clutch-inferred", true);
  }
  // Taken after both late latches, so a death found by either of them counts for this round.
  const bool died = take_died_in_round(rt);

  if (ambiguous) {
    log::info("banner-count", "ambiguous round NOT tallied (win {} loss {})", statics.banner_wins.load(),
              statics.banner_losses.load());
  } else if (result == kRoundWon) {
    // fetch_add returns the old count, hence the + 1: a tally of 3 becomes 4 and is logged as 4.
    log::info("banner-count", "win {} (loss {})", statics.banner_wins.fetch_add(1) + 1, statics.banner_losses.load());
  } else {
    log::info("banner-count", "loss {} (win {})", statics.banner_losses.fetch_add(1) + 1, statics.banner_wins.load());
  }

  // When the strip has not caught up, the banner's outcome sets the score.
  const std::uint32_t before = committed_total();
  rules.reread_score_now(rt.frame);
  const std::optional<ScorePair> after = match_context().read().committed_score;
  // The total before the re-read is compared with the one after: 4-3 makes 7, 5-3 makes 8, so the
  // strip has caught up.
  const bool raised = after && after->left + after->right > before;
  // Deriving is the last resort. If the score had already moved or just risen, adding the banner's
  // outcome would count the same round twice.
  if (!ambiguous && !move.moved && !raised) {
    std::optional<ScorePair> derived;
    (void)write_match_context([&](MatchContext& c) {
      derive_score_from_round(c, result == kRoundWon, state.single_hit_confirm.load());
      derived = c.committed_score;
    });
    // Runs after the write has returned, on a copy of the pair taken inside the callback.
    if (derived) rules.backward_sync_round(derived->left, derived->right);
  }

  // Advanced here and not through close_round, because the new number is needed for the stamp and
  // the log lines.
  const std::uint32_t round = advance_round(rt);
  if (ambiguous) stamp_round_timer_value(round);
  finish_close(rt, rules, rt.banner_text, result);
  // Written only for a round survived to the end; a death goes through the death record instead.
  if (!died) log_round_summary(round);
  log_separator();
  log::warn("allow", "LiveRound → PostRound | {} ({}) | round={} died={} score={}", result_text(result),
            rt.banner_text, round, died, format_committed_score());
  log::warn("trigger", "FEEDBACK WILL BE EMITTED");
  log_separator();
}

// Closes on a score change without a banner. A missed death is looked for on the spectator strip
// alone; health is not consulted here.
void score_backup_close(RoundTick& rt, DetectionReaders& readers, DetectionRules& rules) {
  if (!detection_statics().died_this_round.load() && rt.spectating()) {
    log::info("death", "★★★ LATE confirmation at SCORE-BACKUP round-end ★★★");
    latch_late_death(rt, readers, "score-backup", false);
  }
  const bool died = take_died_in_round(rt);
  // Must stay ahead of close_round, whose snapshot would alter the pair of scores compared here.
  const std::uint8_t result = winner_from_scores();
  if (result != kRoundUnknown) {
    log::info("score-backup", "round_won derived from score direction: {}", result_text(result));
  }
  allow_round_end_by_score(died, "SCORE BACKUP", result);
  close_round(rt, rules, "score_change", result);
  log_separator();
  log::warn("allow", "LiveRound → PostRound | SCORE BACKUP | round={} died={} won={}",
            detection_statics().round_count.load(), died, result_text_lower(result));
  log::warn("trigger", "FEEDBACK WILL BE EMITTED (score-change backup, no inference)");
  log_separator();
}

void buy_phase_close(RoundTick& rt, DetectionRules& rules, const BuyBannerVerdict& counter) {
  const auto& statics = detection_statics();
  const double live_s = seconds_since(statics.live_round_start_ms.load(), rt.now_ms);
  // Verdict 2 is the one that sends an early buy signal back to the buy phase. Another value means
  // there is evidence against a ghost, so the round is closed, not erased.
  if (counter.verdict != 2) {
    log::warn("d04",
              "karşı-kanıt ({}) — LiveRound {:.1f} sn < {} sn ama round SİLİNMEDİ: 'sonuç bilinmiyor' kapanır "
              "(DK3/M3b KARAR 2; kapatmak için ORVEK_D04_COUNTER_EVIDENCE=0)",
              fmt::format("bu LiveRound'da 'TUR {}' okundu, sayaç {}", counter.round, statics.round_count.load()),
              live_s, kEarlyLiveMs / 1000);
    round_stage_state().counter_close_ms.store(rt.now_ms);
  }
  // The strip is read again before the late score is adopted, and both happen before close_round
  // takes its snapshot.
  rules.reread_score_now(rt.frame);
  const bool died = take_died_in_round(rt);
  const std::uint8_t result = rules.adopt_late_score();
  allow_round_end_by_score(died, "BUY PHASE OCR", result);
  close_round(rt, rules, "buy_phase_ocr", result);
  log_separator();
  log::warn("allow", "LiveRound → PostRound | BUY PHASE OCR | round={} died={} won={}", statics.round_count.load(),
            died, result_text_lower(result));
  log::warn("trigger", "FEEDBACK WILL BE EMITTED (buy-phase-ocr backup, no inference)");
  log_separator();
}

// Closes on the confirmed countdown alone. The result is always unknown, as the timer says nothing
// about the winner. The steps mirror finish_close, with the timer stamp for the new round number
// placed between the snapshot and the close source.
void round_timer_close(RoundTick& rt, DetectionRules& rules) {
  const auto [confirmed_ms, end_ms] = take_timing_pair();
  const bool died = take_died_in_round(rt);
  const std::uint32_t round = advance_round(rt);
  rules.snapshot_prev_score();
  stamp_round_timer(round);
  (void)write_match_context([](MatchContext& c) { c.round_close_source = "round_timer"; });
  round_stage_state().post_round_frames.store(0);
  rt.new_phase = GameState::PostRound;
  rt.round_ended = true;
  rt.round_won = kRoundUnknown;
  const double confirmed_ago = seconds_since(confirmed_ms, rt.now_ms);
  // Split by sign because the stamps are unsigned and a plain difference would wrap. An end 3000
  // ms ahead gives 3.0, one 2000 ms past gives -2.0.
  const double end_in = end_ms > rt.now_ms ? static_cast<double>(end_ms - rt.now_ms) / 1000.0
                                           : -static_cast<double>(elapsed_between(rt.now_ms, end_ms)) / 1000.0;
  log_separator();
  log::warn("allow", "LiveRound → PostRound | ROUND TIMER | round={} died={} won=unknown", round, died);
  log::warn("round-timer",
            "round-sonu geri sayımı onayı {:.1f} sn önce, tahmini bitiş {:.1f} sn sonra (round sonu ≈{:.1f} sn önce) "
            "— banner okunamadı, alım evresi beklenmeden kapandı (D5, ORVEK_ROUND_TIMER_CLOSE=1)",
            confirmed_ago, end_in, confirmed_ago);
  log::warn("trigger", "FEEDBACK WILL BE EMITTED (round-timer backup, no inference)");
  log_separator();
}

/// The enemy is one round from the match and the player died long ago:
/// the round is over even when no end signal could be read.
bool last_round_latch_due(std::uint32_t lr) {
  const auto& statics = detection_statics();
  const std::uint32_t death_tick = statics.death_tick.load();
  const std::uint32_t need =
      death_signal_state().alive_counts_unmeasured.load() ? kLatchStuckFramesWithDetail : kLatchStuckFrames;
  // A death tick of 0 means no known frame and never counts as stuck. The lr >= death_tick test
  // keeps the unsigned subtraction from wrapping. A death at frame 40 is due from frame 52, or
  // from 85 with the longer wait.
  bool stuck = death_tick != 0 && lr >= death_tick && lr - death_tick >= need;
  const auto& notes = BannerNotes::instance();
  if (stuck && notes.spike_planted.load()) {
    const std::uint32_t plant = notes.spike_plant_tick.load();
    // A planted spike adds a second condition: a plant at frame 50 holds the close back until
    // frame 105, the first one more than 54 later.
    stuck = lr > plant && lr - plant > kLatchSpikeFrames;
  }
  if (!stuck || match_context().is_damaged()) return false;
  const std::optional<RoundsToWin> rtw =
      match_context().inspect([](const MatchContext& c) { return rounds_to_win_for_mode(c); });
  // With 13 rounds needed, 8-12 qualifies. 12-12 does not, because our side is then one round away
  // as well.
  return rtw && rtw->rounds_to_win != 0 && rtw->theirs + 1 == rtw->rounds_to_win &&
         rtw->ours + 1 != rtw->rounds_to_win;
}

// Unlike banner_close, this looks for no missed death: the caller has already checked the death
// flag. It is taken here only to be cleared and kept for the tick's result.
void last_round_latch_close(RoundTick& rt, DetectionRules& rules, std::uint32_t lr) {
  log::warn("last-round-death-latch",
            "★ enemy at threshold-1 + died + stuck {}f since death — ending round (match stays live; clutch can still "
            "extend)",
            lr - detection_statics().death_tick.load());
  (void)take_died_in_round(rt);
  rules.reread_score_now(rt.frame);
  const std::uint8_t result = winner_from_scores();
  if (result != kRoundUnknown) {
    log::warn("last-round-death-latch", "round_won from score direction: {}", result_text(result));
  } else {
    log::warn("last-round-death-latch",
              "round_won unknown (score unreadable) — round ended, match-end deferred to history/banner");
  }
  close_round(rt, rules, "last_round_death_latch", result);
}

// Reads the strip once more before asking for the winner, since a score that arrived late is the
// only evidence a stuck round has. An unreadable score leaves the result unknown.
std::uint8_t stuck_result(DetectionRules& rules, RoundTick& rt) {
  rules.reread_score_now(rt.frame);
  const std::uint8_t result = winner_from_scores();
  if (result != kRoundUnknown) {
    log::warn("death-stuck", "round_won derived from score direction: {}", result_text(result));
  }
  return result;
}

/// The backstops: a death that no end signal followed, or a round far too long.
void backstops(RoundTick& rt, DetectionRules& rules, std::uint32_t lr, bool young) {
  const auto& statics = detection_statics();
  const DeathStuckTiming timing = get_death_stuck_timing();
  // The stamps are fixed by the timing copy above, while the death flag and death tick are loaded
  // afresh at each call. That is why calling it twice can give different answers.
  const auto verdict = [&] {
    return judge_round_timing(statics.died_this_round.load(), !young, lr, statics.death_tick.load(), rt.now_ms,
                              timing.death_time_ms, timing.live_round_start_ms);
  };
  const std::uint8_t first = verdict();
  // The verdicts as handled here: 0 closes for a stuck death, 1 closes for an overlong round, 2
  // does nothing.
  if (first == 2) return;
  const std::uint32_t death_tick = statics.death_tick.load();
  // Frame numbers are unsigned, so a death tick at or past the current frame gives 0 and does not
  // wrap.
  const std::uint32_t since_death = lr > death_tick ? lr - death_tick : 0;
  const std::uint64_t death_ms = statics.death_time_ms.load();
  const std::uint64_t since_death_ms = death_ms == 0 ? 0 : elapsed_between(rt.now_ms, death_ms);
  if (first == 0) {
    log_separator();
    log::warn("allow",
              "LiveRound → PostRound | DEATH-STUCK BACKSTOP | since_death={} since_death_ms={} (lr={} "
              "death_frame={}) round_died=true",
              since_death, since_death_ms, lr, death_tick);
    log::warn("trigger", "FEEDBACK WILL BE EMITTED (backstop force — real end signals never fired)");
    log_separator();
    (void)take_died_in_round(rt);
    // The argument is evaluated before close_round starts, so the score is read again and the
    // winner found before the counter moves and the scores are snapshotted.
    close_round(rt, rules, "death_stuck_backstop", stuck_result(rules, rt));
    return;
  }
  // Asked again just before closing: if a death arriving meanwhile changes the answer, this tick
  // leaves the round open.
  if (verdict() != 1) return;
  // Taking the flag also picks the branch. A recorded death closes as death-stuck with a result
  // from the score; without one the flag was false anyway and nothing is lost.
  if (take_died_in_round(rt)) {
    log_separator();
    log::warn("allow",
              "LiveRound → PostRound | NO-DEATH STUCK BACKSTOP lr={} — OLUM KAYITLI (death_frame={} since_death={} "
              "since_death_ms={} ≤ {}; banner/skor sinyali yok) round_died=true",
              lr, death_tick, since_death, since_death_ms, kDeathStuckFrames);
    log::warn("trigger", "FEEDBACK WILL BE EMITTED (backstop force — real end signals never fired)");
    log_separator();
    close_round(rt, rules, "death_stuck_backstop", stuck_result(rules, rt));
    return;
  }
  const std::uint64_t start = statics.live_round_start_ms.load();
  log::warn("allow", "LiveRound → PostRound | NO-DEATH STUCK BACKSTOP lr={} live_ms={} (no banner/score/death for "
            "whole round)", lr, start == 0 ? 0 : elapsed_between(rt.now_ms, start));
  // No score re-read on this path: with neither banner, score nor death for the whole round, the
  // result stays unknown.
  close_round(rt, rules, "nodeath_stuck_backstop", kRoundUnknown);
}

/// The earliest predicted end of the buy-phase countdown, from a new strip
/// timer reading of this round.
void estimate_buy_countdown(const RoundTick& rt, DetectionReaders& readers) {
  const GameState entry = rt.tick.entry_phase;
  if (entry != GameState::BuyPhase && entry != GameState::LiveRound) return;
  const std::optional<ocr::StripTimerSnapshot> snap = readers.round_timer_snapshot();
  if (!snap) return;
  // The exchange stores the reading's id and returns the previous one, so each strip reading is
  // used only once even if later ticks still see it. The id is consumed even when a check below
  // rejects the reading.
  if (round_stage_state().last_strip_timer_id.exchange(snap->timer_readings) == snap->timer_readings) return;
  auto& statics = detection_statics();
  // Goes back from now by the reading's age: at 100000 ms, a reading 1500 ms old was taken at
  // 98500.
  const std::uint64_t read_ms = elapsed_between(rt.now_ms, snap->age_ms);
  const std::uint64_t death_ms = statics.death_time_ms.load();
  // With a death but no time for it, nothing tells whether the reading came before or after, so it
  // is dropped. The next line drops readings later than a known death.
  if (statics.died_this_round.load() && death_ms == 0) return;
  if (death_ms != 0 && read_ms > death_ms) return;
  const std::uint64_t buy_start = statics.round_start_stamp_ms.load();
  // The reading must be at least as new as the start of this buy phase; an older one belongs to
  // the previous round.
  if (buy_start == 0 || buy_start > read_ms) return;
  if (snap->timer_seconds > kBuyCountdownMaxSeconds) return;
  if (entry == GameState::LiveRound && BannerNotes::instance().spike_planted.load()) return;
  const std::uint64_t end = read_ms + static_cast<std::uint64_t>(snap->timer_seconds) * 1000;
  // Read at 98500 with 12 seconds left, the end is 110500. A buy phase begun at 60000 allows up to
  // 115000, so it passes.
  if (end > buy_start + kBuyCountdownSpanMs) return;
  auto& anchor = statics.buy_countdown_anchor_ms;
  std::uint64_t seen = anchor.load();
  // Lowers the anchor to the smallest predicted end, 0 meaning unset. When the exchange fails, it
  // reloads seen, and the loop ends as soon as another writer has stored an equal or earlier end.
  while ((seen == 0 || seen > end) && !anchor.compare_exchange_weak(seen, end)) {
  }
}

}  // namespace

RoundTick::RoundTick(const capture::CaptureFrame& frame_in, const TickContext& tick_in, DetectionReaders& readers)
    : frame(frame_in),
      tick(tick_in),
      strip([this, &readers](const capture::CaptureFrame& f) {
        // The callback captures this and readers by reference, so it must not outlive either of
        // them. The status is copied to the RoundTick as a side effect of the read.
        ocr::SpectatorStripReading reading = readers.read_spectator_strip(f);
        strip_status = reading.status;
        return reading;
      }),
      hp([&readers](const capture::CaptureFrame& f) { return readers.read_hp_armor(f); }),
      ocr_ready(readers.ocr_ready()),
      now_ms(static_cast<std::uint64_t>(core::monotonic_ms())) {
  // Takes over the health round_hud_on_frame may have read earlier in the tick, sparing a second
  // read of the same frame.
  if (tick.health) hp.store(*tick.health);
}

// Goes through the same aspect check as round_hud_on_frame, with the cell shared by all stages of
// the tick.
HpReading RoundTick::health() { return read_hp_with_aspect_check(hp, frame); }

// The order of the tests is the ranking of the evidence: carried death, banner, score, ghost buy
// phase, buy text, round timer, deciding-round death, backstops. A test moved upwards would let
// weaker evidence close a round before a stronger signal is heard.
void run_live_round_branch(RoundTick& rt, DetectionReaders& readers, DetectionRules& rules) {
  auto& statics = detection_statics();
  // fetch_add returns the old count, so the first live tick has lr 1.
  const std::uint32_t lr = statics.live_round_ticks.fetch_add(1) + 1;
  rt.new_phase = GameState::LiveRound;
  // Only the first round can be young. Apart from the carried-death rollback, no signal below ends
  // the round then, and the backstops are told about it too.
  const bool young = statics.round_count.load() == 0 && statics.confirmed_ticks.load() < kYoungMatchTicks;
  const bool banner = rt.banner_confirmed;
  const bool score = rt.score_changed;
  if (young && (banner || score)) {
    log::info("block", "Round end signal in first round but match too young ({}/{} frames)",
              statics.confirmed_ticks.load(), kYoungMatchTicks);
  }
  seed_live_round_side(rt, readers);

  // Buy words seen in the banner area count only while neither a banner nor a score claims the
  // tick; the live buy words need no such condition.
  const bool buy_signal =
      lr >= kMinLiveTicksToClose && (rt.live_buy_words || (rt.banner_buy_words && !banner && !score));
  const std::uint64_t start = statics.live_round_start_ms.load();
  // 30 seconds after the start is early, 45 is not. Without a stamp, or with one ahead of now, the
  // frame count decides, which also keeps the unsigned subtraction from wrapping.
  const bool early = start != 0 && start <= rt.now_ms ? rt.now_ms - start < kEarlyLiveMs : lr < kEarlyLiveFrames;
  BuyBannerVerdict counter;
  // The list is consulted only when an early buy signal is the sole evidence; otherwise counter
  // keeps its default value.
  if (!young && !banner && !score && buy_signal && early) counter = rules.evaluate_buy_banner_list();

  // Consumed by the exchange and tested ahead of every closer, so a live round opened by the
  // previous round's death cannot be closed as a round of its own.
  if (statics.carried_death_rollback.exchange(false)) {
    log::warn("block",
              "taşınan ölüm at LiveRound frame {} ({:.1f}s) — hayalet LiveRound, önceki round'un devamı; BuyPhase'e "
              "rollback, round degismedi, kart yok (K05)",
              lr, seconds_since(start, rt.now_ms));
    roll_back_to_buy(rt);
    return;
  }
  const bool may_close = !young && lr >= kMinLiveTicksToClose;
  // The banner comes before the score: when both are present, banner_close uses the score move
  // itself to correct the result.
  if (may_close && banner) return banner_close(rt, readers, rules, lr);
  if (may_close && score) return score_backup_close(rt, readers, rules);
  if (!young && !banner && !score && buy_signal && early && counter.verdict == 2) {
    if (!rt.live_buy_words) {
      log::info("block", "buy ipucu/mağaza metni banner bölgesinde (K05 (3)) — D04 phantom penceresi bu sinyalle "
                "beslendi");
    }
    log::warn("block",
              "BUY PHASE OCR at LiveRound frame {} ({:.1f}s < {}s; damga yoksa kare <{}) — phantom round-end, ayni "
              "buy'in devami; BuyPhase'e rollback, round degismedi (canli-test #11 / D04)",
              lr, seconds_since(start, rt.now_ms), kEarlyLiveMs / 1000, kEarlyLiveFrames);
    roll_back_to_buy(rt);
    return;
  }
  // A ghost has returned above, so buy text arriving here ends a real round.
  if (may_close && !banner && !score && (rt.live_buy_words || counter.verdict != 2)) {
    return buy_phase_close(rt, rules, counter);
  }
  // Returns without reaching the backstops, so an early banner leaves the round live for this
  // tick.
  if (banner && lr < kMinLiveTicksToClose) {
    log::info("block", "Banner in early LiveRound (frame {}/{}) — IGNORED", lr, kMinLiveTicksToClose);
    return;
  }
  // The rule is asked last in the condition, so it runs only when banner, score and buy words are
  // all silent.
  if (may_close && !banner && !score && !rt.live_buy_words && rules.confirm_round_timer_end(rt.now_ms)) {
    return round_timer_close(rt, rules);
  }
  if (!young && statics.died_this_round.load() && last_round_latch_due(lr)) {
    return last_round_latch_close(rt, rules, lr);
  }
  backstops(rt, rules, lr, young);
}

DetectionTickResult finish_round_tick(RoundTick& rt, DetectionReaders& readers, DetectionRules& rules) {
  auto& statics = detection_statics();
  if (rt.tick.tick_id % 2 == 0) {
    log::info("signals", "{}→{} round={} banner={} score_chg={} death_flag={} buy_f={}",
              game_state_name(rt.tick.entry_phase), game_state_name(rt.new_phase), statics.round_count.load(),
              rt.banner_confirmed, rt.score_changed, statics.died_this_round.load(),
              round_stage_state().buy_frames.load());
  }
  // Published only now, once all stages have settled rt.new_phase; until then rt.tick.entry_phase
  // is what tells the phase the tick began in.
  statics.set_phase(rt.new_phase);
  if (rt.round_ended) round_stage_state().died_in_ended_round.store(rt.died_in_round);
  estimate_buy_countdown(rt, readers);
  confirm_timer_countdown(rt.tick.entry_phase);

  DetectionTickResult result;
  // A close has already cleared the shared flag, so its answer comes from the RoundTick. On other
  // ticks the flag still holds the death of the running round.
  result.died = rt.round_ended ? rt.died_in_round : statics.died_this_round.load();
  result.labels = default_tick_labels();
  if (result.died) result.labels.death_timing = rules.round_stage_of();
  result.labels.death_timed = result.died;
  // Filled only on the tick that closes the round, so a source left over from an earlier round is
  // not reported again.
  if (rt.round_ended) result.labels.close_source = match_context().read().round_close_source;
  result.labels.combat_report_seen = rt.combat_score > 10;
  result.labels.hud_seen = rt.tick.hud_f3;
  result.labels.score_changed = rt.score_changed;
  result.score_text = format_committed_score();
  result.round = statics.round_count.load();
  result.in_match = true;
  result.round_ended = rt.round_ended;
  result.round_won = rt.round_won;
  result.phase = rt.new_phase;
  result.previous_phase = rt.tick.entry_phase;
  return result;
}

// Runs the stages in a fixed order: the banner and live evidence must be in the RoundTick before
// the phase switch reads them, and the result is built last.
DetectionTickResult run_round_stages(const capture::CaptureFrame& frame, const TickContext& tick,
                                     DetectionReaders& readers, DetectionRules& rules) {
  RoundTick rt(frame, tick, readers);
  run_banner_stage(rt, readers, rules);
  if (tick.entry_phase == GameState::LiveRound) run_live_round_evidence(rt, readers, rules);
  write_frame_kind(rt);
  // Runs ahead of the phase switch and again in finish_round_tick, both times with the phase the
  // tick began in, so a change of phase in between does not alter what is asked.
  confirm_timer_countdown(tick.entry_phase);
  run_phase_switch(rt, readers, rules);
  return finish_round_tick(rt, readers, rules);
}

}  // namespace orvek::detection
