/*
 * Flags recognised text that is not the game's by plain substring search, so matching is
 * case-sensitive and a fragment inside a longer word counts too.
 */
#include "ocr/text_filters.h"

#include <optional>
#include <string>

#include "ocr/text_match.h"

namespace orvek::ocr {
namespace {

bool has(std::string_view text, std::string_view fragment) { return text.find(fragment) != std::string_view::npos; }

}  // namespace

bool is_dev_noise_text(std::string_view text) {
  if (text.size() > kLongestHudText) return true;
  for (const std::string_view fragment : DEV_NOISE_FRAGMENTS) {
    if (has(text, fragment)) return true;
  }
  return false;
}

bool is_overlay_text(std::string_view text) {
  std::optional<std::string> folded;
  for (const OverlayFragment& fragment : OVERLAY_FRAGMENTS) {
    if (fragment.form == OverlayForm::unchanged) {
      if (has(text, fragment.text)) return true;
      continue;
    }
    // Folded once, at the first fragment that needs it; a hit on an earlier unchanged fragment
    // costs no folding.
    if (!folded) folded = fold_turkish_letters(text);
    if (has(*folded, fragment.text)) return true;
  }
  return false;
}

bool is_chat_line(std::string_view text) {
  for (const std::string_view prefix : {"(team)", "(all)", "(takim)", "(herkes)"}) {
    if (has(text, prefix)) return true;
  }
  if (!has(text, ": ")) return false;
  // The buy prompt also holds ": ", so it would pass for a "name: message" line.
  if (has(text, "bas: b")) return false;
  return !has(text, "b ve al");
}

}  // namespace orvek::ocr
