#pragma once
// The latches the score reader and score adoption share: the committed score
// as the reader sees it (packed, and its larger side, which decides whether
// the pixel digits may be used), the time of the last commit, the last
// confirmed read and the read that was never offered to the score decision.
//
// The packed values themselves live in ScoreMarks (match_context.h); this
// module owns the operations that write them and the two latches no other
// record holds. Watch thread; everything but the commit time is atomic.

#include <atomic>
#include <cstdint>
#include <optional>

#include "core/guarded.h"
#include "detection/record_helpers.h"

namespace orvek::detection {

/// Called whenever a score is committed: the packed pair, its time and its
/// larger side; a larger side of at most 3 re-arms the reader's pixel-skip log.
void latch_committed_score(std::uint32_t left, std::uint32_t right);

/// Called by the score reader for every stability-confirmed pair: the pair,
/// when it was read and ROUND_COUNT at that moment.
void store_pixel_score(std::uint32_t left, std::uint32_t right);

/// Called by the score reader when a confirmed pair differs from the last one
/// it logged. The previously observed pair is handed back (and logged) when it
/// was never offered to the score decision and is not the committed score.
std::optional<PackedPair> track_score_read_change(std::uint32_t left, std::uint32_t right);

/// The reader's side of the pixel-skip log latch: sets it and answers whether
/// it was already set.
[[nodiscard]] bool exchange_pixel_skip_logged();

/// The process-wide latches of this module.
class ScoreLatchState {
 public:
  static ScoreLatchState& instance();

  /// Program-clock time of the last commit; absent before the first one.
  core::Guarded<std::optional<std::int64_t>> committed_at;
  /// PIXEL_SKIP_LOGGED: the reader logged that the pixel path is skipped.
  std::atomic<bool> pixel_skip_logged{false};

  /// Both latches back to their start values (the score latches' clear).
  void clear();
  void reset_for_test() { clear(); }

 private:
  ScoreLatchState() = default;
};

}  // namespace orvek::detection
