#pragma once
// The score strip: the band at the top centre of the HUD with the left score,
// the round timer and the right score. `read_score_strip` recognises it and
// turns the text into a (left, right) pair; it is the fallback of the score
// pair reader whenever the pixel digits are not allowed or fail.
//
// Reading also keeps two records that others use: the last strip text with
// the round timer it showed (the round-timer estimate extrapolates from it)
// and the last strip score with its age (the detection rules). Recognition is
// the most expensive step of a tick, so under OCR pressure only the wide strip
// is tried, except for a minute after a score change.
//
// Watch thread. Each record has its own lock, held only for the copy.

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "capture/capture_frame.h"
#include "core/guarded.h"
#include "ocr/score_read_link.h"
#include "ocr/strip_parse.h"

namespace orvek::ocr {

struct StripVariant {
  std::string_view region;  // in the screen-region table
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  std::uint32_t upscale = 0;
};

/// Tried in this order: wide and tight form the first stage, medium is the
/// last resort.
// On the game's strip the scores sit right beside the timer's panel and the
// team portraits start about 0.1 of the width further out: a crop that takes
// in portraits or the health bars under them reads them as digits and
// letters around the counters (on the labelled screenshots "8 (188 6 8, fs"
// for "8 1:35 6"), so every variant keeps to the counters' band.
inline constexpr std::array<StripVariant, 3> STRIP_VARIANTS{{
    {"score_strip_wide", 0.40, 0.025, 0.20, 0.05, 5},
    {"score_strip_tight", 0.41, 0.025, 0.18, 0.05, 6},
    {"score_strip_medium", 0.39, 0.02, 0.22, 0.06, 6},
}};
/// A variant is binarised at this threshold only when its plain read gave no text.
inline constexpr std::uint8_t kStripBinarizeThreshold = 165;

/// The score pair on the strip, or nothing. The committed score comes from
/// `link`, and a mode title where the counters stand is handed to it.
[[nodiscard]] std::optional<ScorePair> read_score_strip(const capture::CaptureFrame& frame, ScoreReadLink& link);

/// Stores an accepted strip text and, when it holds a round timer, its value.
void record_strip_timer(std::string_view text);
/// Stores an accepted strip text and leaves the timer as it was.
void record_strip_text(std::string_view text);

struct LastStripScore {
  std::uint32_t left = 0;
  std::uint32_t right = 0;
  std::uint64_t age_ms = 0;
  friend bool operator==(const LastStripScore&, const LastStripScore&) = default;
};
void store_last_strip_score(std::uint32_t left, std::uint32_t right);
/// The last pair the normal strip parse gave and how old it is; nothing
/// before the first one.
[[nodiscard]] std::optional<LastStripScore> last_strip_score();

/// True when the trimmed text is only a timer ("1:32") or one or two digits,
/// with at most two stray characters either side; counted per variant.
[[nodiscard]] bool text_has_timer_shape(std::size_t variant, std::string_view text);
/// True when at most two characters remain from `position` and none is a digit.
[[nodiscard]] bool tail_has_no_digit(std::u32string_view chars, std::size_t position);

/// The strip text and the timer it showed, as last recorded.
struct StripTimerRecord {
  std::string text;             // first 80 characters of the last accepted strip text
  std::uint64_t text_ms = 0;    // program clock; 0 = never
  std::uint64_t timer_ms = 0;   // when a strip text last had a parsable timer; 0 = never
  std::uint32_t timer_seconds = 0;
  std::uint64_t timer_readings = 0;
  /// Strip texts in a row that showed this same timer with no other figure
  /// (`strip_shows_clock_alone`); a text with a figure beside the clock ends
  /// the row, one without any figure leaves it.
  std::uint32_t clock_alone_reads = 0;
  /// The last text's crops of one frame read two clocks: the clock on screen
  /// is not known, and a read of the timer's own region is no surer.
  bool clock_disputed = false;
};

/// The process-wide records of the strip reader.
class ScoreStripState {
 public:
  static ScoreStripState& instance();

  core::Guarded<StripTimerRecord> strip_timer;  // STRIP_TIMER

  struct StoredScore {
    std::uint32_t left = 0;
    std::uint32_t right = 0;
    std::int64_t stored_ms = 0;
  };
  core::Guarded<std::optional<StoredScore>> last_score;  // LAST_STRIP_SCORE

  // Calibration dump throttle.
  std::atomic<std::int64_t> last_dump_ms{0};
  std::atomic<std::uint32_t> dump_slot{0};

  void reset_for_test();

 private:
  ScoreStripState() = default;
};

}  // namespace orvek::ocr
