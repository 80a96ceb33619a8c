#pragma once
// Unicode building blocks of the OCR text tools: UTF-8 decoding, the character
// classes every matcher agrees on, and lower-casing with full Unicode rules.
//
// Lower-casing always uses the root locale, never the user's: a Turkish locale
// would turn "I" into a dotless "ı" and break every English word list. The
// dotted capital "İ" becomes "i" followed by U+0307, which
// `fold_turkish_letters` and `strip_combining_marks` then drop.
//
// Text that is not valid UTF-8 never throws or stops a function here: each
// byte that does not start a valid sequence decodes to U+FFFD on its own.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::ocr {

/// One decoded character with the number of input bytes it came from (1 to 4).
/// `valid` is false for a stray byte, which decodes to U+FFFD.
struct DecodedChar {
  char32_t cp = 0;
  std::uint8_t bytes = 0;
  bool valid = true;
};

[[nodiscard]] std::vector<DecodedChar> decode_utf8(std::string_view text);
[[nodiscard]] std::u32string to_chars(std::string_view text);
[[nodiscard]] std::string to_utf8(std::u32string_view chars);
void append_utf8(std::string& out, char32_t cp);
/// Bytes that `cp` takes in UTF-8 (1 to 4).
[[nodiscard]] std::size_t utf8_length(char32_t cp) noexcept;
/// Characters (not bytes) of a UTF-8 text.
[[nodiscard]] std::size_t char_count(std::string_view text);
/// The first `max_chars` characters (not bytes) of a UTF-8 text; a stray
/// byte counts as one character.
[[nodiscard]] std::string_view first_chars(std::string_view text, std::size_t max_chars);

/// An ASCII letter, or a character from U+00AA up with the Alphabetic property.
[[nodiscard]] bool is_letter(char32_t c) noexcept;
/// A letter, an ASCII digit, or a character from U+00B2 up that is numeric
/// (decimal, letter or other number).
[[nodiscard]] bool is_letter_or_digit(char32_t c) noexcept;
/// The Unicode White_Space property.
[[nodiscard]] bool is_white_space(char32_t c) noexcept;
[[nodiscard]] inline bool is_ascii_letter(char32_t c) noexcept {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}
[[nodiscard]] inline bool is_ascii_digit(char32_t c) noexcept { return c >= U'0' && c <= U'9'; }

/// Full Unicode lower-casing in the root locale ("İ" gives "i" + U+0307,
/// a word-final "Σ" gives "ς").
[[nodiscard]] std::string lower_case_full(std::string_view text);
/// The full lower-case mapping of one character, without context: one or
/// more characters.
[[nodiscard]] std::u32string lower_char(char32_t c);
/// Only A-Z changed; everything else byte for byte.
[[nodiscard]] std::string lower_case_ascii(std::string_view text);

/// Drops every combining mark in U+0300..U+036F.
[[nodiscard]] std::string strip_combining_marks(std::string_view text);
/// The text without leading and trailing white space (Unicode White_Space).
[[nodiscard]] std::string_view trim_white_space(std::string_view text);
/// Pieces between runs of white space, empty pieces left out.
[[nodiscard]] std::vector<std::string_view> split_white_space(std::string_view text);

/// A half-open range of indices.
struct IndexRun {
  std::size_t begin;
  std::size_t end;
};

/// The maximal runs of indices 0..count-1 for which `holds(i)` is true.
template <typename Holds>
[[nodiscard]] std::vector<IndexRun> maximal_runs(std::size_t count, Holds holds) {
  std::vector<IndexRun> runs;
  for (std::size_t i = 0; i < count;) {
    if (!holds(i)) {
      ++i;
      continue;
    }
    const std::size_t begin = i;
    while (i < count && holds(i)) ++i;
    runs.push_back({begin, i});
  }
  return runs;
}

/// The pieces of `text` that are maximal runs of characters for which
/// `holds(c)` is true.
template <typename Holds>
[[nodiscard]] std::vector<std::string_view> char_runs(std::string_view text, Holds holds) {
  const std::vector<DecodedChar> chars = decode_utf8(text);
  std::vector<std::size_t> offsets(chars.size() + 1, 0);
  for (std::size_t i = 0; i < chars.size(); ++i) offsets[i + 1] = offsets[i] + chars[i].bytes;
  std::vector<std::string_view> pieces;
  for (const IndexRun run : maximal_runs(chars.size(), [&](std::size_t i) { return holds(chars[i].cp); })) {
    pieces.push_back(text.substr(offsets[run.begin], offsets[run.end] - offsets[run.begin]));
  }
  return pieces;
}

}  // namespace orvek::ocr
