// Side reconciliation, match end by score and the score sync with its drift
// confirmation: the early stages of the detection step that keep the round
// counter, the side and the committed score in line with the HUD score.

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/log.h"
#include "detection/round_sync.h"
#include "detection/score_latches.h"
#include "detection/score_sync.h"
#include "detection/step_stages.h"
#include "services/switches.h"

namespace orvek::detection {
namespace {

std::uint64_t now_ms() { return static_cast<std::uint64_t>(core::monotonic_ms()); }

std::string_view read_kind(bool confirmed) { return confirmed ? "★ onaylı" : "ham"; }

// Packs four values into one key for a single atomic exchange. Each is capped at 0xFFFF so that it
// cannot spill into its neighbour: 7, 5, 3, 2 become 0x0007000500030002.
std::uint64_t four_lanes(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  const auto lane = [](std::uint32_t v) { return static_cast<std::uint64_t>(std::min<std::uint32_t>(v, 0xFFFF)); };
  return lane(a) << 48 | lane(b) << 32 | lane(c) << 16 | lane(d);
}

struct Reading {
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  bool confirmed = false;
};

// Hands a pair far ahead of the round counter to the slow recovery rules. The rule is chosen by
// the distance to the committed score, not to the counter: with 9-4 read and 5-2 committed the
// delta is 6, which goes to time-based adoption, while 7-3 would give 3 and go to catch-up.
// Without a committed score nothing happens.
void huge_drift_adoption(const Reading& read, std::uint32_t drift, DetectionRules& rules) {
  auto& step = DetectionStepState::instance();
  const std::uint32_t sum = read.a + read.b;
  enum class Follow { None, Accepted, Promoted } follow = Follow::None;
  ScorePair committed;
  write_match_context([&](MatchContext& context) {
    if (!context.committed_score) return;
    // Copied before a rule runs, because a rule that adopts overwrites the record, and the filling
    // of unknown rounds below needs the old pair as its starting point.
    committed = *context.committed_score;
    const std::uint32_t committed_sum = committed.left + committed.right;
    const std::uint32_t delta = sum > committed_sum ? sum - committed_sum : 0;
    if (delta >= 5) {
      if (rules.accept_score_by_time(context, read.a, read.b, committed.left, committed.right)) {
        follow = Follow::Accepted;
      }
    } else if (delta >= 2) {
      if (rules.catch_up_score_age(context, read.a, read.b, committed.left, committed.right)) {
        follow = Follow::Promoted;
      }
    } else {
      const std::uint64_t key = four_lanes(read.a, read.b, committed.left, committed.right);
      // Logs a combination of read and committed pair once, until a different combination takes
      // its place.
      if (step.adopt_delta_logged.exchange(key) != key) {
        log::info("score-adopt",
                  "delta {} pencere disi (drift {}, okuma {}-{}, committed {}-{}) — merdiven beslenmedi", delta,
                  drift, read.a, read.b, committed.left, committed.right);
      }
    }
  });
  // The counter rules take the record's lock themselves.
  const bool fill = services::sw::catchup_fill();
  // The two outcomes move the counter by different rules, and in both cases the counter is moved
  // before the rounds in between are filled.
  if (follow == Follow::Accepted) {
    rules.set_round_counter(read.a, read.b);
    rules.fill_unknown_rounds(committed.left, committed.right, read.a, read.b, "drift-adopt", fill);
  } else if (follow == Follow::Promoted) {
    rules.backward_sync_round(read.a, read.b);
    rules.fill_unknown_rounds(committed.left, committed.right, read.a, read.b, "drift-promote", fill);
  }
}

// Closes exactly one round, the one after the counter. If the score is 2 or 3 rounds ahead, the
// rest remains as drift and needs a new series of confirmations: at counter 6 and a total of 8
// this call ends round 7, a later one round 8.
DetectionTickResult retroactive_round_end(const Reading& read, const TickContext& tick, DetectionRules& rules) {
  auto& statics = detection_statics();
  auto& drift = RoundDriftMarks::instance();
  // Only the count starts over. The last pair, the first-seen time and the start total stay until
  // a read without drift clears them.
  drift.confirmations.store(0);
  const std::uint32_t missed = tick.round_count + 1;
  const bool live = tick.entry_phase == GameState::LiveRound;

  const std::uint64_t drift_ms = drift.first_seen_ms.load();
  const std::uint64_t death_ms = statics.death_time_ms.load();
  const std::uint32_t start_sum = drift.start_sum.load();
  const bool keep_switch = services::sw::retro_live_keep();
  // Decides whether a death flagged in a live round belongs to that round or to the missed one. It
  // stays with the live round only if the drift was seen at least the margin before the death and
  // its first total already covered the missed round. If drift began at 7 and grew to 8, it proves
  // round 7 was over by then but not round 8. A zero stamp means the time is unknown and proves
  // nothing.
  const bool keep = live && keep_switch && drift_ms != 0 && death_ms != 0 &&
                    death_ms >= drift_ms + kRetroKeepMarginMs && start_sum >= missed;
  const bool died_flag = statics.died_this_round.load();
  bool died = false;
  // Taking the flag moves the death to the missed round, and clearing it in the same step keeps
  // the live round from reporting it again.
  if (!keep) died = statics.died_this_round.exchange(false);

  if (died_flag && live) {
    if (keep) {
      log::warn("round-sync",
                "RETRO LiveRound'da: drift ölüm onayından {} ms ÖNCE görüldü (≥ {} ms marj; başlangıç toplamı {} ≥ "
                "kaçan round {}) — ölüm bu (canlı) round'a ait; kaçan round {} died=false yazılır, ölüm canlı "
                "round'un kapanışında kalır (DT2/DT6/DT7)",
                death_ms - drift_ms, kRetroKeepMarginMs, start_sum, missed, missed);
    } else {
      std::string stamp;
      if (drift_ms == 0) {
        stamp = "yok";
      } else if (death_ms > drift_ms) {
        stamp = fmt::format("ölüm onayından {} ms SONRA", death_ms - drift_ms);
      } else {
        stamp = fmt::format("ölüm onayından {} ms önce (< {} ms marj)", drift_ms - death_ms, kRetroKeepMarginMs);
      }
      log::warn("round-sync",
                "RETRO LiveRound'da: ölüm bayrağı kaçan round {}'e ALINDI — sıralama kanıtı yok (drift başlangıcı {} "
                "/ toplam {} / ölüm damgası {}; ORVEK_RETRO_LIVE_KEEP={}) — v1.0.21 (DT6/DT7)",
                missed, drift_ms, start_sum, stamp, keep_switch ? "açık" : "0");
    }
  }

  write_match_context([&](MatchContext& context) {
    context.committed_score = ScorePair{read.a, read.b};
    latch_committed_score(read.a, read.b);
    context.round_close_source = "retroactive_sync";
  });
  // The counter follows the commit, and the snapshot comes last so that previous_score becomes the
  // pair just committed. Taken earlier it would hold the old score, and this round could look like
  // a fresh change later.
  statics.round_count.store(missed);
  rules.snapshot_prev_score();

  DetectionTickResult result;
  result.labels = default_tick_labels();
  // The stage is asked for only when the death goes to the missed round; otherwise the default
  // label stays.
  if (died) result.labels.death_timing = rules.round_stage_of();
  result.labels.death_timed = result.labels.death_timing != "none";

  log::warn("", "{}", event_separator());
  log::warn("round-sync", "★ RETROACTIVE round-end | round={} died={} observed_score={}-{} (internal was {})", missed,
            died, read.a, read.b, tick.round_count);
  log::warn("trigger", "Late feedback will be emitted for missed round");
  log::warn("", "{}", event_separator());

  // The one result whose score text has blanks around the dash; every
  // consumer of score_text reads both forms.
  result.score_text = fmt::format("{} - {}", read.a, read.b);
  result.labels.close_source = "retroactive_sync";
  result.labels.score_changed = true;
  result.round = missed;
  result.in_match = true;
  result.round_ended = true;
  result.died = died;
  // The round is closed from the score pair alone, without working out here which side gained it,
  // so the winner is reported as unknown.
  result.round_won = kRoundUnknown;
  result.phase = GameState::PostRound;
  result.previous_phase = tick.entry_phase;
  return result;
}

// Collects confirmations for a score that is ahead of the counter, and ends the missed round when
// there are enough. A gap of 1 to 3 takes this path; a larger one goes to adoption instead and
// yields no tick result.
std::optional<DetectionTickResult> drift_case(const Reading& read, const TickContext& tick,
                                              DetectionReaders& readers, DetectionRules& rules) {
  auto& drift = RoundDriftMarks::instance();
  const std::uint32_t sum = read.a + read.b;
  const std::uint32_t counter = tick.round_count;
  // Cannot wrap, because score_sync calls this only when the total exceeds the counter.
  const std::uint32_t gap = sum - counter;
  readers.open_score_strip_exemption();

  if (gap >= 4) {
    log::error("round-sync",
               "⚠ huge drift detected: observed={}-{} sum={} internal={} drift={} — treating as suspect OCR", read.a,
               read.b, sum, counter, gap);
    // A suspect pair must not count towards a round end, so the confirmations begun before it are
    // lost as well.
    drift.confirmations.store(0);
    DetectionStepState::instance().huge_drift_ms.assign(now_ms());
    huge_drift_adoption(read, gap, rules);
    return std::nullopt;
  }

  const std::int32_t last_a = drift.last_left.load();
  const std::int32_t last_b = drift.last_right.load();
  // Negative values mean that no pair is stored; the test comes before the casts to unsigned.
  const bool last_set = last_a >= 0 && last_b >= 0;
  const bool same = last_set && static_cast<std::uint32_t>(last_a) == read.a &&
                    static_cast<std::uint32_t>(last_b) == read.b;
  bool confirm = false;
  if (last_set && read.a >= static_cast<std::uint32_t>(last_a) && read.b >= static_cast<std::uint32_t>(last_b)) {
    const std::uint32_t last_sum = static_cast<std::uint32_t>(last_a + last_b);
    const std::uint32_t growth = sum > last_sum ? sum - last_sum : 0;
    // A round may finish between two reads, so growth of one still confirms. From 5-3, a read of
    // 6-3 continues the series and becomes the new reference, while 6-4 or 5-2 starts over.
    confirm = same || growth < 2;
    if (confirm && !same) {
      drift.last_left.store(static_cast<std::int32_t>(read.a));
      drift.last_right.store(static_cast<std::int32_t>(read.b));
    }
  } else {
    confirm = same;
  }

  if (!confirm) {
    drift.last_left.store(static_cast<std::int32_t>(read.a));
    drift.last_right.store(static_cast<std::int32_t>(read.b));
    // The read that breaks the series is itself the first confirmation of the next one.
    drift.confirmations.store(1);
    std::uint64_t unset = 0;
    // Only the first drift read since the last clear sets the time and its total. Later restarts
    // keep both, because the death decision needs the moment the score was first seen ahead.
    if (drift.first_seen_ms.compare_exchange_strong(unset, now_ms())) drift.start_sum.store(sum);
    log::info("round-sync", "drift seen, confirmation reset to 1/{} — observed={}-{} internal={} drift={}",
              kRetroConfirmations, read.a, read.b, counter, gap);
    return std::nullopt;
  }

  const std::uint32_t n = drift.confirmations.fetch_add(1) + 1;
  log::info("round-sync", "drift confirmation {}/{}{} — observed={}-{} internal={} drift={}", n, kRetroConfirmations,
            same ? "" : " (ilerleme-toleransli)", read.a, read.b, counter, gap);
  if (n < kRetroConfirmations) return std::nullopt;
  return retroactive_round_end(read, tick, rules);
}

// Handles a total that the counter already covers: it drops the drift marks, and may offer the
// pair to the score policy when the committed score lags behind the counter.
void no_drift_case(const Reading& read, const TickContext& tick, DetectionRules& rules) {
  auto& drift = RoundDriftMarks::instance();
  auto& step = DetectionStepState::instance();
  const std::uint32_t sum = read.a + read.b;
  const bool recovery = services::sw::score_recovery_m1();
  const std::optional<ScorePair> committed = match_context().read().committed_score;

  // A side below the committed score points to a misread, so it may not wipe the confirmations
  // gathered so far. With 6-4 committed and the counter at 10, a read of 6-1 has a small total but
  // says nothing about the drift. With the switch off, such a read clears the marks like any
  // other.
  if (recovery && committed && (read.a < committed->left || read.b < committed->right)) {
    const std::uint32_t count = drift.confirmations.load();
    const std::uint32_t key = pack_score(read.a, read.b);
    // The count is tested first, so a read with no confirmations to protect does not use up the
    // log key.
    if (count != 0 && step.impossible_logged.exchange(key) != key) {
      log::info("round-sync",
                "imkânsız okuma {}-{} ({}; commit {}-{}'ten bir taraf geride) drift onayını SIFIRLAMADI {}/{} "
                "(DK3/M1-1)",
                read.a, read.b, read_kind(read.confirmed), committed->left, committed->right, count,
                kRetroConfirmations);
    }
    return;
  }

  const std::uint32_t old = drift.confirmations.exchange(0);
  if (old != 0) {
    log::info("round-sync", "drift onayı SIFIRLANDI {}/{} → 0 — okuma {}-{} ({}) toplam {} ≤ sayaç {} (DK1/H6 gözlem)",
              old, kRetroConfirmations, read.a, read.b, read_kind(read.confirmed), sum, tick.round_count);
  }
  // Clears the reference pair, time and start total together, so that the next drift is measured
  // from its own first read and not from an old one.
  drift.last_left.store(-1);
  drift.last_right.store(-1);
  drift.first_seen_ms.store(0);
  drift.start_sum.store(0);

  // An offer needs a confirmed read, since one read is enough here, and it is not made in a live
  // round.
  if (!recovery || !tick.match_confirmed || !read.confirmed || tick.entry_phase == GameState::LiveRound || !committed) {
    return;
  }
  const bool behind = read.a < committed->left || read.b < committed->right;
  const bool equal = read.a == committed->left && read.b == committed->right;
  if (behind || equal) return;
  const std::uint32_t key = pack_score(read.a, read.b);
  // The key holds back only the repeated log line; the offer below is made on each such read.
  if (step.observation_logged.exchange(key) != key) {
    log::info("score-obs", "★ {}-{} drift yolunda (toplam {} ≤ sayaç {}) karar politikasına sunuluyor — commit {}-{} "
              "(DK3/M1-3)",
              read.a, read.b, sum, tick.round_count, committed->left, committed->right);
  }
  // Closes a gap the drift path cannot see: with the counter at 10, 5-4 committed and 6-4 read,
  // the total of 10 is no drift although the commit is a round behind. The committed pair is a
  // copy, so no record lock is held when the policy takes its own.
  rules.apply_score_change(read.a, read.b);
}

}  // namespace

// Runs the side check once for each round the counter has passed, as it can jump by several: from
// 4 to 7 it checks 5, 6 and 7. An unchanged counter repeats the check only while one is pending. A
// counter that went back is just stored, so rounds passed again are checked again.
void reconcile_sides(DetectionRules& rules) {
  const std::uint32_t counter = detection_statics().round_count.load();
  const std::uint32_t old = DetectionStepState::instance().side_reconciled_round.exchange(counter);
  if (old < counter) {
    for (std::uint32_t round = old + 1; round <= counter; ++round) rules.reconcile_side_with_ocr(round);
  } else if (old == counter && counter > 0 && rules.side_reconcile_pending()) {
    rules.reconcile_side_with_ocr(counter);
  }
}

// Relies on the numeric order of GameState, where the phases from Loading to PostRound lie between
// the two bounds. Any verdict other than won or lost lets the step go on.
std::optional<DetectionTickResult> match_end_by_score(const TickContext& tick, DetectionRules& rules) {
  const auto phase = static_cast<std::uint8_t>(tick.entry_phase);
  if (!tick.match_confirmed || phase < static_cast<std::uint8_t>(GameState::Loading) ||
      phase > static_cast<std::uint8_t>(GameState::PostRound)) {
    return std::nullopt;
  }
  const std::uint8_t verdict = rules.check_match_end_by_score();
  if (verdict != kRoundLost && verdict != kRoundWon) return std::nullopt;

  // The record is ended first, because its outcome and total feed the final round number. Both use
  // the entry phase, not the MatchEnded stored after them.
  const ScoreFinal final_score = rules.end_match_if_score_final();
  const std::uint32_t round = rules.final_round_count(tick.entry_phase, final_score.ended, final_score.score_total);
  auto& statics = detection_statics();
  statics.set_phase(GameState::MatchEnded);
  const bool won = verdict == kRoundWon;
  log::info("", "{}", event_separator());
  log::info("match-end-score", "★ score threshold reached → emitting MatchEnded (is_win={} round={})", won, round);
  log::info("", "{}", event_separator());

  DetectionTickResult result;
  result.score_text = format_committed_score();
  result.labels = default_tick_labels();
  result.labels.close_source = won ? "match_victory" : "match_defeat";
  result.round = round;
  result.in_match = true;
  result.round_ended = true;
  // Reads and clears the death flag in one step, so the death is reported with this result only.
  result.died = statics.died_this_round.exchange(false);
  result.round_won = verdict;
  result.phase = GameState::MatchEnded;
  result.previous_phase = tick.entry_phase;
  return result;
}

std::optional<DetectionTickResult> score_sync(const capture::CaptureFrame& frame, TickContext& tick,
                                              DetectionReaders& readers, DetectionRules& rules) {
  const GameState phase = tick.entry_phase;
  if (phase != GameState::BuyPhase && phase != GameState::LiveRound && phase != GameState::PostRound) {
    return std::nullopt;
  }
  // The read is tried only on every kScoreSyncEvery-th tick, which also spaces the drift
  // confirmations in time.
  if (tick.tick_id % kScoreSyncEvery != 0 || rules.is_roundless_mode()) return std::nullopt;

  const ocr::ScorePairReading reading = readers.read_score_pair(frame);
  // An unconfirmed pair is used when there is no confirmed one. It can build up drift through
  // repetition, but no_drift_case does not offer it to the policy.
  const std::optional<ocr::ScorePair>& pair = reading.confirmed ? reading.confirmed : reading.raw;
  if (!pair) return std::nullopt;
  tick.round_score_read = true;
  const Reading read{pair->first, pair->second, reading.confirmed.has_value()};
  // An equal total is no drift: 4-3 at counter 7 clears the marks, 5-3 opens a gap of 1.
  if (read.a + read.b > tick.round_count) return drift_case(read, tick, readers, rules);
  no_drift_case(read, tick, rules);
  return std::nullopt;
}

}  // namespace orvek::detection
