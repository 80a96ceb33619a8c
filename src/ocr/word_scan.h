#pragma once
// Plain-substring scans of the HUD readers' word tables (hud_words.h), in
// table order. Unlike `text_contains_any_of`, short words count too: the
// tables hold exactly the fragments their readers want matched.

#include <string>
#include <string_view>

#include "ocr/text_match.h"
#include "ocr/unicode_text.h"

namespace orvek::ocr {

[[nodiscard]] inline bool contains_text(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

/// True when `text` holds any entry of `words` as a plain substring.
template <typename Words>
[[nodiscard]] bool contains_any_text(std::string_view text, const Words& words) {
  for (const std::string_view word : words) {
    if (contains_text(text, word)) return true;
  }
  return false;
}

/// The form the word tables are stored in: full lower case, Turkish letters folded.
[[nodiscard]] inline std::string folded_lower(std::string_view text) {
  return fold_turkish_letters(lower_case_full(text));
}

}  // namespace orvek::ocr
