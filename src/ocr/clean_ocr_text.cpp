/*
 * Masks recognised text word by word so that it can be logged. clean_ocr_text re-encodes the text,
 * copies the white space as it stands and hands each word to redact_word. That folds the word, has
 * mark_known_spans flag the characters of known phrases and letter runs, and then gives back a
 * code, a partly crossed-out word or the word itself. The mask has one entry per character of the
 * folded word, so indexes into it count characters, not UTF-8 bytes.
 */
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "ocr/log_safe_text.h"
#include "ocr/text_match.h"
#include "ocr/unicode_text.h"
#include "ocr/word_lists.h"

namespace orvek::ocr {
namespace {

// Short words that recognised text is full of; as letter runs of their own
// they are vocabulary, never a name.
constexpr std::array<std::u32string_view, 4> kKnownFourLetterRuns = {U"sure", U"seri", U"dolu", U"gibi"};
// redact_word compares after lower-casing, so entries must be lower case; mark_known_runs also
// checks the length, so an entry of another length never matches.
constexpr std::array<std::u32string_view, 12> kKnownThreeLetterRuns = {U"iso", U"kay", U"sec", U"bas", U"kda", U"mvp",
                                                                       U"the", U"and", U"ile", U"via", U"tur", U"bir"};

template <std::size_t N>
bool is_one_of(std::u32string_view run, const std::array<std::u32string_view, N>& words) {
  return std::find(words.begin(), words.end(), run) != words.end();
}

// Both parentheses must touch the run: in "(all)" the run is 1 to 4, with chars[0] and chars[4]
// around it. A bare "ali" is not accepted here.
bool is_parenthesised_all(std::u32string_view chars, std::size_t begin, std::size_t end) {
  const std::u32string_view run = chars.substr(begin, end - begin);
  if (run != U"all" && run != U"ali") return false;
  return begin > 0 && chars[begin - 1] == U'(' && end < chars.size() && chars[end] == U')';
}

void mark(RedactionMask& mask, IndexRun run) {
  std::fill(mask.begin() + static_cast<std::ptrdiff_t>(run.begin), mask.begin() + static_cast<std::ptrdiff_t>(run.end),
            1);
}

void mark_phrases(std::u32string_view chars, std::span<const std::string> phrases, RedactionMask& mask) {
  std::string text;
  std::vector<std::size_t> char_at_byte;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    append_utf8(text, chars[i]);
    // Each byte of a character gets that character's index: a two-byte letter followed by "a"
    // gives 0, 0, 1.
    char_at_byte.resize(text.size(), i);
  }
  // One entry past the last byte, so a phrase that ends the text still has an end index.
  char_at_byte.push_back(chars.size());
  for (const std::string& phrase : phrases) {
    // An empty phrase would be found at the same place for ever.
    if (phrase.empty()) continue;
    for (std::size_t at = text.find(phrase); at != std::string::npos; at = text.find(phrase, at + phrase.size())) {
      mark(mask, {char_at_byte[at], char_at_byte[at + phrase.size()]});
    }
  }
}

void mark_known_runs(std::u32string_view chars, RedactionMask& mask) {
  // Whole letter runs are compared, so "sure" inside a longer run stays unmarked, while a digit or
  // sign ends a run.
  for (const IndexRun run : maximal_runs(chars.size(), [&](std::size_t i) { return is_letter(chars[i]); })) {
    const std::u32string_view letters = chars.substr(run.begin, run.end - run.begin);
    const bool known = (letters.size() == 4 && is_one_of(letters, kKnownFourLetterRuns)) ||
                       (letters.size() == 3 && is_one_of(letters, kKnownThreeLetterRuns)) ||
                       is_parenthesised_all(chars, run.begin, run.end);
    if (known) mark(mask, run);
  }
}

// Keeps the signs around the word and replaces the core from its first to its last letter or
// digit. Needs at least one of these, or the two iterators would cross. The code has four digits,
// so different words can share one.
std::string coded_word(std::u32string_view w) {
  const auto first = std::find_if(w.begin(), w.end(), is_letter_or_digit);
  const auto last = std::find_if(w.rbegin(), w.rend(), is_letter_or_digit).base();
  const std::u32string_view core(first, last);
  return to_utf8(std::u32string_view(w.begin(), first)) + fmt::format("<ad#{:04}>", word_code(to_utf8(core)) % 10000) +
         to_utf8(std::u32string_view(last, w.end()));
}

}  // namespace

RedactionMask mark_known_spans(std::u32string_view chars, std::span<const std::string> phrases) {
  RedactionMask mask(chars.size(), 0);
  mark_phrases(chars, phrases, mask);
  mark_known_runs(chars, mask);
  return mask;
}

std::string redact_word(std::string_view word) {
  const std::u32string original = to_chars(word);
  if (std::count_if(original.begin(), original.end(), is_letter) < 3) return std::string(word);
  std::u32string w = to_chars(fold_turkish_letters(lower_case_full(word)));
  // The mask is built from the folded word, whose length can differ from the original's.
  const RedactionMask mask = mark_known_spans(w, known_words());
  if (std::find(mask.begin(), mask.end(), 1) == mask.end()) return coded_word(w);
  bool any_unmarked = false;
  for (std::size_t i = 0; i < w.size(); ++i) {
    if (mask[i] == 0 && is_letter(w[i])) {
      w[i] = U'x';
      any_unmarked = true;
    }
  }
  // With only the run "kda" known, "KDA:Foo" becomes "kda:xxx"; a word with no unmarked letter
  // keeps its original spelling.
  return any_unmarked ? to_utf8(w) : std::string(word);
}

std::string clean_ocr_text(std::string_view text) {
  // Re-encoding first means stray bytes reach the log as U+FFFD, never raw.
  const std::string valid = to_utf8(to_chars(text));
  std::string out;
  out.reserve(valid.size());
  std::size_t at = 0;
  for (const std::string_view word : split_white_space(valid)) {
    // This offset needs the words to be views into valid, which must outlive the loop.
    const auto begin = static_cast<std::size_t>(word.data() - valid.data());
    out.append(valid, at, begin - at);  // the white space before the word, as it stands
    out += redact_word(word);
    at = begin + word.size();
  }
  out.append(valid, at);
  return out;
}

}  // namespace orvek::ocr
