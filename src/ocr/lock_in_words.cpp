/*
 * Finds lock-in and picking words in recognised text by substring search, on a folded copy rather
 * than the text itself.
 */
#include "ocr/lock_in_words.h"

#include <algorithm>
#include <string>

#include "ocr/agent_marks.h"
#include "ocr/agent_names.h"
#include "ocr/agent_words.h"
#include "ocr/text_match.h"

namespace orvek::ocr {

namespace {

bool has_ascii_digit(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool match_lock_in_words(std::string_view text) {
  const std::string folded = fold_turkish_letters(text);
  if (contains_any_substring(folded, LOCK_IN_BUTTON_WORDS)) return true;
  // Blanks go so that a word the engine split in two still matches.
  const std::string compact = strip_whitespace(folded);
  if (compact.find(LOCK_IN_COMPACT) != std::string::npos) return true;
  // The digit may stand anywhere in the text, not only next to the word.
  return compact.find(LOCK_IN_COMPACT_WITH_DIGIT) != std::string::npos && has_ascii_digit(text);
}

bool holds_picking_word(std::string_view folded) { return contains_any_substring(folded, PICKING_WORDS); }

bool match_picking_words(std::string_view text) {
  // A miss returns before the stamp, leaving the earlier time in place.
  if (!holds_picking_word(fold_lower(text))) return false;
  stamp_picking_words_seen();
  return true;
}

}  // namespace orvek::ocr
