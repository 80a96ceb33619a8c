#pragma once
// Text of the score strip looks like "7 1:32 4": left score, round timer,
// right score, often with noise (stray letters, a lost digit, "1.32" or
// "1 : 32" for the timer, an "o" for a zero). The timer is the anchor that
// tells the two scores apart; without it a pair is taken only when the text
// has exactly the shape score, timer remains, score. A half reading takes a
// strip where only one side is legible, but only when that number is one
// more than the committed score of its side.
//
// Pure apart from log lines and the score statistics; watch thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace orvek::ocr {

/// (left, right) in the order the HUD shows them.
using ScorePair = std::pair<std::uint32_t, std::uint32_t>;

/// A byte range [start, end) of a text: a minute digit, optionally one
/// space, a separator (, . : ;), optionally one space, and exactly two ASCII
/// digits not followed by a third.
struct TimerSpan {
  std::size_t start = 0;
  std::size_t end = 0;
  /// Seconds and hundredths ("13.89"), not minutes and seconds.
  bool hundredths = false;
  friend bool operator==(const TimerSpan&, const TimerSpan&) = default;
};

/// Which minute digits a span may start with. A round never lasts two
/// minutes, so the score strip anchors on "0" and "1" only: a "2:32" there is
/// noise. The deathmatch modes print a match clock from 9:59 down in the same
/// place ("8:47", "5:12"), so the timer itself is read with any minute digit.
enum class TimerMinutes : std::uint8_t { round, any };

[[nodiscard]] std::optional<TimerSpan> find_timer_span(std::string_view text,
                                                       TimerMinutes minutes = TimerMinutes::round);

/// The timer's value in seconds (0 to 599), or nothing when the text holds no
/// timer, the minute digit is glued to a word or number, or the seconds are
/// above 59.
[[nodiscard]] std::optional<std::uint32_t> parse_timer_seconds(std::string_view text);

/// True when the text holds a round clock's minute, its separator and the
/// first figure of its seconds followed by a mark where the last figure
/// stands ("1:0”"): the figure was there and could not be read. A crop that
/// ends right after the first figure, or a space after it, says nothing.
[[nodiscard]] bool shows_clock_without_last_figure(std::string_view text);

/// The round clock a crop read with one figure glued after its seconds
/// ("1:057" of a "1:05" whose last figure a light beam crosses): the minute,
/// the separator, two figures of seconds up to 59 and a third figure, and no
/// fourth. The seconds the first two figures give, or nothing.
[[nodiscard]] std::optional<std::uint32_t> clock_with_figure_glued_after(std::string_view text);

/// True when the text holds a timer and no other figure: the counters' band
/// showed the clock alone ("8:47", "5:12 wa"), with no team score beside it
/// as every round mode prints one ("7 1:32 4", or "7 2:32 4" misread).
[[nodiscard]] bool strip_shows_clock_alone(std::string_view text);

/// The runs of digits, left to right; a lone "o" between non-letters counts
/// as a 0. Runs that overflow 32 bits are dropped.
[[nodiscard]] std::vector<std::uint32_t> extract_ints(std::string_view text);

inline constexpr std::string_view kReasonCleanCount =
    "temiz skor jetonu sayisi 2 degil (harf/simge bitisik ya da 0-ile-baslayan sayac parcasi)";
inline constexpr std::string_view kReasonDirtyOutside =
    "rakamli kirli jeton skorlarin DISINDA (sayac yuvasi yalniz ortada)";

/// The two clean score tokens (digits only, no leading 0, at most 30; or a
/// lone "o"), or the reason the text does not have the shape score, optional
/// timer remains, score.
[[nodiscard]] std::variant<ScorePair, std::string_view> check_strip_tokens(std::string_view text);

/// The score pair of a strip text, or nothing.
[[nodiscard]] std::optional<ScorePair> parse_score_strip(std::string_view text);

/// The score each side of a strip text shows beside the round timer, where
/// that side is a clean figure (digits only, or a lone "o") of at most 13; a
/// side without one is nothing. A text without a timer shows no side.
struct StripSides {
  std::optional<std::uint32_t> left;
  std::optional<std::uint32_t> right;
  friend bool operator==(const StripSides&, const StripSides&) = default;
};
[[nodiscard]] StripSides strip_side_figures(std::string_view text);

/// Whether the pair `parse_score_strip` gives for this text leaves doubt:
/// read beside its timer, a score figure with a mark run into its outer side,
/// the side the crop's edge lies on. A figure cut by that edge reads as part
/// of itself with a mark ("3}" of a 38), as does a whole one beside a panel's
/// bevel ("\3", "12°").
[[nodiscard]] bool strip_score_has_outer_mark(std::string_view text);

/// False when `pair` gives a side another figure than `seen` holds for it.
[[nodiscard]] bool agrees_with_sides(const ScorePair& pair, const StripSides& seen);

/// The side a half reading read, with its value; logs as "Left(5)".
struct HalfScoreRead {
  enum class Side : std::uint8_t { Left, Right };
  Side side = Side::Left;
  std::uint32_t value = 0;
};
[[nodiscard]] std::string half_read_text(const HalfScoreRead& read);

/// One side of a half reading: no numeric token, one value, or unreadable.
struct HalfSideBlank {};
struct HalfSideFailure {};
using HalfSideValue = std::variant<HalfSideBlank, std::uint32_t, HalfSideFailure>;
[[nodiscard]] HalfSideValue half_side_value(std::span<const std::string_view> tokens);

/// The half reading against the committed score latched for the reader
/// (packed as min(a,255)·256 + min(b,255) + 1; 0 for none). Tried only while
/// the half reading is switched on and the committed score's larger side is
/// at least 4.
[[nodiscard]] std::optional<ScorePair> read_half_score(std::string_view text, std::uint32_t committed_packed);

/// Index of the strip variant whose text is being parsed, for log labels only.
class StripVariantLabel {
 public:
  static StripVariantLabel& instance();
  std::atomic<std::int32_t> current{-1};
  void reset_for_test() { current = -1; }

 private:
  StripVariantLabel() = default;
};

/// "Wide@5", "Tight@6", "Medium@6", otherwise "-".
[[nodiscard]] std::string_view strip_variant_label(std::int32_t variant);
[[nodiscard]] std::string_view current_strip_variant_label();
void set_current_strip_variant(std::int32_t variant);

/// Lower-cased, with every white-space character turned into a plain space:
/// the form every parse here works on.
[[nodiscard]] std::string normalize_strip_text(std::string_view text);

}  // namespace orvek::ocr
