/*
 * Decides whether a score pair read from the screen replaces the committed score. Offers enter
 * through apply_score_change, which checks the mode's limit, lets decide judge the pair under the
 * write lock on MatchContext, and afterwards runs the queueing, counter sync and round filling the
 * decision asked for. decide commits a first score or a step of at most one round directly and
 * sends larger jumps and falling sides to the recovery rules. The re-read functions feed this
 * path; a backup re-read reports a change only against an earlier snapshot_prev_score.
 */
#include "detection/score_policy.h"

#include <algorithm>
#include <cctype>
#include <string>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/log.h"
#include "detection/game_state.h"
#include "detection/handover_queues.h"
#include "detection/late_results.h"
#include "detection/mode_table.h"
#include "detection/round_ledger.h"
#include "detection/round_sync.h"
#include "detection/score_latches.h"
#include "detection/score_links.h"
#include "detection/score_record_link.h"
#include "detection/score_recovery.h"
#include "ocr/ocr_budget.h"
#include "ocr/score_pair_reader.h"
#include "services/switches.h"

namespace orvek::detection {
namespace {

// A first score may only be this large while the match is this young.
constexpr std::uint32_t kYoungMatchFrames = 60;
constexpr std::uint32_t kYoungSumLimitOcr = 4;
constexpr std::uint32_t kYoungSumLimitBackup = 2;
// A provisional score is undone by contradicting reads on this many frames.
constexpr std::uint32_t kDemoteFrames = 2;
// A drop larger than this is no misread correction, unless a recovery jump
// of at least this size just happened (then the jump's size is allowed).
constexpr std::uint32_t kCorrectionTolerance = 4;
constexpr std::uint32_t kCorrectionJumpFloor = 5;
constexpr std::int64_t kCommitRecentMs = 90'000;
constexpr std::uint32_t kScoreTextMax = 30;

std::uint64_t now_ms() { return static_cast<std::uint64_t>(core::monotonic_ms()); }

std::string_view source_tag(ScoreSource source) {
  return source == ScoreSource::Ocr ? "SCORE-OCR" : "SCORE-CHANGE";
}

// Packs committed and read sides into four 16-bit lanes so that one atomic exchange can compare
// the whole combination. Each side is capped at 65535, since a larger value would spill into the
// neighbouring lane.
std::uint64_t drift_lanes(std::uint32_t cl, std::uint32_t cr, std::uint32_t l, std::uint32_t r) {
  const auto lane = [](std::uint32_t v) { return static_cast<std::uint64_t>(std::min<std::uint32_t>(v, 0xFFFF)); };
  return lane(cl) << 48 | lane(cr) << 32 | lane(l) << 16 | lane(r);
}

std::uint32_t abs_gap(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : b - a; }

void note_drift(std::uint32_t cl, std::uint32_t cr, std::uint32_t l, std::uint32_t r) {
  if (abs_gap(l, cl) <= 1 && abs_gap(r, cr) <= 1) return;
  auto& state = ScorePolicyState::instance();
  // Counts each drifting read, including the repeats that are not logged, so the n in the log can
  // jump. With 5-3 committed, 6-4 is no drift because neither side is off by more than one, while
  // 7-3 is.
  const std::uint32_t count = state.drift_count.fetch_add(1) + 1;
  const std::uint64_t lanes = drift_lanes(cl, cr, l, r);
  if (state.last_drift.exchange(lanes) == lanes) return;
  log::info("score-drift", "okuma {}-{} vs commit {}-{} (taraf sapmasi >1, n={})", l, r, cl, cr, count);
}

/// What a decision taken under the lock leaves for after it.
enum class After : std::uint8_t {
  None,            // rejected
  BackwardSync,    // a direct commit, a demote or a correction
  SetCounter,      // the time-based or cross-lock adoption
  CatchUpPromote,  // the catch-up adoption: sync, then fill
  ByTimeAdopt,     // set the counter, then fill
  WedgeAdopt,      // set the counter, then fill
};

struct Decision {
  std::uint8_t verdict = kScoreRejected;
  After after = After::None;
  ScorePair before;  // the committed score the offer was judged against
  std::optional<ScoreConfirmedResult> settled;  // a closed unknown round the commit settled
};

/// Credits the round that a one-round step of the score decided. Runs under
/// the write lock on the record.
std::optional<ScoreConfirmedResult> credit_round_result(MatchContext& context, ScorePair before, ScorePair after) {
  // One side must rise by exactly one while the other stands still: 3-2 to 4-2 is a win, 3-2 to
  // 3-3 a loss. For 3-2 to 4-3 the order of the two rounds is unknown, so nothing is credited.
  const bool won = after.left == before.left + 1 && after.right == before.right;
  const bool lost = after.right == before.right + 1 && after.left == before.left;
  if (!won && !lost) return std::nullopt;
  const std::uint32_t sum = after.left + after.right;
  const std::uint32_t counter = detection_statics().round_count.load();

  // The sum of the new score is the index of the round just decided: 4-2 settles round 6. With the
  // switch on, the latest unknown round may replace it when the ledger lags behind; if none is
  // found, the sum stands.
  std::uint32_t target = sum;
  if (services::sw::late_result_target()) {
    std::vector<std::uint32_t> unknown;
    for (const auto& record : context.round_ledger) {
      if (!record.result_known) unknown.push_back(record.round_index);
    }
    if (const auto latest =
            latest_unknown_round(sum, counter, unknown, services::sw::late_result_closed_only())) {
      target = *latest;
    }
  }
  auto record = std::find_if(context.round_ledger.begin(), context.round_ledger.end(),
                             [target](const RoundRecord& r) { return r.round_index == target; });
  // A result that is already known is never overwritten here, and a round without a ledger record
  // is not created.
  if (record == context.round_ledger.end() || record->result_known) return std::nullopt;
  record->won = won;
  record->result_known = true;

  std::optional<UnresolvedCloseTaken> close;
  // The stamp is taken only when the credited round is the one the sum points to. Taking it for an
  // older target would use up a close that belongs to another round.
  if (target == sum) close = take_unresolved_close(sum);
  const std::string note = close ? late_result_note(true, close->elapsed_ms, close->by_round_timer) : std::string();
  const std::string stale_target =
      target != sum ? fmt::format(" (D1-d hedef: bayat defterin en son bilinmeyen round'u; toplam {})", sum) : "";
  log::info("score-retro", "round {} sonucu skor deltasından onaylandı → won={} ({}-{}→{}-{}){}{}", target, won,
            before.left, before.right, after.left, after.right, stale_target, note);
  // Without a taken close the result stays in the ledger and the log only; the caller queues a
  // confirmed result just for rounds that had closed as unknown.
  if (!close) return std::nullopt;
  return ScoreConfirmedResult{sum, won, fmt::format("{} - {}", after.left, after.right)};
}

/// Step 8: the pair becomes the committed score.
Decision commit_directly(MatchContext& context, ScorePair read, ScoreSource source) {
  Decision decision{kScoreCommitted, After::BackwardSync, context.committed_score.value_or(ScorePair{}), {}};
  // Kept as an optional beside the 0-0 fallback in the decision: a first commit has no earlier
  // score to step from, so it must not credit a round even when it reads 1-0.
  const std::optional<ScorePair> before = context.committed_score;
  context.committed_score = read;
  latch_committed_score(read.left, read.right);

  // The provisional mark is dropped whether the read confirms or replaces it. The demote count
  // goes with it, so that contradictions of this provisional score cannot count against a later
  // one.
  if (auto provisional = std::exchange(context.provisional_score, std::nullopt)) {
    if (provisional->derived_left == read.left && provisional->derived_right == read.right) {
      log::info("score-derived", "geçici {}-{} OCR ile TEYİT edildi ({} ms sonra, kaynak {}; K15)", read.left,
                read.right, elapsed_between(now_ms(), provisional->derived_at_ms), source_tag(source));
    } else {
      log::info("score-derived", "geçici {}-{} yerine OCR {}-{} commit edildi — işaret düştü (kaynak {}; K15)",
                provisional->derived_left, provisional->derived_right, read.left, read.right, source_tag(source));
    }
    auto& statics = detection_statics();
    statics.score_demote_count.store(0);
    statics.score_demote_frame.store(kNoRound);
  }

  if (source == ScoreSource::Ocr) {
    log::info("score-ocr", "Updated: {}-{}", read.left, read.right);
    // Only an OCR commit credits a round from the score step; a backup commit changes the score
    // and leaves the ledger's result alone.
    if (before) decision.settled = credit_round_result(context, *before, read);
  }
  return decision;
}

// A default Decision is a rejection: its After is None, so run_after does nothing and the 0-0 in
// its before field is never used.
Decision reject() { return Decision{}; }

/// Step 7.1: a lower read within the tolerance. Undoes a contradicted
/// provisional score or corrects a sustained misread; absent when neither
/// decided and the offer goes on to the cross-lock rule.
std::optional<Decision> judge_lower_read(MatchContext& context, ScorePair read, ScorePair committed) {
  auto& statics = detection_statics();
  const auto& provisional = context.provisional_score;
  // Applies only while the committed score still is the provisional one and the read equals the
  // score before it. With 5-3 derived from 4-3, reading 4-3 on two different frames restores 4-3;
  // any other lower pair has to go through the correction streak below.
  if (provisional && provisional->derived_left == committed.left && provisional->derived_right == committed.right &&
      provisional->prior_left == read.left && provisional->prior_right == read.right) {
    // Counted per frame: one frame read several times is one contradiction.
    const std::uint32_t frame = statics.match_frame_count.load();
    if (statics.score_demote_frame.load() != frame) {
      statics.score_demote_frame.store(frame);
      statics.score_demote_count.fetch_add(1);
    }
    const std::uint32_t count = statics.score_demote_count.load();
    if (count >= kDemoteFrames) {
      log::warn("score-demote",
                "geçici türetilmiş {}-{} → {}-{} geri alındı: STRONG tek-kare banner'ın +1'i {} FARKLI karede "
                "stability-confirmed okumayla çelişti (K15; 12'lik merdiven beklenmedi)",
                committed.left, committed.right, read.left, read.right, count);
      context.committed_score = read;
      latch_committed_score(read.left, read.right);
      context.provisional_score.reset();
      statics.score_demote_count.store(0);
      // kNoRound stands for no frame counted yet, so the next contradiction counts on whatever
      // frame it comes.
      statics.score_demote_frame.store(kNoRound);
      ScoreRecoveryState::instance().clear_correction();
      return Decision{kScoreRecovered, After::BackwardSync, committed, {}};
    }
    log::info("score-demote", "geçici türetilmiş {}-{} vs stability-confirmed {}-{}: aday {}/{} farklı kare (K15)",
              committed.left, committed.right, read.left, read.right, count, kDemoteFrames);
  }

  // A contradiction that has not reached its frame limit feeds this streak as well, so both ways
  // of going back advance on the same read.
  const std::uint32_t streak = feed_score_correction(read.left, read.right);
  if (streak < kCorrectionStreak) return std::nullopt;
  log::warn("score-demote", "correcting {}-{} → {}-{} after {} sustained confirmed reads (committed value was a misread)",
            committed.left, committed.right, read.left, read.right, streak);
  context.committed_score = read;
  latch_committed_score(read.left, read.right);
  ScoreRecoveryState::instance().clear_correction();
  return Decision{kScoreRecovered, After::BackwardSync, committed, {}};
}

/// The cross-lock rule for a read that went down on a side; its adoption
/// only moves the counter (a side went down, so no round can be filled).
Decision try_cross_lock(MatchContext& context, ScorePair read, ScorePair committed) {
  if (wedge_score_candidate(context, read.left, read.right, committed.left, committed.right)) {
    return Decision{kScoreRecovered, After::SetCounter, committed, {}};
  }
  return reject();
}

/// Steps 4 to 8 under the write lock.
Decision decide(MatchContext& context, ScorePair read, ScoreSource source) {
  const std::string_view tag = source_tag(source);
  const auto& statics = detection_statics();
  const std::uint32_t sum = read.left + read.right;
  const std::uint32_t counter = statics.round_count.load();

  if (!context.committed_score) {
    // Only the backup source is held to the round counter. At counter 2, a first backup read of
    // 3-1 has sum 4, above the allowed 3, and is refused, while the same pair from OCR goes on to
    // the next check.
    if (source == ScoreSource::Backup && sum > counter + 1) {
      log::warn(tag, "REJECTED initial {}-{} — sum {} > ROUND_COUNT+1 ({})", read.left, read.right, sum, counter + 1);
      return reject();
    }
    const std::uint32_t frames = statics.match_frame_count.load();
    const std::uint32_t young_limit = source == ScoreSource::Backup ? kYoungSumLimitBackup : kYoungSumLimitOcr;
    // Applies only before the first counted round and in the first 60 match frames. There an OCR
    // read of 2-2 passes and 3-2 does not; a backup read may reach a sum of 2 at most.
    if (counter == 0 && frames < kYoungMatchFrames && sum > young_limit) {
      log::warn(tag, "REJECTED initial {}-{} — match too young ({} frames) for sum {}", read.left, read.right, frames,
                sum);
      return reject();
    }
    return commit_directly(context, read, source);
  }

  const ScorePair committed = *context.committed_score;
  const std::uint32_t committed_sum = committed.left + committed.right;
  note_drift(committed.left, committed.right, read.left, read.right);

  if (sum >= committed_sum) {
    const std::uint32_t delta = sum - committed_sum;
    // A jump of two or more rounds is never committed directly. The three rules are tried in a
    // fixed order and the first to accept wins; each one leads to a different follow-up, so
    // swapping them changes how the counter and the ledger are repaired. On success nothing more
    // is written to the score here, because the rules work on the context themselves.
    if (delta >= 2) {
      if (catch_up_score_age(context, read.left, read.right, committed.left, committed.right)) {
        return Decision{kScoreRecovered, After::CatchUpPromote, committed, {}};
      }
      if (accept_score_by_time(context, read.left, read.right, committed.left, committed.right)) {
        return Decision{kScoreRecovered, After::ByTimeAdopt, committed, {}};
      }
      if (wedge_score_candidate(context, read.left, read.right, committed.left, committed.right)) {
        return Decision{kScoreRecovered, After::WedgeAdopt, committed, {}};
      }
      log::warn(tag, "REJECTED {}-{} — delta {} from previous {}-{} (max 1 per round, likely timer bleed)", read.left,
                read.right, delta, committed.left, committed.right);
      // The strip keeps its full set of reads while the jump is sorted out.
      ocr::open_score_strip_exemption();
      return reject();
    }
    // The sum alone hides a falling side: from 5-3, a read of 4-5 raises the sum by one and 6-2
    // leaves it equal, yet neither can follow by playing rounds.
    if (read.left < committed.left || read.right < committed.right) {
      Decision decision = try_cross_lock(context, read, committed);
      if (decision.verdict == kScoreRejected) {
        log::warn(tag, "REJECTED {}-{} — taraf gerilemesi (onceki {}-{}, toplam delta {})", read.left, read.right,
                  committed.left, committed.right, delta);
      }
      return decision;
    }
    // Reached with a step of one round or with the committed pair itself. Offering the same pair
    // again credits nothing, but it renews the commit time and confirms a matching provisional
    // score.
    return commit_directly(context, read, source);
  }

  const std::uint32_t jump = ScoreRecoveryState::instance().recovery_jump.load();
  // A recovery jump of 6 raises the tolerance to 6, so that the whole jump can be taken back; a
  // jump of 3 leaves it at 4.
  const std::uint32_t tolerance = jump >= kCorrectionJumpFloor ? jump : kCorrectionTolerance;
  // The sum is known to be smaller at this point, so the unsigned subtraction cannot wrap. From
  // 6-4, a read of 5-2 is 3 lower and qualifies, while 7-1 does not because a side rose.
  if (read.left <= committed.left && read.right <= committed.right && committed_sum - sum <= tolerance) {
    if (auto decision = judge_lower_read(context, read, committed)) return *decision;
  } else {
    // A read that cannot be a correction breaks the streak, so the reads that correct a score have
    // to come without one of these in between.
    ScoreRecoveryState::instance().clear_correction();
  }
  Decision decision = try_cross_lock(context, read, committed);
  if (decision.verdict == kScoreRejected) {
    log::warn(tag, "REJECTED {}-{} (sum {} < previous sum {})", read.left, read.right, sum, committed_sum);
  }
  return decision;
}

// Runs after the write on the record has ended. In the filling cases the counter is moved first
// and the rounds between the old and the new score are handled next; the fill switch is passed on,
// so the call is made even when it is off.
void run_after(const Decision& decision, ScorePair read) {
  const bool fill = services::sw::catchup_fill();
  const ScorePair before = decision.before;
  switch (decision.after) {
    case After::None:
      return;
    case After::BackwardSync:
      backward_sync_round(read.left, read.right);
      return;
    case After::SetCounter:
      set_round_counter(read.left, read.right);
      return;
    case After::CatchUpPromote:
      backward_sync_round(read.left, read.right);
      fill_unknown_rounds(before.left, before.right, read.left, read.right, "promote", fill);
      return;
    case After::ByTimeAdopt:
      set_round_counter(read.left, read.right);
      fill_unknown_rounds(before.left, before.right, read.left, read.right, "adopt", fill);
      return;
    case After::WedgeAdopt:
      set_round_counter(read.left, read.right);
      fill_unknown_rounds(before.left, before.right, read.left, read.right, "wedge", fill);
      return;
  }
}

}  // namespace

ScorePolicyState& ScorePolicyState::instance() {
  static ScorePolicyState state;
  return state;
}

void ScorePolicyState::clear_drift() {
  drift_count.store(0);
  // All ones serves as "nothing logged yet": it could only match if all four sides were 65535 or
  // more, so the first drift after a clear is logged.
  last_drift.store(~std::uint64_t{0});
}

void ScorePolicyState::reset_for_test() {
  clear_drift();
  applied_count.store(0);
  rejected_count.store(0);
}

std::uint8_t apply_score_change(std::uint32_t left, std::uint32_t right, ScoreSource source) {
  auto& marks = ScoreMarks::instance();
  auto& state = ScorePolicyState::instance();
  std::uint32_t offered = pack_score(left, right);
  // Empties the pending slot only if it still holds this pair, so a newer observation survives. It
  // comes before the limit check because a refused pair has been offered too and must not be
  // reported later as never offered.
  marks.pending_observation.compare_exchange_strong(offered, 0);

  const std::string mode = get_match_mode();
  const std::uint32_t limit = mode_score_limit(mode);
  if (left > limit || right > limit) {
    log::warn(source_tag(source), "REJECTED {}-{} (exceeds max {} for mode '{}')", left, right, limit, mode);
    state.rejected_count.fetch_add(1);
    return kScoreRejected;
  }

  Decision decision;
  const ScorePair read{left, right};
  // When the record cannot be written, the offer counts as rejected and none of the follow-up work
  // runs, which keeps the counter and the queue in line with the unchanged score.
  if (!write_match_context([&](MatchContext& context) { decision = decide(context, read, source); })) {
    state.rejected_count.fetch_add(1);
    return kScoreRejected;
  }
  if (decision.settled) {
    queue_score_confirmed_result(decision.settled->round, decision.settled->won, decision.settled->score_text);
  }
  run_after(decision, read);

  if (decision.verdict == kScoreRejected) {
    state.rejected_count.fetch_add(1);
  } else {
    state.applied_count.fetch_add(1);
    // An accepted score makes the collected candidate obsolete; left in place, its streak could
    // carry over to the next jump.
    clear_score_candidate();
  }
  return decision.verdict;
}

bool reread_score_for_backup(const capture::CaptureFrame& frame) {
  return reread_score_for_backup(ocr::read_score_pair(frame, score_record_link()));
}

bool reread_score_for_backup(const ocr::ScorePairReading& reading) {
  if (!reading.confirmed) return false;
  const auto [left, right] = *reading.confirmed;
  // Only a direct commit can serve as a round-end signal. A recovered score may span several
  // rounds or go backwards, so it returns false although it was adopted.
  if (apply_score_change(left, right, ScoreSource::Backup) != kScoreCommitted) return false;
  const auto previous = match_context().inspect([](const MatchContext& c) { return c.previous_score; });
  // Compared with the snapshot, not with the score just replaced, so a score that was already
  // committed since the snapshot still signals when it is read again. Without a snapshot there is
  // nothing to compare and the answer is no.
  if (!previous || (previous->left == left && previous->right == right)) return false;
  log::info("score-change", "{}-{} → {}-{} — BACKUP ROUND END SIGNAL", previous->left, previous->right, left, right);
  return true;
}

std::optional<std::uint8_t> reread_score_now(const capture::CaptureFrame& frame) {
  // Checked before the frame is read, so an unconfirmed match costs no OCR. The overload below
  // checks again because it can be called directly with a finished reading.
  if (!detection_statics().match_confirmed.load()) return std::nullopt;
  return reread_score_now(ocr::read_score_pair(frame, score_record_link()));
}

std::optional<std::uint8_t> reread_score_now(const ocr::ScorePairReading& reading) {
  if (!detection_statics().match_confirmed.load()) return std::nullopt;
  // An absent result means that no pair was offered, which callers can tell apart from a rejected
  // offer.
  if (!reading.confirmed) return std::nullopt;
  return apply_score_change(reading.confirmed->first, reading.confirmed->second, ScoreSource::Ocr);
}

void snapshot_prev_score() {
  ScorePair snapshot;
  if (!write_match_context([&](MatchContext& context) {
        // With nothing committed yet the snapshot is 0-0 rather than absent, so a first backup
        // commit of 1-0 still shows as a change.
        snapshot = context.committed_score.value_or(ScorePair{});
        context.previous_score = snapshot;
      })) {
    return;
  }
  log::info("score", "Snapshotted prev score: {}-{}", snapshot.left, snapshot.right);
}

// Answers whether the commit is recent rather than returning a time: true up to and including 90 s
// after it, and also when nothing was ever committed. A damaged guard gives false.
bool get_committed_score_time() {
  auto& committed_at = ScoreLatchState::instance().committed_at;
  if (committed_at.is_damaged()) return false;
  const auto at = committed_at.read();
  if (!at) return true;
  return core::monotonic_ms() - *at <= kCommitRecentMs;
}

std::optional<ConfirmedScore> get_last_confirmed_score() {
  const auto& candidate = ScoreRecoveryState::instance().by_time;
  const auto run = candidate.run();
  const std::uint32_t streak = candidate.streak();
  if (!run || streak == 0) return std::nullopt;
  return ConfirmedScore{run->pair, streak};
}

// Each run of digits is one number and any other character ends it, so "12 - 7" gives a sum of 19,
// while "12-7-3" has three numbers and is refused. The sum is 0 whenever the text is not a pair.
ScorePairText parse_score_pair_text(std::string_view text) {
  std::vector<std::uint64_t> numbers;
  bool in_run = false;
  std::uint64_t current = 0;
  for (const char c : text) {
    if (std::isdigit(static_cast<unsigned char>(c))) {
      // Saturate: a run this long is no score either way.
      current = std::min<std::uint64_t>(current * 10 + static_cast<std::uint64_t>(c - '0'), 1'000'000);
      in_run = true;
    } else if (in_run) {
      numbers.push_back(current);
      current = 0;
      in_run = false;
    }
  }
  // A number at the very end of the text has no following character to close it, so it is added
  // here.
  if (in_run) numbers.push_back(current);
  if (numbers.size() != 2 || numbers[0] > kScoreTextMax || numbers[1] > kScoreTextMax) {
    return ScorePairText{false, 0};
  }
  return ScorePairText{true, static_cast<std::uint32_t>(numbers[0] + numbers[1])};
}

// Resets the latches around the score, not the committed score in MatchContext, which this
// function does not write itself. The applied and rejected counts are also left alone; they are
// emptied by take_score_offer_counts.
void clear_score_latches() {
  ScoreRecoveryState::instance().clear();
  ScorePolicyState::instance().clear_drift();
  RoundSyncState::instance().clear_counters();
  ScoreLatchState::instance().clear();
  auto& statics = detection_statics();
  statics.score_demote_count.store(0);
  statics.score_demote_frame.store(kNoRound);
  statics.mode_title_ms.store(0);
  auto& marks = ScoreMarks::instance();
  marks.pending_observation.store(0);
  marks.committed_score_packed.store(0);
  marks.committed_high_score.store(0);
  marks.last_read_packed.store(0);
  marks.last_read_ms.store(0);
  // Reset to kNoRound because 0 is a real counter value and would look like a read made before the
  // first round.
  marks.last_read_round_count.store(kNoRound);
  marks.round_read_repeated_max.store(0);
  marks.round_read_single_max.store(0);
}

// Reads and zeroes each count in one step, so an offer that arrives meanwhile is kept for the next
// call instead of being lost.
ScoreOfferCounts take_score_offer_counts() {
  auto& state = ScorePolicyState::instance();
  return ScoreOfferCounts{state.applied_count.exchange(0), state.rejected_count.exchange(0)};
}

}  // namespace orvek::detection
