/*
 * Keeps the round counter level with the round numbers read on banners and with the totals of
 * committed scores. A banner number N is added to a timed vote list, and the counter moves to N -
 * 1 once N leads its strongest rival by enough votes. With the recovery switch on, the same votes
 * can then let a fresh pixel score replace a committed score that fell behind. Score totals take a
 * separate path, which needs a total to repeat before the counter follows it. The votes and streak
 * counts live in process-wide singletons, while the committed score is changed only under the
 * MatchContext write lock.
 */
#include "detection/round_sync.h"

#include <algorithm>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/log.h"
#include "detection/detection_utils.h"
#include "detection/game_state.h"
#include "detection/mode_table.h"
#include "detection/score_latches.h"
#include "detection/score_links.h"
#include "detection/score_policy.h"
#include "detection/score_recovery.h"
#include "services/switches.h"

namespace orvek::detection {
namespace {

constexpr std::uint64_t kVoteWindowMs = 20'000;
constexpr std::size_t kMaxVotes = 16;
// Forward steps count distinct frames and backward steps count calls, so the two limits are not in
// the same unit.
constexpr std::uint32_t kForwardFrames = 2;
constexpr std::uint32_t kBackwardCalls = 2;
// Here this is only the denominator in a log line; nothing in this file compares against it.
constexpr std::uint32_t kDriftConfirmations = 3;
constexpr std::uint64_t kPixelFreshMs = 30'000;

std::uint64_t now_ms() { return static_cast<std::uint64_t>(core::monotonic_ms()); }

std::atomic<std::uint32_t>& round_count() { return detection_statics().round_count; }

/// Appends a banner read to the vote list and hands back the numbers in it.
std::vector<std::uint32_t> cast_vote(std::uint32_t round) {
  auto& votes = RoundSyncState::instance().votes;
  // With a damaged list the read stands alone as one vote without a rival, which still passes a
  // margin of 1 but never a margin of 2.
  if (votes.is_damaged()) return {round};
  const std::uint64_t now = now_ms();
  std::vector<std::uint32_t> numbers;
  votes.write([&](std::vector<RoundVote>& list) {
    // Expiry runs before the new vote is added, so the result always holds at least the current
    // number.
    std::erase_if(list, [now](const RoundVote& v) { return elapsed_between(now, v.at_ms) > kVoteWindowMs; });
    list.push_back({now, round});
    // Votes are appended in time order, so cutting from the front drops the oldest ones.
    if (list.size() > kMaxVotes) list.erase(list.begin(), list.end() - kMaxVotes);
    for (const auto& vote : list) numbers.push_back(vote.round);
  });
  return numbers;
}

struct Tally {
  std::uint32_t votes = 0;
  std::optional<std::uint32_t> rival;  // the most frequent other number; the first found wins a tie
  std::uint32_t rival_votes = 0;
};

// Counts the votes for `round` and finds its strongest competitor. For 5, 6, 5, 7, 6 and round 5
// the result is 2 votes, rival 6 with 2 votes.
Tally tally(const std::vector<std::uint32_t>& numbers, std::uint32_t round) {
  Tally result;
  result.votes = static_cast<std::uint32_t>(std::count(numbers.begin(), numbers.end(), round));
  for (auto it = numbers.begin(); it != numbers.end(); ++it) {
    // A number already met earlier in the list is skipped, so its first occurrence does the
    // counting and the count may start at `it`.
    if (*it == round || std::find(numbers.begin(), it, *it) != it) continue;
    const auto count = static_cast<std::uint32_t>(std::count(it, numbers.end(), *it));
    if (count > result.rival_votes) {
      result.rival = *it;
      result.rival_votes = count;
    }
  }
  return result;
}

void note_repeat(std::uint32_t round) {
  auto& state = RoundSyncState::instance();
  auto& marks = ScoreMarks::instance();
  std::uint32_t repeat = 1;
  // The cleared value 0 never matches a read, because sync_round_number lets only 1 and above
  // through.
  if (state.last_round_read.load() == round) {
    const std::uint32_t previous = state.round_read_repeat.load();
    // The count stays at kNoRound once it gets there instead of being incremented past it.
    repeat = previous == kNoRound ? kNoRound : previous + 1;
  }
  state.round_read_repeat.store(repeat);
  state.last_round_read.store(round);
  // The repeated maximum needs two equal reads in a row, the single maximum just one. From cleared
  // marks, the reads 4, 4, 7 leave 4 as repeated and 7 as single.
  if (repeat >= 2 && round > marks.round_read_repeated_max.load()) marks.round_read_repeated_max.store(round);
  if (round > marks.round_read_single_max.load()) marks.round_read_single_max.store(round);
}

/// The banner number and a fresh pixel score agree on a round total the
/// committed score has not reached: they overrule it.
void adopt_from_banner_and_pixels(std::uint32_t round, const Tally& votes, std::size_t vote_total) {
  const std::uint32_t counter = round_count().load();
  // The counter must already stand at N - 1, so a jump that was deferred for lack of votes ends
  // here too.
  if (round < 1 || counter != round - 1) return;
  // Needs two votes and, unless the list is unanimous, strictly more than the rival: 3 against 2
  // passes, 2 against 2 does not.
  if (votes.votes < 2 || (votes.votes != vote_total && votes.rival_votes >= votes.votes)) return;

  const auto& marks = ScoreMarks::instance();
  const auto pixel = unpack_score(marks.last_read_packed.load());
  const std::uint64_t pixel_at = marks.last_read_ms.load();
  const std::uint64_t now = now_ms();
  if (!pixel || pixel_at == 0 || elapsed_between(now, pixel_at) > kPixelFreshMs) return;
  // Ties the two witnesses together: banner round 8 needs a counter of 7 and a pixel score such as
  // 4-3.
  if (pixel->left + pixel->right != counter) return;

  // Named members rather than a structured binding: the write below captures
  // `committed`, and clang 14 cannot capture a binding.
  const auto snapshot = match_context().inspect(
      [](const MatchContext& c) { return std::make_pair(c.committed_score, c.mode); });
  const auto& committed = snapshot.first;
  const auto& mode = snapshot.second;
  if (!committed) return;
  const ScorePair seen{pixel->left, pixel->right};
  // Neither side may lose a round, so a committed 5-2 is not replaced by 4-3 although the totals
  // agree.
  if (seen.left < committed->left || seen.right < committed->right || seen == *committed) return;
  const std::uint32_t limit = mode_score_limit(mode);
  if (seen.left > limit || seen.right > limit || !score_pair_fits_mode(seen.left, seen.right, mode)) return;

  bool written = false;
  std::optional<ProvisionalScore> dropped;
  write_match_context([&](MatchContext& context) {
    // The snapshot was taken under an earlier lock. If the committed score has changed since, the
    // checks above no longer apply to it and nothing is written.
    if (context.committed_score != committed) return;
    context.committed_score = seen;
    latch_committed_score(seen.left, seen.right);
    // A provisional score was a guess on top of the score now replaced, so it goes in the same
    // write.
    dropped = std::exchange(context.provisional_score, std::nullopt);
    written = true;
  });
  if (!written) return;
  if (dropped) {
    auto& statics = detection_statics();
    // The demotion streak belonged to the dropped provisional score and must not carry over to a
    // later one.
    statics.score_demote_count.store(0);
    statics.score_demote_frame.store(kNoRound);
    log::info("score-derived", "geçici {}-{} TUR N↔★ mutabakatıyla {}-{} oldu — işaret düştü (M1-2)",
              dropped->derived_left, dropped->derived_right, seen.left, seen.right);
  }
  // Cannot wrap, since neither side of `seen` is below the committed one. Committed 3-2 and seen
  // 4-3 give 2.
  const std::uint32_t behind = (seen.left + seen.right) - (committed->left + committed->right);
  auto& jump = ScoreRecoveryState::instance().recovery_jump;
  jump.store(std::max(jump.load(), behind));
  log::warn("score-tur",
            "★ {}-{} BENİMSENDİ — 'TUR {}' {} oy + sayaç {} ↔ ★ toplamı {} (yaş {:.1f} sn); committed {}-{} {} round "
            "gerideydi (DK3/M1-2)",
            seen.left, seen.right, round, votes.votes, counter, seen.left + seen.right,
            static_cast<double>(elapsed_between(now, pixel_at)) / 1000.0, committed->left, committed->right, behind);
  // The counter already equals this total. The call is needed for its other effects: the
  // previous-score snapshot and the dropping of drift, catch-up, correction and candidate
  // evidence.
  set_round_counter(seen.left, seen.right);
}

}  // namespace

RoundSyncState& RoundSyncState::instance() {
  static RoundSyncState state;
  return state;
}

// Leaves the vote list and the maxima in ScoreMarks as they are; clear() also empties the votes.
void RoundSyncState::clear_counters() {
  last_round_read.store(0);
  round_read_repeat.store(0);
  forward_target.store(kNoRound);
  forward_frame.store(kNoRound);
  forward_count.store(0);
  backward_target.store(kNoRound);
  backward_count.store(0);
}

void RoundSyncState::clear() {
  clear_counters();
  votes.assign({});
}

RoundDriftMarks& RoundDriftMarks::instance() {
  static RoundDriftMarks marks;
  return marks;
}

void RoundDriftMarks::clear() {
  confirmations.store(0);
  // Zero would be a real score at the start of a match, so -1 marks the absence of a read.
  last_left.store(-1);
  last_right.store(-1);
  first_seen_ms.store(0);
  start_sum.store(0);
}

void set_round_counter(std::uint32_t left, std::uint32_t right) {
  round_count().store(left + right);
  snapshot_prev_score();
  RoundDriftMarks::instance().clear();
  auto& sync = RoundSyncState::instance();
  // The targets are kept, but with a count of zero a returning total still has to be seen twice
  // before it moves the counter.
  sync.forward_count.store(0);
  sync.backward_count.store(0);
  auto& recovery = ScoreRecoveryState::instance();
  recovery.catch_up.clear();
  recovery.clear_correction();
  clear_score_candidate();
}

// Handles both directions despite its name. With the counter at 5, a total of 6 on frames 40 and
// 41 moves it to 6; two calls on frame 40 count once.
void backward_sync_round(std::uint32_t left, std::uint32_t right) {
  const std::uint32_t sum = left + right;
  if (sum > kMaxSyncRound) return;
  auto& sync = RoundSyncState::instance();
  const std::uint32_t counter = round_count().load();
  if (sum == counter) {
    sync.backward_count.store(0);
    return;
  }
  if (sum > counter) {
    const std::uint32_t frame = detection_statics().match_frame_count.load();
    // A different total restarts the streak at one, so two unlike totals never add up to a
    // confirmation.
    if (sync.forward_target.load() != sum) {
      sync.forward_target.store(sum);
      sync.forward_frame.store(frame);
      sync.forward_count.store(1);
    } else if (sync.forward_frame.load() != frame) {
      sync.forward_frame.store(frame);
      sync.forward_count.fetch_add(1);
    }
    const std::uint32_t count = sync.forward_count.load();
    if (count >= kForwardFrames) {
      log::info("round-sync", "score-derived count {} > internal {} (stable {} frames) → resyncing forward", sum,
                counter, count);
      round_count().store(sum);
      sync.forward_count.store(0);
      sync.backward_count.store(0);
    } else {
      log::info("round-sync", "forward {}→{} pending stability {}/{} (frame {})", counter, sum, count,
                kForwardFrames, frame);
    }
    return;
  }
  // The counter is ahead: every call counts, frames are not compared.
  if (sync.backward_target.load() != sum) {
    sync.backward_target.store(sum);
    sync.backward_count.store(1);
    return;
  }
  // fetch_add returns the old value, hence the + 1: the second call with the same total gives 2
  // and passes the check.
  const std::uint32_t count = sync.backward_count.fetch_add(1) + 1;
  if (count < kBackwardCalls) return;
  log::warn("round-sync", "backward sync: stable score total {} for {} frames < internal {} → pulling back", sum, count,
            counter);
  round_count().store(sum);
  sync.backward_count.store(0);
  // The side is reconciled only after a pull-back to a nonzero total; the forward path does not do
  // it.
  if (sum != 0) reconcile_side_for_round(sum);
}

void sync_round_number(std::uint32_t round) {
  // Rejecting 0 also keeps `round - 1` below from wrapping.
  if (round < 1 || round > kMaxSyncRound) return;
  note_repeat(round);
  const std::vector<std::uint32_t> numbers = cast_vote(round);
  const Tally votes = tally(numbers, round);
  const bool recovery_on = services::sw::score_recovery_m1();

  const std::uint32_t expected = round - 1;
  const std::uint32_t counter = round_count().load();
  if (counter != expected) {
    // A step back, or forward by more than two, needs a lead of 2 votes; a smaller step forward
    // needs 1. With the counter at 4, banner 6 expects 5 and one unopposed vote is enough, while
    // banner 9 expects 8 and needs two.
    const std::uint32_t margin = (counter > expected || expected > counter + 2) ? 2 : 1;
    if (votes.votes < margin + votes.rival_votes) {
      log::warn("ocr-round",
                "jump {}→{} deferred (ocr={} oy={}, rakip ocr={} oy={}, gereken fark {}) — faz-yerel oy defteri",
                counter, expected, round, votes.votes, votes.rival ? fmt::to_string(*votes.rival) : "-",
                votes.rival_votes, margin);
    } else {
      log::info("ocr-round", "sync: ocr={} expected_count={} current_count={} → resyncing", round, expected, counter);
      round_count().store(expected);
      if (recovery_on) {
        // Drift confirmations were gathered against the old counter value, so they are void once
        // it moves.
        auto& drift = RoundDriftMarks::instance();
        const std::uint32_t confirmations = drift.confirmations.load();
        drift.clear();
        if (confirmations != 0) {
          log::info("round-sync", "TUR N hizalaması bayat drift onayını SIFIRLADI {}/{} (sayaç {}→{}) (DT5)",
                    confirmations, kDriftConfirmations, counter, expected);
        }
      }
    }
  }
  // Runs after the counter was aligned, because the adoption requires it to stand at N - 1.
  if (recovery_on) adopt_from_banner_and_pixels(round, votes, numbers.size());
}

// Works on the record passed in and takes no MatchContext lock itself. A missing committed score
// counts as 0-0, and the round counter is not touched. From 3-2 a win gives 4-2 and a loss 3-3.
void derive_score_from_round(MatchContext& context, bool won, bool provisional) {
  const ScorePair prior = context.committed_score.value_or(ScorePair{});
  const ScorePair derived = won ? ScorePair{prior.left + 1, prior.right} : ScorePair{prior.left, prior.right + 1};
  context.committed_score = derived;
  latch_committed_score(derived.left, derived.right);
  if (!provisional) {
    log::info("score-derived", "OCR didn't advance — set {}-{} from banner outcome (won={})", derived.left,
              derived.right, won);
    return;
  }
  // Keeps the score before the guess beside the derived one, so that the guess can be undone.
  context.provisional_score =
      ProvisionalScore{derived.left, derived.right, prior.left, prior.right, now_ms()};
  auto& statics = detection_statics();
  statics.score_demote_count.store(0);
  statics.score_demote_frame.store(kNoRound);
  log::info("score-derived",
            "OCR didn't advance — set {}-{} from banner outcome (won={}) — GEÇİCİ (K15: STRONG tek-kare banner, OCR "
            "teyidi bekleniyor; {}-{} okunursa 2 karede geri alınır)",
            derived.left, derived.right, won, prior.left, prior.right);
}

// Only the votes go; the repeat count and the sync streaks stay, unlike in RoundSyncState::clear.
void clear_score_streak() { RoundSyncState::instance().votes.assign({}); }

}  // namespace orvek::detection
