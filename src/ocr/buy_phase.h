#pragma once
// The buy phase between rounds: the transition banner with the round number
// ("ROUND 5", in Turkish "TUR 5") and the prompts and menu lines that only
// show while buying. The text tests here are shared by the banner, match-end
// and loading-screen readers and by the detection rules.

#include <cstdint>
#include <optional>
#include <string_view>

#include "capture/capture_frame.h"

namespace orvek::ocr {

/// Rounds a banner can name.
inline constexpr std::uint32_t kMinBannerRound = 1;
inline constexpr std::uint32_t kMaxBannerRound = 30;

struct BuyTextReading {
  bool buy_words = false;
  std::optional<std::uint32_t> round;  // 1 to 30
  friend bool operator==(const BuyTextReading&, const BuyTextReading&) = default;
};

/// Returned only when at least one field is set.
using BuyBannerReading = BuyTextReading;

/// Buy-phase words and the round number of a banner text. Pass the text as
/// the region recogniser returns it (trimmed, lower-cased).
[[nodiscard]] BuyTextReading detect_buy_phase_text(std::string_view text);

/// The round-transition banner of the frame, when it shows buy-phase words or
/// a round number.
[[nodiscard]] std::optional<BuyBannerReading> read_buy_banner(const capture::CaptureFrame& frame);

/// Buy-phase words, their garbled forms, or a buy-menu item line ("vandal
/// owned 2900").
[[nodiscard]] bool match_buy_phase_words(std::string_view text);

/// The round of a numbered banner that also carries buy-phase or side words.
[[nodiscard]] std::optional<std::uint32_t> numbered_banner_round(std::string_view text);

}  // namespace orvek::ocr
