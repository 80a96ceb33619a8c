#pragma once
// Keeps ROUND_COUNT (the rounds the detection step believes complete) in line
// with two independent witnesses: the round number of the buy-phase banner
// ("TUR N": N - 1 rounds are complete) and the committed score's total. The
// counter follows whichever has been stable long enough; when the banner
// number and a fresh pixel score agree, together they overrule a committed
// score that fell behind. Also derives the provisional score from a round
// banner, which score adoption later confirms or undoes.
//
// Watch thread. The vote list has its own lock, never held with the
// MatchContext lock; everything else is atomic.

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/guarded.h"
#include "detection/match_context.h"
#include "detection/record_helpers.h"

namespace orvek::detection {

/// Banner round numbers outside 1..kMaxSyncRound, and score totals above it, are ignored.
inline constexpr std::uint32_t kMaxSyncRound = 30;

struct RoundVote {
  std::uint64_t at_ms = 0;  // process clock
  std::uint32_t round = 0;
  friend bool operator==(const RoundVote&, const RoundVote&) = default;
};

class RoundSyncState {
 public:
  static RoundSyncState& instance();

  // The banner numbers. The largest repeated and single reads live in
  // ScoreMarks (round_read_repeated_max, round_read_single_max), where the
  // ledger reads them.
  std::atomic<std::uint32_t> last_round_read{0};
  std::atomic<std::uint32_t> round_read_repeat{0};
  /// Recent banner reads: at most 16, none older than 20 s.
  core::Guarded<std::vector<RoundVote>> votes;

  // Syncing the counter to the score total.
  std::atomic<std::uint32_t> forward_target{kNoRound};
  std::atomic<std::uint32_t> forward_frame{kNoRound};
  std::atomic<std::uint32_t> forward_count{0};
  std::atomic<std::uint32_t> backward_target{kNoRound};
  std::atomic<std::uint32_t> backward_count{0};

  /// The banner statistics and the sync counters (the score-latch clear).
  void clear_counters();
  void clear();
  void reset_for_test() { clear(); }

 private:
  RoundSyncState() = default;
};

/// The detection step's drift confirmation: a score total running ahead of
/// the counter is confirmed over three scored ticks before the missed round
/// is closed. Any rule that sets the counter from a score restarts it.
class RoundDriftMarks {
 public:
  static RoundDriftMarks& instance();

  std::atomic<std::uint32_t> confirmations{0};  // 0 to 3
  /// The last drifting read; -1, -1 when none.
  std::atomic<std::int32_t> last_left{-1};
  std::atomic<std::int32_t> last_right{-1};
  std::atomic<std::uint64_t> first_seen_ms{0};  // process clock, 0 unset
  std::atomic<std::uint32_t> start_sum{0};      // 0 unset

  void clear();
  void reset_for_test() { clear(); }

 private:
  RoundDriftMarks() = default;
};

/// ROUND_COUNT := left + right, with the previous score snapshotted, the
/// drift confirmation and the sync counts restarted and the catch-up,
/// correction and cross-lock evidence dropped.
void set_round_counter(std::uint32_t left, std::uint32_t right);

/// Moves ROUND_COUNT to a committed score's total once that total has held:
/// forward on two distinct frames, backward on two calls.
void backward_sync_round(std::uint32_t left, std::uint32_t right);

/// A round number read on the buy-phase banner (N: N - 1 rounds complete).
void sync_round_number(std::uint32_t round);

/// The round a banner decided while the strip had not advanced: one more
/// round for us (won) or them, committed into the record the caller holds
/// under its write lock. Provisional: score adoption confirms it from OCR or
/// undoes it.
void derive_score_from_round(MatchContext& context, bool won, bool provisional);

/// Empties the banner-number vote list.
void clear_score_streak();

}  // namespace orvek::detection
