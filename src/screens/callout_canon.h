#pragma once
// Turns the callout phrase cut out of the location line into a name the
// current map really has, or refuses it. The phrase may be English or
// Turkish, plural or singular, missing its Turkish letters, with a site
// letter glued to the next word or wrapped in stray quotes. An invented place
// name is worse than none: a phrase is only changed into a name of the map's
// table, and one that cannot be matched passes on unchanged only while it
// looks clean. Pure over read-only data; the watch thread calls it.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "ocr/callout_lookup.h"

namespace orvek::screens {

struct SnapOutcome {
  enum class Kind {
    Resolved,       // `name` is what the phrase means on this map
    NotFound,       // some word has no known meaning here
    SpawnFragment,  // a word occurs only in spawn names
    Invented,       // every word translated, but `name` is no name of the table
  };
  Kind kind = Kind::NotFound;
  std::string name;

  friend bool operator==(const SnapOutcome&, const SnapOutcome&) = default;
};

struct CompoundWord {
  std::string_view turkish;
  std::string_view english;
};

/// Two-word Turkish terms that stand for one English table word.
inline constexpr auto TR_COMPOUND_WORDS = std::to_array<CompoundWord>({
    {"spor salonu", "gym"},
    {"pazar yeri", "market"},
});

/// The canonical name of `phrase` on `map`, the respaced phrase itself (no
/// table for the map, or a clean phrase nothing matched), or nothing.
[[nodiscard]] std::optional<std::string> canonicalize_callout(std::string_view phrase, std::string_view map);

/// Matches `text` against the table: by key, then word by word.
/// `translated_start` marks a text already rewritten from Turkish.
[[nodiscard]] SnapOutcome snap_callout(ocr::CalloutTable table, std::string_view text, std::string_view map,
                                       bool exact_first, bool translated_start);

struct TranslatedWord {
  std::string word;
  bool translated = false;  // came from a Turkish word, not from the table as read
};

/// The table word (or English game-data tail) the word key stands for.
/// `bare_map`, when given, refuses a tail that two sites of that map share.
[[nodiscard]] std::optional<TranslatedWord> translate_callout_word(ocr::CalloutTable table, std::string_view word_key,
                                                                   const ocr::TrGamedataIndex* index,
                                                                   std::optional<std::string_view> bare_map);

/// The text with quote marks stripped from both ends of every word; nothing
/// when that changes nothing or leaves nothing.
[[nodiscard]] std::optional<std::string> dequote_callout(std::string_view text);

/// True when the text holds a character OCR damage leaves behind in a
/// callout: Turkish letters, the combining dot, • ! " ' : |, a digit, or any
/// other non-ASCII letter.
[[nodiscard]] bool has_ocr_damage_mark(std::string_view text);

}  // namespace orvek::screens
