#pragma once
// Lookups over the per-map callout tables (callout_tables.h): which table a
// map has, which table word a recognised word stands for, and the shape
// tests the location reader uses to refuse a place name the map does not
// have. Pure functions over constant data; any thread.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ocr/callout_tables.h"

namespace orvek::ocr {

/// One map's canonical callout names, in table order.
using CalloutTable = std::span<const std::string_view>;

struct TurkishCalloutWord {
  std::string_view turkish;  // written without Turkish letters, as OCR often reads it
  std::string_view english;
};

/// Turkish callout words to the English table word; the first row whose
/// Turkish key matches decides.
inline constexpr auto TR_EN_CALLOUT_WORDS = std::to_array<TurkishCalloutWord>({
    {"lobi", "lobby"},       {"lobisi", "lobby"},       {"orta", "mid"},
    {"ana", "main"},         {"pazar", "market"},       {"cennet", "heaven"},
    {"cehennem", "hell"},    {"bolge", "site"},         {"baglanti", "link"},
    {"kupa", "trophy"},      {"bahce", "garden"},       {"ust", "top"},
    {"alt", "bottom"},       {"agac", "tree"},          {"donemec", "bend"},
    {"kirisler", "rafters"}, {"kiris", "rafters"},      {"carsi", "market"},
    {"hucre", "cubby"},      {"cesme", "fountain"},     {"resim", "art"},
    {"pencere", "window"},   {"uzun", "long"},          {"garaj", "garage"},
    {"kule", "tower"},       {"kanalizasyon", "sewer"}, {"kapilar", "doors"},
    {"seramikler", "tiles"}, {"seramik", "tiles"},      {"hol", "hall"},
    {"botge", "site"},       {"kok", "root"},           {"merdivenler", "stairs"},
    {"merdiven", "stairs"},  {"selale", "waterfall"},
});
static_assert(TR_EN_CALLOUT_WORDS.size() == 35);

/// The table of the trimmed, lower-cased map name; nothing for "unknown",
/// an empty name or a map without a table.
[[nodiscard]] std::optional<CalloutTable> callout_table_for_map(std::string_view map);

/// The first word, spelled as in the name, of the table's names and then of
/// SPAWN_NAMES whose callout key equals `word_key`.
[[nodiscard]] std::optional<std::string_view> callout_word_in_table(CalloutTable table, std::string_view word_key);

/// True when `text` (trimmed) is byte for byte one of the map's names or a
/// spawn name; always false on a map without a table.
[[nodiscard]] bool is_table_callout_or_spawn(std::string_view text, std::string_view map);

/// True when the trimmed text is a name of the map's table, or, for a map
/// with no table (none known yet), of some map's table.
[[nodiscard]] bool is_callout_name_on(std::string_view text, std::string_view map);

/// True for a one-word callout the map only has behind a site letter: not a
/// name itself, but "a <word>", "b <word>" or "c <word>" is ("main" on ascent).
/// With the map unknown, over every map: named alone on none, behind a site
/// letter on one at least ("site").
[[nodiscard]] bool is_letterless_site_name(std::string_view callout, std::string_view map);

/// True for a one-word callout the map only has as "mid <word>" or
/// "<word> mid" ("courtyard" on ascent).
[[nodiscard]] bool is_mid_only_name(std::string_view callout, std::string_view map);

/// How recognised text is compared with the Turkish game-data names: the
/// callout key of the circumflex-folded text, with "ı" read as "i". The HUD
/// writes callouts in capitals, and lower-casing the capital "I" of a Turkish
/// word ("BAĞLANTI") can only give "i", so the dotless letter never survives
/// the recogniser's lower-casing.
[[nodiscard]] std::string gamedata_match_key(std::string_view text);
/// A stored game-data key in the same form.
[[nodiscard]] std::string dotless_i_as_i(std::string_view key);

/// The English name whose Turkish full-name key equals the game-data key of
/// the text; nothing without an index.
[[nodiscard]] std::optional<std::string> lookup_tr_gamedata_name(const TrGamedataIndex* index, std::string_view text);

/// Whether "<letter> <word> <remaining…>" is a Turkish game-data name of the
/// map; false while `enabled` is off or nothing remains after `word`.
[[nodiscard]] bool tr_gamedata_has_lettered_name(char letter, std::string_view word,
                                                 std::span<const std::string_view> remaining,
                                                 const TrGamedataIndex* index, bool enabled);

/// The callout with "/" and "\" as blanks, single-spaced, and each word that
/// is a Turkish callout word (TR_EN_CALLOUT_WORDS) turned into its English
/// word; other words lower-cased. No table lookup.
[[nodiscard]] std::string normalize_callout_words(std::string_view callout);

/// The longest tail of 3 to 6 words that is a name of the table (spawn names
/// left out), else a Turkish full name of `index` (pairs naming a spawn left
/// out). Texts under 3 words never match.
[[nodiscard]] std::optional<std::string> match_long_name_suffix_in(std::string_view text, CalloutTable table,
                                                                   const TrGamedataIndex* index);

/// What the near-miss test found for a text: the one name it misses by a
/// single character, or that two different names lie that close, or, with
/// no name that close, that one lies two characters off.
struct NearMiss {
  std::optional<std::string_view> name;
  bool several = false;  // two different names one character away, and the text none of them
  bool two_off = false;  // no name one character away, and one two away
};

/// The one name of `table` that `text` misses by a single character, blanks
/// not counted: the small, soft letters of the line lose or blur one of
/// theirs ("a ste" and "asie" for "a site", "mid canno" for "mid cannon"
/// where the line's last letter is cut off). The first character, which
/// tells the sites and the middle apart, must be as read. No name when the
/// text already is a name under its key, when two different names are that
/// close ("a cobby": "a cubby" and "a lobby"; `several` says so), when every
/// word of the text is a word of some name, or for a text of under 4 letters
/// and digits. A text two characters off a name, with the same first
/// character, and no name nearer, sets `two_off` ("a sae" of a blurred
/// "a site", "b yeltew" of "b yellow").
[[nodiscard]] NearMiss near_miss_callout(std::string_view text, CalloutTable table);
/// The same over the names of every map, for a line read while the map is
/// not known: a name the maps share counts once.
[[nodiscard]] NearMiss near_miss_callout_any_map(std::string_view text);

/// "/" and "\" as blanks, split on white space, joined by single blanks.
[[nodiscard]] std::string respace_callout(std::string_view text);

/// Words (strings or string views) joined by single blanks.
template <typename Words>
[[nodiscard]] std::string join_words(const Words& words) {
  std::string out;
  for (const auto& word : words) {
    if (!out.empty()) out.push_back(' ');
    out += word;
  }
  return out;
}

}  // namespace orvek::ocr
