/*
 * Matches recognised text against fixed lists of agents, abilities and screen words, and picks out
 * player names by elimination. The usual path is to lower-case and fold the text, rewrite Kay/O
 * spellings to one word, then compare whole words; abilities are looked up as substrings instead.
 * match_agent_in_text and find_agent_names_in_text leave lower-casing to the caller, while the
 * player-name functions prepare the text themselves. No state is kept between calls.
 */
#include "ocr/agent_names.h"

#include <algorithm>

#include <fmt/format.h>

#include "ocr/agent_words.h"
#include "ocr/log_safe_text.h"
#include "ocr/recognized_text.h"
#include "ocr/text_match.h"
#include "ocr/unicode_text.h"

namespace orvek::ocr {

namespace {

// An index past the end counts as no word character, so a form that closes the text also passes
// ends_word.
bool is_word_char(const std::vector<DecodedChar>& chars, std::size_t i) {
  return i < chars.size() && is_letter_or_digit(chars[i].cp);
}

bool ends_word(const std::vector<DecodedChar>& chars, std::size_t i) { return !is_word_char(chars, i); }

bool is_o_or_zero(const std::vector<DecodedChar>& chars, std::size_t i) {
  return i < chars.size() && (chars[i].cp == U'o' || chars[i].cp == U'0');
}

// Some of these are letters or digits that can stand in for the slash, so a match counts only
// together with the word checks on both sides.
bool is_kay_o_separator(char32_t c) {
  switch (c) {
    case U'/':
    case U'\\':
    case U'|':
    case U'1':
    case U'i':
    case U'l':
    case U'ı':
      return true;
    default:
      return false;
  }
}

// How many characters from `i` (a word-initial "kay") form a Kay/O spelling,
// or 0 when they do not.
std::size_t kay_o_form_length(const std::vector<DecodedChar>& chars, std::size_t i) {
  const std::size_t after_kay = i + 3;
  // Separator form, with an optional single blank before the separator.
  std::size_t p = after_kay;
  // For "kay /o" this moves p from 3 to 4 and the form is 6 characters long. For "kay o" it lands
  // on the "o", which is no separator, and the space form below starts again from after_kay.
  if (p + 1 < chars.size() && chars[p].cp == U' ') ++p;
  if (p < chars.size() && is_kay_o_separator(chars[p].cp) && is_o_or_zero(chars, p + 1) && ends_word(chars, p + 2)) {
    return p + 2 - i;
  }
  // Space form: "kay o".
  if (after_kay < chars.size() && chars[after_kay].cp == U' ' && is_o_or_zero(chars, after_kay + 1) &&
      ends_word(chars, after_kay + 2)) {
    return 5;
  }
  // "kay0": the engine's zero for the "o" with nothing between.
  if (after_kay < chars.size() && chars[after_kay].cp == U'0' && ends_word(chars, after_kay + 1)) return 4;
  return 0;
}

// The character before must not be a letter or digit, so "okay o" is left as it is.
bool starts_kay(const std::vector<DecodedChar>& chars, std::size_t i) {
  return i + 2 < chars.size() && chars[i].cp == U'k' && chars[i + 1].cp == U'a' && chars[i + 2].cp == U'y' &&
         (i == 0 || !is_letter_or_digit(chars[i - 1].cp));
}

// Returns the list's own element, not `word`: callers pass views into local strings, and only the
// list entry outlives them.
std::optional<std::string_view> agent_named(std::string_view word) {
  const auto it = std::find(AGENT_NAMES.begin(), AGENT_NAMES.end(), word);
  if (it == AGENT_NAMES.end()) return std::nullopt;
  return *it;
}

bool is_non_name_word(std::string_view word) {
  return agent_named(word).has_value() ||
         std::find(NON_NAME_WORDS.begin(), NON_NAME_WORDS.end(), word) != NON_NAME_WORDS.end();
}

// Decodes the first character instead of testing the first byte, so a letter outside ASCII counts
// too.
bool starts_with_letter(std::string_view word) {
  const std::vector<DecodedChar> chars = decode_utf8(word);
  return !chars.empty() && is_letter(chars.front().cp);
}

}  // namespace

std::string repair_kay_o(std::string text) {
  if (text.find("kay") == std::string::npos) return text;
  const std::vector<DecodedChar> chars = decode_utf8(text);
  std::string out;
  out.reserve(text.size());
  bool rewritten = false;
  std::size_t offset = 0;  // byte offset of chars[i] in `text`
  for (std::size_t i = 0; i < chars.size();) {
    if (starts_kay(chars, i)) {
      if (const std::size_t length = kay_o_form_length(chars, i); length > 0) {
        out += "kayo";
        // The form length counts characters but `offset` counts bytes: "kayıo" is 5 characters and
        // 6 bytes. Adding 5 here would shift all the text copied after it.
        for (std::size_t k = 0; k < length; ++k) offset += chars[i + k].bytes;
        i += length;
        rewritten = true;
        continue;
      }
    }
    out.append(text, offset, chars[i].bytes);
    offset += chars[i].bytes;
    ++i;
  }
  if (!rewritten) return text;
  return out;
}

// A name anywhere in the text beats any ability: "updraft sova" gives sova, although updraft
// belongs to jett.
std::optional<std::string_view> match_agent_in_text(std::string_view text) {
  const std::string t = repair_kay_o(std::string(text));
  for (const std::string_view name : AGENT_NAMES) {
    if (contains_word(t, name)) return name;
  }
  for (const AbilityAgent& row : ABILITY_AGENTS) {
    if (t.find(row.ability) != std::string::npos) return row.agent;
  }
  return std::nullopt;
}

std::vector<std::string_view> find_agent_names_in_text(std::string_view text) {
  const std::string t = repair_kay_o(std::string(text));
  std::vector<std::string_view> names;
  // AGENT_NAMES holds each name once, so the list comes out distinct.
  for (const std::string_view name : AGENT_NAMES) {
    if (contains_word(t, name)) names.push_back(name);
  }
  return names;
}

std::optional<std::string_view> single_agent_in_text(std::string_view text) {
  const std::vector<std::string_view> names = find_agent_names_in_text(lower_case_full(text));
  // A repeated name counts once, so "jett jett" still gives jett, while "jett sova" gives nothing.
  if (names.size() != 1) return std::nullopt;
  return names.front();
}

std::optional<std::string_view> agent_from_ability_names(std::string_view text) {
  const std::string t = lower_case_full(text);
  std::optional<std::string_view> found;
  for (const AbilityAgent& row : ABILITY_AGENTS) {
    if (t.find(row.ability) == std::string::npos) continue;
    // Several abilities of one agent agree, as in "updraft tailwind" for jett; "updraft leer"
    // points to jett and reyna and gives nothing.
    if (found && *found != row.agent) return std::nullopt;
    found = row.agent;
  }
  return found;
}

// With the name "player7", both "player7 jett" and "player7jett" give jett. The first occurrence
// followed by an agent decides; others are passed over.
std::optional<std::string> match_agent_name(std::string_view text, std::string_view user_name) {
  const std::string name = fold_lower(user_name);
  if (name.size() < 3) return std::nullopt;
  const std::string t = repair_kay_o(fold_lower(text));
  const std::vector<std::string_view> words = alphanumeric_tokens(t);
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view word = words[i];
    if (word == name) {
      if (i + 1 < words.size()) {
        if (const auto agent = agent_named(words[i + 1])) return std::string(*agent);
      }
      continue;
    }
    if (word.size() > name.size() && word.starts_with(name)) {
      // The whole rest of the word must be an agent name, so "player7jetts" does not match.
      if (const auto agent = agent_named(word.substr(name.size()))) return std::string(*agent);
    }
  }
  return std::nullopt;
}

// In "picking jett player7" the first two words are dropped as vocabulary and "player7" is
// returned. The size limits count bytes of the folded word.
std::optional<std::string> extract_player_name(std::string_view text) {
  const std::string t = repair_kay_o(fold_lower(text));
  std::vector<std::string_view> candidates;
  for (const std::string_view word : alphanumeric_tokens(t)) {
    if (word.size() < 3 || word.size() > 16 || !starts_with_letter(word)) continue;
    if (is_non_name_word(word)) continue;
    // Keeping distinct words only lets a name that was read twice still count as one candidate.
    if (std::find(candidates.begin(), candidates.end(), word) == candidates.end()) candidates.push_back(word);
  }
  if (candidates.size() != 1) return std::nullopt;
  // Copied because the candidates are views into `t`, which ends with this call.
  return std::string(candidates.front());
}

bool contains_role_word(std::string_view folded) {
  return contains_any_substring(folded, ROLE_WORD_FRAGMENTS) ||
         contains_word(folded, ROLE_WORD_WHOLE);
}

bool has_role_word(std::string_view a, std::string_view b) {
  if (contains_role_word(fold_lower(a))) return true;
  if (trim_white_space(b).empty()) return false;
  return contains_role_word(fold_lower(b));
}

// Digits, blanks, punctuation and undecodable bytes drop out and the letters close up: "Jett-7 OK"
// becomes "jettok".
std::string letters_only_lower(std::string_view text) {
  std::string out;
  for (const DecodedChar& c : decode_utf8(text)) {
    if (c.valid && is_redaction_letter(c.cp)) append_utf8(out, c.cp);
  }
  // Only ASCII capitals can be left: the Turkish letters kept are lower case.
  return lower_case_ascii(out);
}

std::string lower_without_marks(std::string_view text) { return normalize_recognized_text(text); }

// Lower-casing comes first, so the folding step meets capitals already turned into small letters:
// "Gözcü" becomes "gozcu", as the word lists spell it.
std::string fold_lower(std::string_view text) { return fold_turkish_letters(lower_case_full(text)); }

// The cut is made before cleaning, so `max_chars` limits the raw text and not the length of the
// result.
std::string clean_excerpt(std::string_view text, std::size_t max_chars) {
  return clean_ocr_text(first_chars(text, max_chars));
}

// An empty list gives "[]". Names are quoted as they are, with no escaping.
std::string format_quoted_names(std::span<const std::string> names) {
  // A plain loop: clang 14 cannot iterate libstdc++ 12's transform views.
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("\"{}\"", names[i]);
  }
  out += ']';
  return out;
}

}  // namespace orvek::ocr
