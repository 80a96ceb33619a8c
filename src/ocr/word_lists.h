#pragma once
// The word lists that are built once per process, on first use, from the
// built-in vocabularies, and then shared read-only by every thread. Most of
// them serve the log-safe forms of recognised text (log_safe_text.h), which
// must tell game vocabulary from player names; the per-map callout index
// serves the location-callout matching.
//
// Every accessor may be called from any thread: the first caller builds the
// list, concurrent first callers wait for it, and the list is never rebuilt
// or freed before the process exits (so threads that log during exit are
// safe). Entries are lower case and folded (text_match.h).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ocr/callout_tables.h"

namespace orvek::ocr {

/// Interface words, the spawn names and every callout name, normalised with
/// `normalize_vocab_entry`, in insertion order without duplicates.
[[nodiscard]] const std::vector<std::string>& callout_lexicon();

/// One index per map of TR_GAMEDATA_PAIRS, in table order.
[[nodiscard]] const std::vector<TrGamedataIndex>& map_callout_index();

/// The index of the trimmed, lower-cased map name; nullptr for a map without
/// game-data pairs. Whether per-map callouts are wanted at all is the
/// caller's switch.
[[nodiscard]] const TrGamedataIndex* find_map_callout_index(std::string_view map_name);

/// The union of the readers' built-in vocabularies (and the program's own
/// overlay texts and developer-screen fragments), normalised with
/// `normalize_vocab_entry`, without duplicates.
[[nodiscard]] const std::vector<std::string>& known_vocabulary();

/// Which characters of a text one view keeps; the redaction looks at
/// recognised text through each view in turn, so a word the engine glued,
/// split or garnished with punctuation is still found.
enum class CharView : std::uint8_t {
  all = 0,                // every character
  no_white_space = 1,     // every character that is not white space
  letters_digits = 2,     // `is_letter_or_digit`
  redaction_letters = 3,  // `is_redaction_letter`
};
inline constexpr std::array<CharView, 4> kCharViews = {CharView::all, CharView::no_white_space,
                                                       CharView::letters_digits, CharView::redaction_letters};
[[nodiscard]] bool passes_view(CharView view, char32_t c) noexcept;

/// First character → the distinct known sequences (already filtered by the
/// view) that begin with it, in vocabulary order.
using FirstCharIndex = std::unordered_map<char32_t, std::vector<std::u32string>>;
using VocabularyIndex = std::array<FirstCharIndex, kCharViews.size()>;

/// One FirstCharIndex per CharView (indexed by its value), built from
/// `known_vocabulary` and, in the `all` view, the lexicon texts of more than
/// three characters. Short all-ASCII sequences are left out (under 3
/// characters in the `all` view, under 4 in the others) since they would
/// match inside almost any name; the views that keep only letters skip texts
/// with punctuation, such as "error:" or "(team)".
[[nodiscard]] const VocabularyIndex& vocabulary_first_char_index();

/// Known game words and phrases of at least 4 characters (1 for the
/// non-Latin spectator phrases): agents, maps, ability words, spectator
/// phrases and interface words. Only membership matters.
[[nodiscard]] const std::vector<std::string>& known_words();

/// Known words of three letters: a seed list and the three-letter lexicon
/// texts.
[[nodiscard]] const std::vector<std::string>& three_letter_words();

}  // namespace orvek::ocr
