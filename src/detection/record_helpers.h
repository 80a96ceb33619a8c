#pragma once
// Small time, text and score helpers of the detection rules. The clocks
// themselves are core::monotonic_ms() (never 0, so 0 can mean "unset") and
// core::wall_clock_ms(); these helpers only turn stamps into ages and values
// into log text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::detection {

/// A round number or count that is not set.
inline constexpr std::uint32_t kNoRound = 0xFFFF'FFFFu;

/// `now - then` in ms, 0 when `then` lies ahead.
[[nodiscard]] constexpr std::uint64_t elapsed_between(std::uint64_t now, std::uint64_t then) noexcept {
  return now > then ? now - then : 0;
}

/// Age of a process-clock stamp: absent when the stamp is 0 (unset), else
/// monotonic now minus the stamp (0 when the stamp lies ahead).
[[nodiscard]] std::optional<std::uint64_t> age_since_ms(std::uint64_t stamp_ms);

/// The largest age among process-clock instants (the age of the oldest);
/// absent for an empty list.
[[nodiscard]] std::optional<std::uint64_t> latest_instant_ms(std::span<const std::uint64_t> instants_ms);

/// Decimal text; 0 gives "?" (a round or count that is not known).
[[nodiscard]] std::string int_to_text(std::uint32_t value);

/// "<metin yok>" when absent, "-" when empty, else the text in single quotes.
/// Recognised text must be cleaned by the caller before it gets here.
[[nodiscard]] std::string describe_text_or_none(std::optional<std::string_view> text);

/// "<yok/elendi>": the spectator strip gave nothing.
[[nodiscard]] std::string_view text_none_eliminated() noexcept;

/// A present non-empty text unchanged, a present empty one "-", an absent one "?".
[[nodiscard]] std::string text_or_placeholder(std::optional<std::string_view> text);

/// The first 80 bytes (cut back to a whole character) in their log-safe form.
[[nodiscard]] std::string match_text_prefix(std::string_view text);

/// The first 80 characters in their log-safe form, for OCR log lines.
[[nodiscard]] std::string ocr_excerpt(std::string_view text);

/// The route and other short lists of recent texts keep at most this many.
inline constexpr std::size_t kRecentTextCap = 12;

/// Appends `text` unless it equals the last entry; drops the oldest entries
/// beyond kRecentTextCap.
void push_recent_text(std::vector<std::string>& list, std::string text);

/// A score pair packed for lock-free hand-over: min(a, 255) * 256 +
/// min(b, 255) + 1, so that 0 means "no score".
[[nodiscard]] constexpr std::uint32_t pack_score(std::uint32_t a, std::uint32_t b) noexcept {
  const std::uint32_t left = a < 255 ? a : 255;
  const std::uint32_t right = b < 255 ? b : 255;
  return left * 256 + right + 1;
}

struct PackedPair {
  std::uint32_t left = 0;
  std::uint32_t right = 0;
  friend bool operator==(const PackedPair&, const PackedPair&) = default;
};

/// The pair inside a packed value; absent for 0.
[[nodiscard]] constexpr std::optional<PackedPair> unpack_score(std::uint32_t packed) noexcept {
  if (packed == 0) return std::nullopt;
  const std::uint32_t value = packed - 1;
  return PackedPair{value / 256, value % 256};
}

}  // namespace orvek::detection
