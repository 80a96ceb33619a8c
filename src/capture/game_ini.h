#pragma once
// The game's settings files as its own reader sees them: lines of key=value,
// section headers ignored. The display-mode check and the fix share this one
// line reader, so a file the check reads as exclusive is one the fix rewrites.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::capture {

/// The keys that carry the window mode, in the order the check looks them up.
inline constexpr std::array<std::string_view, 3> kWindowModeKeys = {"LastConfirmedFullscreenMode",
                                                                    "PreferredFullscreenMode", "FullscreenMode"};

struct IniLine {
  std::string_view key;    // trimmed text before the first "="
  std::string_view value;  // trimmed text after it
};

/// Lines split at "\n" with a "\r" just before it dropped; the empty piece
/// after a final "\n" is not a line.
[[nodiscard]] std::vector<std::string_view> ini_lines(std::string_view text);

/// The key and value of one line, or nothing for a line without "=".
[[nodiscard]] std::optional<IniLine> parse_ini_line(std::string_view line);

/// 0 to 255 in decimal with an optional leading "+"; nothing otherwise.
[[nodiscard]] std::optional<std::uint8_t> parse_u8(std::string_view text);

/// The value of the first line whose key equals `key` (case-sensitive), as a
/// byte; later lines with that key are not consulted.
[[nodiscard]] std::optional<std::uint8_t> ini_value_u8(std::string_view text, std::string_view key);

/// The trimmed value of the first LastKnownUser line; nothing when empty.
[[nodiscard]] std::optional<std::string> read_last_known_user(std::string_view text);

/// The window mode of one settings file: the values found under the three
/// keys, when there is at least one and all agree.
[[nodiscard]] std::optional<std::uint8_t> window_mode_value(std::string_view text);

/// The text with every window-mode line whose value reads as 0 replaced by
/// "<key>=1", every line ended with "\r\n"; nothing when no line was replaced.
[[nodiscard]] std::optional<std::string> rewrite_exclusive_lines(std::string_view text);

}  // namespace orvek::capture
