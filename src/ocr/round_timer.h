#pragma once
// The round timer ("1:39", counting down) in the middle of the score strip.
// Two sources: an estimate from the timer the strip reader last saw,
// extrapolated by the time passed since (free), and a recognition of the
// timer region (one recognition). The detection step asks the estimate
// first and reads the region only when the estimate is not running.
//
// Watch thread; the estimate and the snapshot hold the strip-timer lock only
// for the copy.

#include <cstdint>
#include <optional>
#include <string>

#include "capture/capture_frame.h"

namespace orvek::ocr {

/// Valid timer readings; other values count as no reading. A round lasts at
/// most 1:40, but the deathmatch modes count their match clock down from up
/// to 9:59 in the same place, and a reader that refuses "8:47" there leaves
/// those matches without any timer at a death.
inline constexpr std::uint32_t kMinTimerSeconds = 1;
inline constexpr std::uint32_t kMaxTimerSeconds = 599;

struct RoundTimerReading {
  bool found = false;
  std::uint32_t seconds = 0;  // meaningful only when found
  /// The region's recognised text, for the caller's log when nothing was
  /// found; absent when the recognition gave no text.
  std::optional<std::string> raw_text;
};

/// Recognises the "round_timer" region (plain, upscale 3). Three figures
/// and nothing else are read as a minute and its seconds with the colon lost.
[[nodiscard]] RoundTimerReading read_round_timer(const capture::CaptureFrame& frame);

struct RoundTimerEstimate {
  std::string strip_text;  // the last strip text (at most 80 characters); empty when its lock is damaged
  bool running = false;
  std::uint32_t seconds = 0;     // meaningful only when running
  std::uint64_t strip_text_age_ms = 0;  // 0 when no text was ever recorded
  /// The running timer is one that two strip texts in a row showed with no
  /// other figure: the counters' band of this screen holds the clock alone.
  bool clock_alone = false;
  /// The last strip text came from a frame whose crops read two clocks.
  bool clock_disputed = false;
};

/// The strip timer extrapolated to now; never from a timer older than 10 s,
/// and not at all when the caller knows the timer is not counting the round
/// down (`timer_not_live`).
[[nodiscard]] RoundTimerEstimate round_timer_estimate(bool timer_not_live);

struct StripTimerSnapshot {
  std::uint64_t timer_readings = 0;
  std::uint32_t timer_seconds = 0;
  std::uint64_t age_ms = 0;
  friend bool operator==(const StripTimerSnapshot&, const StripTimerSnapshot&) = default;
};

/// The raw strip timer reading and its age; nothing before the first one.
[[nodiscard]] std::optional<StripTimerSnapshot> round_timer_snapshot();

}  // namespace orvek::ocr
