/*
 * Compares recognised text with known words while tolerating Turkish letters and misread
 * characters. Folding to plain Latin letters comes first: whole-word search, name search and the
 * two list builders all go through it. The fuzzy comparisons do no folding or lower-casing
 * themselves and count edits in code points, so a two-byte letter costs one edit; full distance
 * and near-substring search share one table routine. Nothing is kept between calls except what the
 * list builders append to the caller's list.
 */
#include "ocr/text_match.h"

#include <algorithm>

#include "ocr/unicode_text.h"

namespace orvek::ocr {
namespace {

bool contains(const std::vector<std::string>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

}  // namespace

// Both cases of a Turkish letter fold to the lower-case one, but other capitals pass through
// unchanged, so callers that need case-insensitive matching must lower-case as well. Nothing
// returned means the character is to be dropped.
std::optional<char32_t> fold_turkish_letter(char32_t c) noexcept {
  switch (c) {
    case U'Ç':
    case U'ç':
      return U'c';
    case U'Ğ':
    case U'ğ':
      return U'g';
    case U'İ':
    case U'ı':
      return U'i';
    case U'Ö':
    case U'ö':
      return U'o';
    case U'Ş':
    case U'ş':
      return U's';
    case U'Ü':
    case U'ü':
      return U'u';
    // Combining dot above: lower-casing "İ" can leave "i" followed by this mark, and dropping it
    // makes the result equal a plain "i".
    case 0x0307:
      return std::nullopt;
    default:
      return c;
  }
}

std::string fold_turkish_letters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (const DecodedChar& c : decode_utf8(text)) {
    const std::string_view bytes = text.substr(at, c.bytes);
    at += c.bytes;
    // Undecodable bytes are copied as they stand, so folding never loses or rewrites them.
    if (!c.valid) {
      out.append(bytes);
      continue;
    }
    const std::optional<char32_t> folded = fold_turkish_letter(c.cp);
    if (!folded) continue;
    if (*folded == c.cp) {
      out.append(bytes);
    } else {
      append_utf8(out, *folded);
    }
  }
  return out;
}

std::string strip_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (const DecodedChar& c : decode_utf8(text)) {
    if (!is_white_space(c.cp)) out.append(text.substr(at, c.bytes));
    at += c.bytes;
  }
  return out;
}

std::vector<std::string_view> alphanumeric_tokens(std::string_view text) {
  return char_runs(text, [](char32_t c) { return is_letter_or_digit(c); });
}

// The order of the list decides, not the position in the text: the earliest listed word found
// anywhere is returned.
std::optional<std::string_view> first_substring_in(std::string_view text, std::span<const std::string_view> words) {
  for (const std::string_view word : words) {
    if (text.find(word) != std::string_view::npos) return word;
  }
  return std::nullopt;
}

bool contains_any_substring(std::string_view text, std::span<const std::string_view> words) {
  return first_substring_in(text, words).has_value();
}

bool contains_word(std::string_view text, std::string_view word) {
  const std::vector<std::string_view> tokens = alphanumeric_tokens(text);
  // The token is tried raw and folded but the word only as given, so a plain "dusman" finds
  // "düşman", while a word given as "düşman" needs that exact spelling.
  return std::any_of(tokens.begin(), tokens.end(),
                     [word](std::string_view token) { return token == word || fold_turkish_letters(token) == word; });
}

bool within_one_edit(std::u32string_view a, std::u32string_view b) {
  if (a == b) return true;
  // With the longer text in a, the unsigned subtraction below cannot wrap and the one possible
  // extra character is in a.
  if (a.size() < b.size()) std::swap(a, b);
  if (a.size() - b.size() >= 2) return false;
  std::size_t prefix = 0;
  while (prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
  // Equal lengths leave only a substitution. The texts differ, so the prefix stops before the end
  // and prefix + 1 stays a valid position.
  if (a.size() == b.size()) return a.substr(prefix + 1) == b.substr(prefix + 1);
  // Skips the extra character in a: "spike" against "spke" shares "sp", then "ke" equals "ke". If
  // b is a prefix of a, both remainders are empty.
  return a.substr(prefix + 1) == b.substr(prefix);
}

bool within_one_edit(std::string_view a, std::string_view b) {
  if (a == b) return true;
  return within_one_edit(std::u32string_view(to_chars(a)), std::u32string_view(to_chars(b)));
}

namespace {

// The last row of the edit distance between `word` and `text`: row[j] is the
// cheapest match of the whole word with the text's first j characters, or,
// with a free start, with any stretch of the text that ends at character j.
std::vector<std::size_t> last_edit_row(std::u32string_view word, std::u32string_view text, bool free_start) {
  // A row of zeros lets the match begin at any character of the text for free; without a free
  // start, skipping j characters costs j.
  std::vector<std::size_t> row(text.size() + 1, 0);
  if (!free_start) {
    for (std::size_t j = 0; j <= text.size(); ++j) row[j] = j;
  }
  std::vector<std::size_t> next(text.size() + 1);
  for (std::size_t i = 1; i <= word.size(); ++i) {
    // Matching i characters of the word with no text takes i deletions.
    next[0] = i;
    for (std::size_t j = 1; j <= text.size(); ++j) {
      const std::size_t substitute = row[j - 1] + (word[i - 1] == text[j - 1] ? 0 : 1);
      next[j] = std::min({substitute, row[j] + 1, next[j - 1] + 1});
    }
    std::swap(row, next);
  }
  return row;
}

}  // namespace

std::size_t edit_distance(std::u32string_view a, std::u32string_view b) {
  return last_edit_row(a, b, false).back();
}

std::size_t edit_distance(std::string_view a, std::string_view b) {
  return edit_distance(std::u32string_view(to_chars(a)), std::u32string_view(to_chars(b)));
}

bool contains_near(std::string_view text_bytes, std::string_view word_bytes, std::size_t max_edits) {
  // Taking the minimum of the row frees the end of the match as well: "spike" in "the spke on"
  // costs 1. The first entry is the word's length, so a max_edits that large accepts any text.
  const std::vector<std::size_t> row = last_edit_row(to_chars(word_bytes), to_chars(text_bytes), true);
  return *std::min_element(row.begin(), row.end()) <= max_edits;
}

bool text_contains_any_of(std::string_view text, std::span<const std::string> names, std::string_view excluded) {
  if (names.empty()) return false;
  const std::string folded = fold_turkish_letters(lower_case_full(text));
  if (trim_white_space(folded).size() <= 3) return false;
  const std::string excluded_lower = lower_case_ascii(excluded);
  for (const std::string& name : names) {
    const std::string lower = lower_case_ascii(name);
    // Names under four bytes are skipped because they would turn up inside unrelated words.
    if (lower.size() < 4 || lower == excluded_lower) continue;
    if (folded.find(lower) != std::string::npos) return true;
  }
  return false;
}

std::string take_name_token(std::string_view text) {
  std::string out;
  bool started = false;
  std::size_t at = 0;
  for (const DecodedChar& c : decode_utf8(text)) {
    const bool alnum = is_letter_or_digit(c.cp);
    if (!started && !alnum) {
      at += c.bytes;
      continue;
    }
    started = true;
    // Hyphen and underscore belong to a name only once it has begun: "[ab-c] x" gives "ab-c", and
    // "-ab" gives "ab".
    if (!alnum && c.cp != U'-' && c.cp != U'_') break;
    out.append(text.substr(at, c.bytes));
    at += c.bytes;
  }
  return out;
}

std::string first_digit_run(std::string_view text) {
  const std::size_t begin = text.find_first_of("0123456789");
  if (begin == std::string_view::npos) return {};
  const std::size_t end = text.find_first_not_of("0123456789", begin);
  return std::string(text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin));
}

// The accented letters are listed in lower case only, so text must be lower-cased before a letter
// such as "Ç" counts.
bool is_redaction_letter(char32_t c) noexcept {
  if (is_ascii_letter(c)) return true;
  switch (c) {
    case U'â':
    case U'ç':
    case U'î':
    case U'ö':
    case U'û':
    case U'ü':
    case U'ğ':
    case U'ı':
    case U'ş':
      return true;
    default:
      return false;
  }
}

// Adds the whole entry, then its words: "Spike Rush" gives "spike rush", "spike" and "rush". For a
// single word the second add finds the duplicate and does nothing.
void normalize_vocab_entry(std::vector<std::string>& list, std::string_view entry) {
  const auto add = [&list](std::string_view candidate) {
    std::string normalised = fold_turkish_letters(lower_case_full(candidate));
    if (trim_white_space(normalised).empty() || contains(list, normalised)) return;
    list.push_back(std::move(normalised));
  };
  add(entry);
  for (const std::string_view word : split_white_space(entry)) add(word);
}

void normalize_language_word(std::vector<std::string>& list, std::string_view text, std::size_t minimum_chars) {
  std::string normalised = fold_turkish_letters(lower_case_full(trim_white_space(text)));
  // Length is measured after trimming and folding, in characters rather than bytes, so a dropped
  // combining dot does not help a word reach the minimum.
  if (char_count(normalised) < minimum_chars || contains(list, normalised)) return;
  list.push_back(std::move(normalised));
}

}  // namespace orvek::ocr
