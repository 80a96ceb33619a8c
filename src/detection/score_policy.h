#pragma once
// The one door through which a score read on the HUD becomes the committed
// score of MatchContext. The reads are noisy (misread digits, a covered
// strip, a read a round late), so every offered pair is committed at once,
// handed to a slower recovery rule, used to undo a provisional banner-derived
// score, or rejected with its reason in the log. A commit credits the round
// result to the ledger and keeps the round counter in step.
//
// One path commits outside this door on purpose: the detection step's
// retroactive round end commits the drifting pair after three identical
// reads on distinct scored ticks (every third tick, so spread over 6 s or more),
// whether the score reader had confirmed that pair or not. The agreement of
// three spaced reads stands in for the reader's confirmation there.
//
// Watch thread. The MatchContext write lock is held from the decision to the
// commit; the rules that move the round counter run after it is released,
// because they take it again. Side records (commit time, candidates,
// correction) are taken under the write lock and released before it.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

#include "capture/capture_frame.h"
#include "detection/match_context.h"
#include "ocr/score_pair_reader.h"

namespace orvek::detection {

enum class ScoreSource : std::uint8_t {
  Ocr,     // a read offered by the detection step ("SCORE-OCR")
  Backup,  // the backup re-read at a round end ("SCORE-CHANGE")
};

/// Verdicts of apply_score_change.
inline constexpr std::uint8_t kScoreCommitted = 0;
inline constexpr std::uint8_t kScoreRecovered = 1;  // by a recovery or correction rule
inline constexpr std::uint8_t kScoreRejected = 2;

/// Offers a read pair; the verdict says what became of it. A damaged
/// MatchContext lock rejects without a log line.
std::uint8_t apply_score_change(std::uint32_t left, std::uint32_t right, ScoreSource source);

/// Re-reads the score at a round end and offers it as a backup read. True
/// when it was committed directly and differs from the previous score: the
/// detection step takes that as a round-end signal.
bool reread_score_for_backup(const capture::CaptureFrame& frame);
/// The same with the pair already read (the score reader caches it per tick).
bool reread_score_for_backup(const ocr::ScorePairReading& reading);

/// While the match is confirmed: re-reads the score and offers it as an OCR
/// read; the verdict, or absent when nothing was read or no match is confirmed.
std::optional<std::uint8_t> reread_score_now(const capture::CaptureFrame& frame);
/// The same with the pair already read.
std::optional<std::uint8_t> reread_score_now(const ocr::ScorePairReading& reading);

/// previous_score := the committed score, or 0-0 when none is committed.
void snapshot_prev_score();

/// True when no score was committed yet or the last commit is at most 90 s
/// old; false when older or when its lock is damaged.
[[nodiscard]] bool get_committed_score_time();

struct ConfirmedScore {
  ScorePair pair;
  std::uint32_t streak = 0;
  friend bool operator==(const ConfirmedScore&, const ConfirmedScore&) = default;
};
/// The time-based adoption candidate and its streak, while there is one.
[[nodiscard]] std::optional<ConfirmedScore> get_last_confirmed_score();

struct ScorePairText {
  bool valid = false;  // exactly two numbers, both at most 30
  std::uint32_t sum = 0;
  friend bool operator==(const ScorePairText&, const ScorePairText&) = default;
};
/// The runs of digits in a committed-score text.
[[nodiscard]] ScorePairText parse_score_pair_text(std::string_view text);

/// Every score latch of adoption, recovery and round sync back to its start
/// (the full reset and the detection step).
void clear_score_latches();

struct ScoreOfferCounts {
  std::uint32_t applied = 0;
  std::uint32_t rejected = 0;
  friend bool operator==(const ScoreOfferCounts&, const ScoreOfferCounts&) = default;
};
/// The offers committed and rejected since the last take; zeroes them.
[[nodiscard]] ScoreOfferCounts take_score_offer_counts();

class ScorePolicyState {
 public:
  static ScorePolicyState& instance();

  /// Offers that differed from the committed score by more than 1 on a side.
  std::atomic<std::uint32_t> drift_count{0};
  /// The last logged drift as four 16-bit lanes (committed left, committed
  /// right, read left, read right); all ones = none.
  std::atomic<std::uint64_t> last_drift{~std::uint64_t{0}};
  std::atomic<std::uint32_t> applied_count{0};
  std::atomic<std::uint32_t> rejected_count{0};

  /// The drift note back to none (the score-latch clear). The offer counts
  /// are only zeroed by their take.
  void clear_drift();
  void reset_for_test();

 private:
  ScorePolicyState() = default;
};

}  // namespace orvek::detection
