#pragma once
// The two small text steps the HUD readers repeat before scanning their word
// tables (hud_words.h) with `contains_any_substring`.

#include <string>
#include <string_view>

#include "ocr/text_match.h"
#include "ocr/unicode_text.h"

namespace orvek::ocr {

[[nodiscard]] inline bool contains_text(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

/// The form the word tables are stored in: full lower case, Turkish letters folded.
[[nodiscard]] inline std::string folded_lower(std::string_view text) {
  return fold_turkish_letters(lower_case_full(text));
}

}  // namespace orvek::ocr
