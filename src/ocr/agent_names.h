#pragma once
// Finding agents, role words and player names in recognised text.
//
// Text from the region recogniser is trimmed and lower-cased but keeps its
// Turkish letters; the matchers say which form they want. Every agent they
// return is a view of one of AGENT_NAMES (static storage): copy it to keep
// it. Where several agents match, the earlier one in AGENT_NAMES wins and
// lists come out in that order, not in the order of the text.
//
// All functions are pure and safe on any thread.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::ocr {

/// The Kay/O forms the engine produces ("kay/o", "kay\o", "kay|o", "kay1o",
/// "kayio", "kaylo", "kayıo", "kay /o", "kay o", "kay0", each also with a
/// zero for the "o") rewritten to "kayo", where the "kay" starts a word and
/// the form ends one. A text without "kay" comes back as it went in.
[[nodiscard]] std::string repair_kay_o(std::string text);

/// The first agent named as a whole word of the Kay/O-repaired text, else
/// the agent of the first ability text (plain substring, table order) it
/// holds. Pass lower-case text.
[[nodiscard]] std::optional<std::string_view> match_agent_in_text(std::string_view text);

/// The distinct agents named as whole words of the Kay/O-repaired text, in
/// AGENT_NAMES order. Pass lower-case text.
[[nodiscard]] std::vector<std::string_view> find_agent_names_in_text(std::string_view text);

/// The agent when the lower-cased text names exactly one distinct agent.
[[nodiscard]] std::optional<std::string_view> single_agent_in_text(std::string_view text);

/// The agent when every ability text in the lower-cased text belongs to one
/// agent. Abilities are plain substrings, so "recover" counts as "cove".
[[nodiscard]] std::optional<std::string_view> agent_from_ability_names(std::string_view text);

/// The agent written right after the player's name: the word after a word
/// equal to the name, or the rest of a word that starts with the name. Both
/// sides are compared lower-cased and folded; a name under 3 bytes finds
/// nothing.
[[nodiscard]] std::optional<std::string> match_agent_name(std::string_view text, std::string_view user_name);

/// The one word of the text (lower-cased, folded, Kay/O-repaired) that could
/// be a player's name: 3 to 16 bytes, starting with a letter, neither an
/// agent nor screen vocabulary. Nothing when there is none or more than one.
[[nodiscard]] std::optional<std::string> extract_player_name(std::string_view text);

/// A role word of the agent cards in lower-case, folded text.
[[nodiscard]] bool contains_role_word(std::string_view folded);
/// A role word in `a`, else (when `b` is not blank) in `b`; any case.
[[nodiscard]] bool has_role_word(std::string_view a, std::string_view b);

/// Only the ASCII letters and the lower-case letters â ç î ö û ü ğ ı ş,
/// lower-cased.
[[nodiscard]] std::string letters_only_lower(std::string_view text);

/// Trimmed, lower-cased, without combining marks: the form the region
/// recogniser gives, for text recognised some other way.
[[nodiscard]] std::string lower_without_marks(std::string_view text);

/// Lower-cased (root locale) and folded: the form the word lists are kept in.
[[nodiscard]] std::string fold_lower(std::string_view text);

/// `["jett", "sova"]`: agent names as the roster and combat-report lines
/// print them.
[[nodiscard]] std::string format_quoted_names(std::span<const std::string> names);

/// The first `max_chars` characters of recognised text in its log-safe word
/// form (`clean_ocr_text`), as log lines print excerpts.
[[nodiscard]] std::string clean_excerpt(std::string_view text, std::size_t max_chars);

}  // namespace orvek::ocr
