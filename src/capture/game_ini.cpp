/*
 * Splits settings text into lines, reads key=value pairs from them and judges the window-mode
 * values. Look-ups and the rewrite both go through ini_lines and parse_ini_line, but a look-up
 * stops at the first line with its key while the rewrite visits every line. The line and key/value
 * results are views into the caller's text, which must outlive them; the user name and the
 * rewritten text are owned copies.
 */
#include "capture/game_ini.h"

#include <algorithm>

#include "capture/probe_text.h"

namespace orvek::capture {

std::vector<std::string_view> ini_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Only a "\r" that stands before a "\n" is dropped: "a\r\nb\r" gives "a" and "b\r".
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // Without this break, npos + 1 would wrap to 0, nothing would be removed and the loop would
    // never end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<IniLine> parse_ini_line(std::string_view line) {
  line = trim_ascii(line);
  const auto equals = line.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  // Only the first "=" splits, so "a=b=c" gives key "a" and value "b=c".
  return IniLine{trim_ascii(line.substr(0, equals)), trim_ascii(line.substr(equals + 1))};
}

std::optional<std::uint8_t> parse_u8(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Tested after the sign is removed, so a lone "+" is refused like empty text.
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Testing after each digit keeps value at 2559 or less, so a long run of digits cannot wrap:
    // "256" goes 2, 25, 256 and is refused.
    if (value > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

namespace {

std::optional<std::string_view> first_value(std::string_view text, std::string_view key) {
  for (const std::string_view line : ini_lines(text)) {
    const auto parsed = parse_ini_line(line);
    if (parsed && parsed->key == key) return parsed->value;
  }
  return std::nullopt;
}

bool is_window_mode_key(std::string_view key) {
  return std::find(kWindowModeKeys.begin(), kWindowModeKeys.end(), key) != kWindowModeKeys.end();
}

}  // namespace

std::optional<std::uint8_t> ini_value_u8(std::string_view text, std::string_view key) {
  const auto value = first_value(text, key);
  if (!value) return std::nullopt;
  // An unreadable first value ends the look-up with nothing, even if a later line with the key
  // would parse.
  return parse_u8(*value);
}

std::optional<std::string> read_last_known_user(std::string_view text) {
  const auto value = first_value(text, "LastKnownUser");
  if (!value || value->empty()) return std::nullopt;
  return std::string(*value);
}

std::optional<std::uint8_t> window_mode_value(std::string_view text) {
  std::optional<std::uint8_t> common;
  for (const std::string_view key : kWindowModeKeys) {
    const auto value = ini_value_u8(text, key);
    // A missing or unreadable key has no vote: 0, absent, 0 gives 0, while 0 and 1 give nothing.
    if (!value) continue;
    if (common && *common != *value) return std::nullopt;
    common = value;
  }
  return common;
}

std::optional<std::string> rewrite_exclusive_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 64);
  bool replaced = false;
  for (const std::string_view line : ini_lines(text)) {
    const auto parsed = parse_ini_line(line);
    // The number rule of the check decides, not the last character: "10" is
    // not exclusive, "00" is.
    if (parsed && is_window_mode_key(parsed->key) && parse_u8(parsed->value) == std::uint8_t{0}) {
      // The key is written trimmed, so spaces around it and the "=" are not kept.
      out.append(parsed->key).append("=1");
      replaced = true;
    } else {
      out.append(line);
    }
    out.append("\r\n");
  }
  if (!replaced) return std::nullopt;
  return out;
}

}  // namespace orvek::capture
