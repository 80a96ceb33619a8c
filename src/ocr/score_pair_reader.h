#pragma once
// The round score at the top centre of the HUD, for the detection step and
// the rules' score re-reads. Two ways to read it: the pixel digits (no
// recognition engine; only while the committed score is at most 3 a side)
// and the score strip (recognition), used when the pixel path is not allowed
// or does not yield both digits.
//
// On top sit a per-tick cache (one detection step reads the score several
// times from the same frame but pays once) and a stability gate: a pair is
// confirmed only when exactly that pair has been read without interruption
// for at least 1200 ms.
//
// Watch thread. The cache and the stability candidate have a lock each and
// are never held together; the confirmation work runs after the candidate's
// lock is released.

#include <atomic>
#include <cstdint>
#include <optional>

#include "capture/capture_frame.h"
#include "core/guarded.h"
#include "ocr/score_read_link.h"
#include "ocr/strip_parse.h"

namespace orvek::ocr {

/// A pair is confirmed once it has been read without interruption this long.
inline constexpr std::int64_t kScoreStableMs = 1200;

/// The boxes of the two score numbers, as fractions of the frame width.
inline constexpr double kLeftDigitX = 0.405;
inline constexpr double kLeftDigitW = 0.078;
inline constexpr double kRightDigitX = 0.545;
inline constexpr double kRightDigitW = 0.098;

struct ScorePairReading {
  /// Present only when the stability gate confirmed it; then equal to `raw`.
  std::optional<ScorePair> confirmed;
  /// Present whenever this call obtained a pair.
  std::optional<ScorePair> raw;
  friend bool operator==(const ScorePairReading&, const ScorePairReading&) = default;
};

/// The committed score comes from `link`, which is handed every confirmed
/// pair (and the strip's mode titles) as the read finds them.
[[nodiscard]] ScorePairReading read_score_pair(const capture::CaptureFrame& frame, ScoreReadLink& link);

/// The detection step stores its tick number (never 0) at its start and
/// clears it when it returns; outside a step nothing is cached.
void set_score_cache_epoch(std::uint64_t tick);
void clear_score_cache_epoch();
[[nodiscard]] std::uint64_t score_cache_epoch();

/// Forgets the stability candidate, so the next pair waits its full 1200 ms
/// again (the full detection reset at watch start and stop).
void clear_score_stability_candidate();

/// The process-wide state of the score pair reader.
class ScorePairState {
 public:
  static ScorePairState& instance();

  std::atomic<std::uint64_t> cache_epoch{0};  // SCORE_CACHE_EPOCH

  struct CacheKey {
    std::uint64_t epoch = 0;
    const capture::CaptureFrame* frame = nullptr;
    bool pixel_path = false;
    friend bool operator==(const CacheKey&, const CacheKey&) = default;
  };
  struct CacheEntry {
    bool valid = false;
    CacheKey key;
    std::optional<ScorePair> outcome;
  };
  core::Guarded<CacheEntry> cache;  // SCORE_PAIR_CACHE

  struct Candidate {
    ScorePair pair;
    std::int64_t first_read_ms = 0;
  };
  core::Guarded<std::optional<Candidate>> stability;  // SCORE_STABILITY_CANDIDATE

  /// left << 8 | right of the last confirmed pair logged; all ones at start.
  std::atomic<std::uint32_t> last_confirmed_logged{0xFFFF'FFFFu};

  void reset_for_test();

 private:
  ScorePairState() = default;
};

}  // namespace orvek::ocr
