#pragma once
// The small text tools every reader shares. Recognised text mixes Turkish and
// English, confuses letters and splits or glues words, so readers compare in
// one form: lower-cased (root locale, see unicode_text.h), then folded with
// `fold_turkish_letters`. Word lists are stored in that same form; the two
// `normalize_*` helpers below are how every built-in list gets there.
//
// All functions are pure and safe on any thread.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::ocr {

/// Ç ç → c, Ğ ğ → g, İ ı → i, Ö ö → o, Ş ş → s, Ü ü → u, and U+0307 (the dot
/// that lower-casing "İ" leaves behind) removed. Nothing else changes, case
/// included: lower-case first.
[[nodiscard]] std::string fold_turkish_letters(std::string_view text);
/// The same for one character; nothing for U+0307.
[[nodiscard]] std::optional<char32_t> fold_turkish_letter(char32_t c) noexcept;

/// Removes every white-space character (for words the engine split or glued).
[[nodiscard]] std::string strip_whitespace(std::string_view text);

/// The tokens of a text: maximal runs of letters or digits; every other
/// character separates them.
[[nodiscard]] std::vector<std::string_view> alphanumeric_tokens(std::string_view text);

/// True when a token of `text` (a maximal run of letters or digits) equals
/// `word`, as it stands or folded. Does not lower-case: pass lower-case text
/// and a lower-case, folded word.
[[nodiscard]] bool contains_word(std::string_view text, std::string_view word);

/// True when the two texts are equal or one substitution, insertion or
/// deletion of a character apart.
[[nodiscard]] bool within_one_edit(std::string_view a, std::string_view b);
[[nodiscard]] bool within_one_edit(std::u32string_view a, std::u32string_view b);

/// How many substitutions, insertions and deletions of a character turn `a`
/// into `b`.
[[nodiscard]] std::size_t edit_distance(std::string_view a, std::string_view b);
[[nodiscard]] std::size_t edit_distance(std::u32string_view a, std::u32string_view b);

/// True when some stretch of `text` is at most `max_edits` substitutions,
/// insertions or deletions of a character away from `word` (an empty word
/// is always held).
[[nodiscard]] bool contains_near(std::string_view text, std::string_view word, std::size_t max_edits);

/// True when the lower-cased, folded text holds one of `names` (ASCII
/// lower-cased) as a substring. Names under 4 bytes and the `excluded` name
/// never match; a text of 3 bytes or fewer (trimmed) matches nothing.
[[nodiscard]] bool text_contains_any_of(std::string_view text, std::span<const std::string> names,
                                        std::string_view excluded);

/// The first player-name-like token: leading non-alphanumerics skipped, then
/// letters, digits, "-" and "_". Empty when there is none.
[[nodiscard]] std::string take_name_token(std::string_view text);

/// The first run of ASCII digits; empty when the text has none.
[[nodiscard]] std::string first_digit_run(std::string_view text);

/// The first of `words`, in list order, that occurs in `text` as a plain
/// substring; nothing when none does. Word lists are stored in the form the
/// caller compares in, so no case or folding is applied here.
[[nodiscard]] std::optional<std::string_view> first_substring_in(std::string_view text,
                                                                 std::span<const std::string_view> words);
/// True when `text` holds any of `words` as a plain substring.
[[nodiscard]] bool contains_any_substring(std::string_view text, std::span<const std::string_view> words);

/// ASCII letters and the Turkish letters â ç î ö û ü ğ ı ş (lower case).
[[nodiscard]] bool is_redaction_letter(char32_t c) noexcept;

/// Appends the entry and then each of its white-space-separated words,
/// lower-cased and folded, skipping blanks and texts already in `list`.
/// Appended texts are not trimmed. "Team Clutch" adds "team clutch", "team"
/// and "clutch".
void normalize_vocab_entry(std::vector<std::string>& list, std::string_view entry);

/// Appends the trimmed, lower-cased, folded text unless it has fewer than
/// `minimum_chars` characters or is already in `list`.
void normalize_language_word(std::vector<std::string>& list, std::string_view text, std::size_t minimum_chars);

}  // namespace orvek::ocr
