/*
 * Finds the client's locale code by scanning the settings text line by line instead of using a
 * YAML parser. The scan tracks whether it is inside the top-level settings block and how deep that
 * block's direct children are indented. The first matching line there is unquoted and checked, and
 * its code is returned or refused.
 */
#include "capture/client_locale.h"

#include <algorithm>

#include "capture/game_files.h"
#include "capture/probe_text.h"

namespace orvek::capture {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kLocaleKey = "locale:";

// Removes any run of either quote from each end without asking for a matching pair.
std::string_view strip_quotes(std::string_view text) {
  while (!text.empty() && (text.front() == '"' || text.front() == '\'')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '"' || text.back() == '\'')) text.remove_suffix(1);
  return text;
}

std::size_t indentation(std::string_view line) { return line.size() - trim_ascii_start(line).size(); }

}  // namespace

// Tests explicit ASCII ranges, so the C locale has no say. "en_US" passes; "en-US" fails for want
// of an underscore.
bool is_acceptable_locale_code(std::string_view code) {
  if (code.size() < 2 || code.size() > 12 || code.find('_') == std::string_view::npos) return false;
  return std::all_of(code.begin(), code.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

std::optional<std::string> parse_client_locale(std::string_view text) {
  while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  bool in_settings = false;
  std::optional<std::size_t> child_indent;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    const std::string_view trimmed = trim_ascii(line);
    // Skipped before the indent is looked at, so an unindented comment or blank line does not end
    // the settings block.
    if (trimmed.empty() || trimmed.starts_with('#')) continue;
    const std::size_t indent = indentation(line);
    // Each unindented line closes the current block, and only an exact "settings:" opens one.
    if (indent == 0) {
      in_settings = trimmed == "settings:";
      child_indent.reset();
      continue;
    }
    if (!in_settings) continue;
    // The block's first child sets the depth. With children at 4 spaces, a "locale:" at 8 belongs
    // to a nested mapping and is passed over.
    if (!child_indent) child_indent = indent;
    if (indent != *child_indent || !trimmed.starts_with(kLocaleKey)) continue;

    // Trimmed outside the quotes and then inside them, so both the plain and the quoted form give
    // the bare code.
    const std::string_view code = trim_ascii(strip_quotes(trim_ascii(trimmed.substr(kLocaleKey.size()))));
    // The first locale line decides, also when its code is refused.
    if (!is_acceptable_locale_code(code)) return std::nullopt;
    return std::string(code);
  }
  return std::nullopt;
}

// Yields nothing when the folder is unknown, the text cannot be read or no acceptable code is in
// it; the caller cannot tell these apart.
std::optional<std::string> GameFiles::get_valorant_client_locale() const {
  const auto program_data = folders_.path(platform::KnownFolder::program_data);
  if (!program_data) return std::nullopt;
  const auto path = *program_data / "Riot Games" / "Metadata" / "valorant.live" / "valorant.live.product_settings.yaml";
  const auto text = read_small_text_file(files_, path);
  if (!text) return std::nullopt;
  return parse_client_locale(*text);
}

}  // namespace orvek::capture
