#pragma once
// The slow ways a score that contradicts the committed one can still win.
// The step rule of score adoption (one round per offer, no side going down)
// would refuse the true score for ever once the committed score has fallen
// behind or was committed from a misread; these rules let a contradicting
// pair win after enough distinct frames or enough time:
//  - catch-up: 2 to 4 rounds ahead, 3 frames and 60 s, or 6 frames;
//  - time-based adoption: 5 to 13 rounds ahead and plausible, 3 frames and
//    75 s, or 6 frames;
//  - cross-lock: a pair that crosses the committed one (one side up, one
//    down), 4 frames and 90 s.
//
// Called by score adoption on the watch thread while it holds the
// MatchContext write lock; each candidate lock is taken after it and only for
// the candidate's own update. A rule that adopts commits the pair into the
// record it is handed and latches it.

#include <atomic>
#include <cstdint>
#include <optional>

#include "core/guarded.h"
#include "detection/match_context.h"
#include "detection/record_helpers.h"

namespace orvek::detection {

/// One rule's candidate: the pair read consistently on distinct frames.
class ScoreCandidate {
 public:
  struct Run {
    ScorePair pair;
    std::uint64_t first_seen_ms = 0;  // process clock; when this run began
  };

  /// Counts a read on match frame `frame`. Absent when the read is not
  /// counted (same frame as the last counted one, or a damaged lock);
  /// otherwise the streak and the run's age in whole seconds.
  struct Counted {
    std::uint32_t streak = 0;
    std::uint64_t age_s = 0;
  };
  [[nodiscard]] std::optional<Counted> count(ScorePair read, std::uint32_t frame);

  /// No candidate, streak 0, no last frame.
  void clear();
  /// No candidate and streak 0; the last counted frame stays, so a repeat on
  /// that frame still does not count.
  void drop_run();

  /// The current run, when there is one (a damaged lock reads as none).
  [[nodiscard]] std::optional<Run> run() const { return run_.read(); }
  [[nodiscard]] std::uint32_t streak() const { return streak_.load(); }
  [[nodiscard]] std::uint32_t last_frame() const { return last_frame_.load(); }

  void poison_for_test() { run_.poison_for_test(); }

 private:
  core::Guarded<std::optional<Run>> run_;
  std::atomic<std::uint32_t> streak_{0};
  std::atomic<std::uint32_t> last_frame_{kNoRound};
};

/// The candidates of the three rules and the misread-correction record.
class ScoreRecoveryState {
 public:
  static ScoreRecoveryState& instance();

  ScoreCandidate catch_up;
  ScoreCandidate by_time;
  ScoreCandidate cross_lock;

  /// Misread correction: a lower pair read again and again. Not tied to
  /// frames: every offer counts.
  core::Guarded<std::optional<ScorePair>> correction_pair;
  std::atomic<std::uint32_t> correction_streak{0};

  /// Rounds of the last jump a recovery rule accepted; widens how far a
  /// later misread correction may go back. 0 after a reset.
  std::atomic<std::uint32_t> recovery_jump{0};

  void clear_correction();
  void clear();
  void reset_for_test() { clear(); }

 private:
  ScoreRecoveryState() = default;
};

/// Offers that confirm a lower pair before the committed value counts as a misread.
inline constexpr std::uint32_t kCorrectionStreak = 12;

/// Catch-up after a lag. True when it committed (L, R).
bool catch_up_score_age(MatchContext& context, std::uint32_t left, std::uint32_t right, std::uint32_t committed_left,
                        std::uint32_t committed_right);

/// Time-based adoption. True when it committed (L, R).
bool accept_score_by_time(MatchContext& context, std::uint32_t left, std::uint32_t right,
                          std::uint32_t committed_left, std::uint32_t committed_right);

/// Cross-lock. True when it committed (L, R).
bool wedge_score_candidate(MatchContext& context, std::uint32_t left, std::uint32_t right,
                           std::uint32_t committed_left, std::uint32_t committed_right);

/// Feeds a lower read to the misread correction; the streak after it (0 when
/// the record's lock is damaged).
std::uint32_t feed_score_correction(std::uint32_t left, std::uint32_t right);

/// Empties the cross-lock candidate (after every successful offer).
void clear_score_candidate();

}  // namespace orvek::detection
