#pragma once
// The end-of-round banner across the upper middle of the screen: ROUND WON or
// ROUND LOST in the client's language, often with a modifier (clutch,
// flawless, ace, thrifty) or a subline (enemy team eliminated, spike
// defused). The same area also shows buy-phase titles, spike and destroyed
// utility notices and post-match texts, which must not pass for a result.
//
// The decision is `classify_banner_text`, a function of the recognised text
// alone (its only effect is log lines), so every language's words can be
// checked without a frame; `classify_round_banner` reads the frame and
// applies the decision's effects.
//
// Watch thread only; the flags are atomics because the detection step reads
// and takes them at other stages of the same tick.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

#include "capture/capture_frame.h"
#include "screens/banner_record_link.h"

namespace orvek::screens {

/// How the round ended, as the banner's subline says.
enum class RoundEndKind : std::uint8_t {
  none = 0,  // or contradictory sublines
  elimination = 1,
  spike_defused = 2,
  spike_detonated = 3,
};

struct BannerReading {
  /// "clutch", "flawless", "ace", "thrifty", "won" or "lost".
  std::string_view label;
  /// The player's team won the round.
  bool won = false;
  /// Only a modifier was read: the caller checks the winner from the score.
  bool ambiguous = false;
  /// A loss inferred from negative evidence; never strong.
  bool weak = false;
  RoundEndKind end_kind = RoundEndKind::none;
  friend bool operator==(const BannerReading&, const BannerReading&) = default;
};

/// A side the banner implies for the player.
struct BannerSideHint {
  std::string_view side;  // "attacking" or "defending"
  /// The banner held no spike-carrier notice (the hint comes from the round
  /// result alone).
  bool notice_absent = false;
  friend bool operator==(const BannerSideHint&, const BannerSideHint&) = default;
};

/// What one banner text says.
struct BannerClassification {
  std::optional<BannerReading> reading;
  /// The text may still grow into a round banner: keep the banner window open.
  bool hold_slot = false;
  /// Good enough for a single-frame confirmation.
  bool strong = false;
  /// A post-match progression word: the match-end latch.
  bool progression = false;
  /// Not game text, or too long to be a banner; no other effect applies.
  bool rejected = false;
  /// A destroyed-utility notice; it carries no side hint.
  bool ability_notice = false;
  /// The first map name the text holds.
  std::optional<std::string_view> map;
  bool spike_planted = false;
  std::optional<BannerSideHint> side_hint;
  friend bool operator==(const BannerClassification&, const BannerClassification&) = default;
};

/// Classifies a banner text as the region recogniser returns it (trimmed,
/// lower-cased).
[[nodiscard]] BannerClassification classify_banner_text(std::string_view raw);

/// The buy-phase titles a banner text announces.
struct BannerTitleMarks {
  bool match_point = false;
  bool half_time = false;
  friend bool operator==(const BannerTitleMarks&, const BannerTitleMarks&) = default;
};

/// Match-point and half-end titles; only game text that holds buy-phase
/// words (`buy_phase_words`) can be one.
[[nodiscard]] BannerTitleMarks banner_title_marks(std::string_view raw, bool buy_phase_words);

/// Reads the banner area once and classifies it; nothing when the area holds
/// no round result. Also feeds the lobby sightings, hands the buy-phase,
/// match-point and half-end titles, the map, the spike plant and the side
/// hint to `link` as it finds them, and sets the flags below.
[[nodiscard]] std::optional<BannerReading> classify_round_banner(const capture::CaptureFrame& frame,
                                                                 BannerRecordLink& link);
/// The same with the area's text read already (nothing read: no text).
[[nodiscard]] std::optional<BannerReading> classify_round_banner(const std::optional<std::string>& raw,
                                                                 BannerRecordLink& link);
/// The banner area's text, read as the classifier reads it.
[[nodiscard]] std::optional<std::string> read_round_banner_area(const capture::CaptureFrame& frame);

/// The process-wide banner flags.
class BannerFlags {
 public:
  static BannerFlags& instance();

  /// BANNER_HOLD_SLOT: the last call saw something that may still become a
  /// round banner.
  std::atomic<bool> hold_slot{false};
  /// BANNER_STRONG_HIT: the last call's reading allows a single-frame confirm.
  std::atomic<bool> strong_hit{false};
  /// BANNER_BUY_WORDS_SEEN: buy-phase words were read; the step takes it.
  std::atomic<bool> buy_words_seen{false};
  /// PROGRESSION_TEXT_SEEN: the post-match progression screen was read; the
  /// step takes it.
  std::atomic<bool> progression_text_seen{false};

  void reset_for_test();

 private:
  BannerFlags() = default;
};

}  // namespace orvek::screens
