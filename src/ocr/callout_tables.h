#pragma once
// The built-in callout knowledge: each map's canonical English callout names,
// the English and Turkish name pairs the game client uses for the same places,
// the comparison key that OCR text and table names are matched under, and the
// per-map index of the Turkish names. All names are lower case; Turkish names
// keep their Turkish letters. Order is behaviour wherever a lookup takes the
// first hit.

#include <array>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::ocr {

struct MapCallouts {
  std::string_view map;  // lower-case English map name
  std::span<const std::string_view> names;
};

struct CalloutPair {
  std::string_view english;
  std::string_view turkish;
};

struct MapCalloutPairs {
  std::string_view map;
  std::span<const CalloutPair> pairs;
};

/// 13 maps, 453 names, maps in the order abyss, ascent, bind, breeze,
/// corrode, fracture, haven, icebox, lotus, pearl, split, summit, sunset.
extern const std::array<MapCallouts, 13> CALLOUT_TABLES;
/// The same 13 maps in the same order, 274 pairs.
extern const std::array<MapCalloutPairs, 13> TR_GAMEDATA_PAIRS;

/// Walked after a map's own names by every lookup that walks a table.
inline constexpr auto SPAWN_NAMES =
    std::to_array<std::string_view>({"attacker spawn", "defender spawn", "ct spawn", "t spawn"});

/// Words split on white space, each lower-cased character by character, a
/// final "s" dropped from words longer than 3 bytes, joined by single spaces:
/// "A Screens" → "a screen". Turkish letters are not folded.
[[nodiscard]] std::string callout_match_key(std::string_view text);

/// â î û and Â Î Û to a i u; Turkish game-data text is keyed after this.
[[nodiscard]] std::string fold_circumflex(std::string_view text);

struct KeyedCallout {
  std::string key;      // key of the circumflex-folded Turkish text
  std::string english;  // the English name or tail it stands for
};

struct KeyedCalloutTail {
  std::vector<std::string> word_keys;  // one key per Turkish tail word
  std::string english;
};

/// One map's index of the Turkish game-data names. A tail is what follows
/// corresponding prefixes of the two names ("saldıran taraf "/"attacker side ",
/// "savunan taraf "/"defender side ", "orta "/"mid ", or one site letter a, b
/// or c and a blank on both sides); a repeated tail key keeps its first pair.
struct TrGamedataIndex {
  std::string map;
  std::vector<KeyedCallout> full_names;  // every pair, in pair order
  std::vector<KeyedCallout> single_word_tails;
  std::vector<KeyedCalloutTail> multi_word_tails;
};

/// Builds one map's index from its pairs, in pair order. Cannot fail.
[[nodiscard]] TrGamedataIndex build_map_callout_index(std::string_view map, std::span<const CalloutPair> pairs);

/// Hands every callout name to `sink`, exactly as stored and with repeats:
/// each map's table names, then each map's pairs (English, then Turkish), maps
/// in table order. 1001 calls; the sink decides about duplicates.
void build_callout_lexicon(const std::function<void(std::string_view)>& sink);

}  // namespace orvek::ocr
