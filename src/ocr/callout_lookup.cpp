/*
 * Answers what a piece of recognised text means as a callout: an exact name, a name one character
 * off, a name that lost its site letter or its "mid", or a Turkish name with an English
 * counterpart. Most tests first find the map's table and then compare either the exact trimmed
 * text or a match key, and the two are not interchangeable, since only keys ignore case and a
 * plural "s". The near-miss indexes are the one shared state, built on first use and then only
 * read.
 */
#include "ocr/callout_lookup.h"

#include <algorithm>
#include <array>
#include <vector>

#include "ocr/hud_words.h"
#include "ocr/text_match.h"
#include "ocr/unicode_text.h"

namespace orvek::ocr {
namespace {

bool is_spawn_name(std::string_view text) {
  return std::find(SPAWN_NAMES.begin(), SPAWN_NAMES.end(), text) != SPAWN_NAMES.end();
}

bool is_table_name(CalloutTable table, std::string_view text) {
  return std::find(table.begin(), table.end(), text) != table.end();
}

// Compares whole words, so "main" is not found in a name that merely has "mainland".
bool has_word(std::string_view name, std::string_view word) {
  const std::vector<std::string_view> words = split_white_space(name);
  return std::find(words.begin(), words.end(), word) != words.end();
}

/// The table's names, then the spawn names: the walk every lookup shares.
template <typename Visit>
void for_each_name(CalloutTable table, Visit visit) {
  for (const std::string_view name : table) visit(name);
  for (const std::string_view name : SPAWN_NAMES) visit(name);
}

/// The trimmed text when it is one word (no blank inside), else nothing.
std::optional<std::string_view> single_word(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty() || split_white_space(trimmed).size() != 1) return std::nullopt;
  return trimmed;
}

// Under this many letters and digits one character is too large a share of
// the text to guess.
constexpr std::size_t kNearMissMinChars = 4;

/// The callout key without its blanks, as characters.
std::u32string compact_key(std::string_view text) {
  // "B Main" becomes "bmain", so a lost or added blank costs no edit in the near-miss test.
  std::u32string out;
  for (const char32_t c : to_chars(callout_match_key(text))) {
    if (!is_white_space(c)) out.push_back(c);
  }
  return out;
}

/// Names with their keys worked out once: the near-miss test looks at every
/// name of a table, or of all tables, for each text it is given.
struct KeyedName {
  std::string_view name;
  std::string key;
  std::u32string compact;
};

// The names keep table order, while the word keys must stay sorted because near_miss_in searches
// them by bisection.
struct NearMissIndex {
  std::vector<KeyedName> names;
  std::vector<std::string> word_keys;  // sorted, each once
};

template <typename Names>
NearMissIndex build_near_miss_index(const Names& tables) {
  NearMissIndex index;
  for (const CalloutTable table : tables) {
    for (const std::string_view name : table) {
      index.names.push_back(KeyedName{name, callout_match_key(name), compact_key(name)});
      for (const std::string_view word : split_white_space(name)) index.word_keys.push_back(callout_match_key(word));
    }
  }
  std::sort(index.word_keys.begin(), index.word_keys.end());
  index.word_keys.erase(std::unique(index.word_keys.begin(), index.word_keys.end()), index.word_keys.end());
  return index;
}

/// One index a map in table order, then one of every map together.
const std::vector<NearMissIndex>& built_in_near_miss_indexes() {
  // A static local is initialised once, even with several threads calling. Position i belongs to
  // CALLOUT_TABLES[i] and the combined index is last; near_miss_callout and
  // near_miss_callout_any_map rely on that order.
  static const std::vector<NearMissIndex> indexes = [] {
    std::vector<NearMissIndex> out;
    std::vector<CalloutTable> every_map;
    for (const MapCallouts& table : CALLOUT_TABLES) {
      out.push_back(build_near_miss_index(std::array<CalloutTable, 1>{table.names}));
      every_map.push_back(table.names);
    }
    out.push_back(build_near_miss_index(every_map));
    return out;
  }();
  return indexes;
}

// Mends a text to the single name within one edit of it. With "b main" in the table, "b maim" is
// one edit away and "bmain" none, so both give "b main". If the table also had "b mail", "b maim"
// would be one edit from each, and the result is marked as several with no name.
NearMiss near_miss_in(std::string_view text, const NearMissIndex& index) {
  const std::string key = callout_match_key(text);
  const std::u32string compact = compact_key(text);
  if (compact.size() < kNearMissMinChars) return {};
  // A word the names use ("main") is read right however near another
  // name's word ("mail"): only a word no name has is mended.
  const std::vector<std::string_view> words = split_white_space(key);
  const bool all_known = std::all_of(words.begin(), words.end(), [&](std::string_view word) {
    return std::binary_search(index.word_keys.begin(), index.word_keys.end(), word);
  });
  if (all_known) return {};
  NearMiss found;
  bool two_off = false;
  for (const KeyedName& name : index.names) {
    if (name.key == key) return {};
    // The first character must agree, which keeps "a main" from being mended to "b main". The
    // empty test has to come first, as front() needs a character.
    if (name.compact.empty() || name.compact.front() != compact.front()) continue;
    const std::size_t edits = edit_distance(name.compact, compact);
    two_off = two_off || edits == 2;
    if (edits > 1) continue;
    // The same name met again on another map is no conflict; only a different name makes the
    // result ambiguous.
    if (found.name && *found.name != name.name) found.several = true;
    found.name = name.name;
  }
  if (found.several) found.name.reset();
  // Two edits never yield a name. They are reported only when no name was closer, so the flag
  // cannot appear beside a match or an ambiguity.
  found.two_off = two_off && !found.name && !found.several;
  return found;
}

}  // namespace

NearMiss near_miss_callout(std::string_view text, CalloutTable table) {
  const std::vector<NearMissIndex>& indexes = built_in_near_miss_indexes();
  for (std::size_t i = 0; i < CALLOUT_TABLES.size(); ++i) {
    // A built-in table is recognised by its address, not its content. Any other table gets a fresh
    // index on each call, which costs a full keying and sort.
    if (CALLOUT_TABLES[i].names.data() == table.data()) return near_miss_in(text, indexes[i]);
  }
  return near_miss_in(text, build_near_miss_index(std::array<CalloutTable, 1>{table}));
}

NearMiss near_miss_callout_any_map(std::string_view text) {
  return near_miss_in(text, built_in_near_miss_indexes().back());
}

// Slashes count as blanks and runs of blanks shrink to one, so "A / Main" becomes "A Main". Case
// is kept.
std::string respace_callout(std::string_view text) {
  std::string spaced(text);
  std::replace(spaced.begin(), spaced.end(), '/', ' ');
  std::replace(spaced.begin(), spaced.end(), '\\', ' ');
  return join_words(split_white_space(spaced));
}

std::string dotless_i_as_i(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (std::size_t at = 0; at < key.size(); ++at) {
    // The dotless letter takes two bytes in UTF-8, hence the two-byte comparison and the extra
    // step past the second one.
    if (key.substr(at, 2) == "ı") {
      out.push_back('i');
      ++at;
    } else {
      out.push_back(key[at]);
    }
  }
  return out;
}

// Index keys still hold the dotless letter, so lookups must pass an entry's key through
// dotless_i_as_i before comparing it with this one.
std::string gamedata_match_key(std::string_view text) {
  return dotless_i_as_i(callout_match_key(fold_circumflex(text)));
}

std::optional<CalloutTable> callout_table_for_map(std::string_view map) {
  const std::string key = lower_case_full(trim_white_space(map));
  for (const MapCallouts& table : CALLOUT_TABLES) {
    if (table.map == key) return table.names;
  }
  return std::nullopt;
}

// Expects a word already in callout_match_key form and returns the table's own spelling: the key
// "rafter" can return "rafters". Table names win over spawn names.
std::optional<std::string_view> callout_word_in_table(CalloutTable table, std::string_view word_key) {
  std::optional<std::string_view> found;
  for_each_name(table, [&](std::string_view name) {
    // The walk cannot be stopped from inside, so this test keeps later names from replacing the
    // first hit.
    if (found) return;
    for (const std::string_view word : split_white_space(name)) {
      if (callout_match_key(word) == word_key) {
        found = word;
        return;
      }
    }
  });
  return found;
}

bool is_table_callout_or_spawn(std::string_view text, std::string_view map) {
  const std::optional<CalloutTable> table = callout_table_for_map(map);
  // Without a known map even a spawn name is refused, whereas is_callout_name_on then accepts a
  // name from any map.
  if (!table) return false;
  const std::string_view trimmed = trim_white_space(text);
  return is_table_name(*table, trimmed) || is_spawn_name(trimmed);
}

bool is_callout_name_on(std::string_view text, std::string_view map) {
  const std::string_view trimmed = trim_white_space(text);
  if (const std::optional<CalloutTable> table = callout_table_for_map(map)) return is_table_name(*table, trimmed);
  return std::any_of(CALLOUT_TABLES.begin(), CALLOUT_TABLES.end(),
                     [&](const MapCallouts& maps) { return is_table_name(maps.names, trimmed); });
}

namespace {

bool has_lettered_site(const CalloutTable& table, std::string_view word) {
  return std::any_of(table.begin(), table.end(), [&](std::string_view name) {
    const std::vector<std::string_view> words = split_white_space(name);
    return words.size() == 2 && (words[0] == "a" || words[0] == "b" || words[0] == "c") && words[1] == word;
  });
}

}  // namespace

// True for a word that is a place only behind a site letter. If a table has "a main" and "b main"
// but no plain "main", then "main" qualifies; a plain "main" entry would make it a name of its
// own. The text is compared as given, so it must have the table's case.
bool is_letterless_site_name(std::string_view callout, std::string_view map) {
  const std::optional<std::string_view> word = single_word(callout);
  if (!word || is_spawn_name(*word)) return false;
  if (const std::optional<CalloutTable> table = callout_table_for_map(map)) {
    return !is_table_name(*table, *word) && has_lettered_site(*table, *word);
  }
  // The map not known yet: a word no map names alone and some map names
  // behind a site letter ("site" of a lost "B Site") is no place either.
  bool lettered = false;
  for (const std::string_view name : MAP_NAMES) {
    const std::optional<CalloutTable> table = callout_table_for_map(name);
    if (!table) continue;
    // One map that uses the bare word settles the answer, so a lettered hit on an earlier map
    // cannot end the loop.
    if (is_table_name(*table, *word)) return false;
    lettered = lettered || has_lettered_site(*table, *word);
  }
  return lettered;
}

// True when each name holding the word is just that word and "mid", in either order. With "mid
// courtyard" as the only such name, "courtyard" qualifies; a further "a courtyard" would rule it
// out. An unknown map gives false.
bool is_mid_only_name(std::string_view callout, std::string_view map) {
  const std::optional<CalloutTable> table = callout_table_for_map(map);
  if (!table) return false;
  const std::optional<std::string_view> word = single_word(callout);
  if (!word || is_table_name(*table, *word) || is_spawn_name(*word)) return false;
  bool contained = false;
  bool only_mid_shape = true;
  for_each_name(*table, [&](std::string_view name) {
    if (!has_word(name, *word)) return;
    contained = true;
    const std::vector<std::string_view> words = split_white_space(name);
    const bool mid_shape =
        words.size() == 2 && ((words[0] == "mid" && words[1] == *word) || (words[0] == *word && words[1] == "mid"));
    if (!mid_shape) only_mid_shape = false;
  });
  // A word found in no name leaves only_mid_shape true, so contained has to be tested as well.
  return contained && only_mid_shape;
}

std::optional<std::string> lookup_tr_gamedata_name(const TrGamedataIndex* index, std::string_view text) {
  if (index == nullptr) return std::nullopt;
  const std::string key = gamedata_match_key(text);
  for (const KeyedCallout& entry : index->full_names) {
    if (dotless_i_as_i(entry.key) == key) return entry.english;
  }
  return std::nullopt;
}

bool tr_gamedata_has_lettered_name(char letter, std::string_view word, std::span<const std::string_view> remaining,
                                   const TrGamedataIndex* index, bool enabled) {
  // With no words remaining there is no longer name to confirm. Otherwise the letter, the word and
  // the rest are joined, as in "b uzun koridor", and must match a full name, not just the start of
  // one. A null index gives false through the lookup.
  if (!enabled || remaining.empty()) return false;
  std::string name(1, letter);
  name.push_back(' ');
  name += word;
  for (const std::string_view rest : remaining) {
    name.push_back(' ');
    name += rest;
  }
  return lookup_tr_gamedata_name(index, name).has_value();
}

std::string normalize_callout_words(std::string_view callout) {
  const std::string spaced = respace_callout(callout);
  std::vector<std::string> words;
  for (const std::string_view word : split_white_space(spaced)) {
    const std::string key = callout_match_key(word);
    const auto row = std::find_if(TR_EN_CALLOUT_WORDS.begin(), TR_EN_CALLOUT_WORDS.end(),
                                  [&](const TurkishCalloutWord& r) { return callout_match_key(r.turkish) == key; });
    // Keys serve only to find the row. A word without one is lower-cased but keeps its plural "s",
    // so if "orta" maps to "mid", "Orta/Rafters" becomes "mid rafters".
    words.push_back(row != TR_EN_CALLOUT_WORDS.end() ? std::string(row->english) : lower_case_full(word));
  }
  return join_words(words);
}

std::optional<std::string> match_long_name_suffix_in(std::string_view text, CalloutTable table,
                                                     const TrGamedataIndex* index) {
  const std::vector<std::string_view> words = split_white_space(text);
  // Tries the last six words first and shortens to three, so the longest name at the end of the
  // text wins. Eight words give tails of 6, 5, 4 and 3; a text under three words never enters the
  // loop.
  for (std::size_t n = std::min<std::size_t>(6, words.size()); n >= 3; --n) {
    const std::span<const std::string_view> tail(words.end() - static_cast<std::ptrdiff_t>(n), words.end());
    const std::string suffix = join_words(tail);
    const std::string key = callout_match_key(suffix);
    for (const std::string_view name : table) {
      // At each length the table is asked before the game data. Spawn names are left out of both
      // searches.
      if (name.find("spawn") == std::string_view::npos && callout_match_key(name) == key) return std::string(name);
    }
    // Without an index only this half is skipped; shorter tails are still tried against the table.
    if (index == nullptr) continue;
    const std::string folded_key = gamedata_match_key(suffix);
    for (const KeyedCallout& entry : index->full_names) {
      if (entry.english.find("spawn") == std::string::npos && dotless_i_as_i(entry.key) == folded_key) {
        return entry.english;
      }
    }
  }
  return std::nullopt;
}

}  // namespace orvek::ocr
