/*
 * Prepares callout names for lookup: it defines the key under which spellings compare equal,
 * builds one map's Turkish to English index, and feeds known names to a lexicon. Each pair enters
 * the index under its full name, and again under its tail when both languages open with a matching
 * prefix. Texts looked up later must go through the same key steps, or they will miss.
 */
#include <algorithm>
#include <optional>
#include <utility>

#include "ocr/callout_tables.h"
#include "ocr/unicode_text.h"

namespace orvek::ocr {
namespace {

struct PrefixPair {
  std::string_view turkish;
  std::string_view english;
};

constexpr PrefixPair kTailPrefixes[] = {
    {"saldıran taraf ", "attacker side "},
    {"savunan taraf ", "defender side "},
    {"orta ", "mid "},
};

struct Tails {
  std::string_view turkish;
  std::string_view english;
};

bool is_site_prefix(std::string_view name, char letter) {
  return name.size() >= 2 && name[0] == letter && name[1] == ' ';
}

// Both names must carry the same prefix, otherwise the rest of one need not translate the rest of
// the other. "b ana" and "b main" give the tails "ana" and "main"; "b ana" and "a main" give
// nothing.
std::optional<Tails> corresponding_tails(const CalloutPair& pair) {
  for (const PrefixPair& prefix : kTailPrefixes) {
    if (pair.turkish.starts_with(prefix.turkish) && pair.english.starts_with(prefix.english)) {
      return Tails{pair.turkish.substr(prefix.turkish.size()), pair.english.substr(prefix.english.size())};
    }
  }
  for (const char letter : {'a', 'b', 'c'}) {
    if (is_site_prefix(pair.turkish, letter) && is_site_prefix(pair.english, letter)) {
      return Tails{pair.turkish.substr(2), pair.english.substr(2)};
    }
  }
  return std::nullopt;
}

std::string turkish_key(std::string_view text) { return callout_match_key(fold_circumflex(text)); }

}  // namespace

std::string callout_match_key(std::string_view text) {
  std::string key;
  for (const std::string_view word : split_white_space(text)) {
    std::string lower;
    for (const char32_t c : to_chars(word)) {
      for (const char32_t l : lower_char(c)) append_utf8(lower, l);
    }
    // Drops one plural "s", so "rafters" and "rafter" share a key, while three-byte words such as
    // "gas" stay whole. The length is in bytes. Build a key once only: "glass" becomes "glas", and
    // a second pass would make it "gla".
    if (lower.size() > 3 && lower.back() == 's') lower.pop_back();
    if (!key.empty()) key.push_back(' ');
    key += lower;
  }
  return key;
}

std::string fold_circumflex(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (const DecodedChar& c : decode_utf8(text)) {
    // Invalid bytes go to the default branch and are copied unchanged. Capitals fold to small
    // letters here, but other letters keep their case.
    switch (c.valid ? c.cp : 0) {
      case U'â':
      case U'Â':
        out.push_back('a');
        break;
      case U'î':
      case U'Î':
        out.push_back('i');
        break;
      case U'û':
      case U'Û':
        out.push_back('u');
        break;
      default:
        out.append(text.substr(at, c.bytes));
    }
    at += c.bytes;
  }
  return out;
}

TrGamedataIndex build_map_callout_index(std::string_view map, std::span<const CalloutPair> pairs) {
  TrGamedataIndex index;
  index.map = std::string(map);
  for (const CalloutPair& pair : pairs) {
    index.full_names.push_back({turkish_key(pair.turkish), std::string(pair.english)});
    const std::optional<Tails> tails = corresponding_tails(pair);
    if (!tails) continue;
    std::vector<std::string> word_keys;
    for (const std::string_view word : split_white_space(tails->turkish)) word_keys.push_back(turkish_key(word));
    // When two pairs share a tail, the first one's English name stands, so the order of the pairs
    // matters. A tail without words is stored in neither list.
    if (word_keys.size() == 1) {
      const bool known = std::any_of(index.single_word_tails.begin(), index.single_word_tails.end(),
                                     [&](const KeyedCallout& tail) { return tail.key == word_keys.front(); });
      if (!known) index.single_word_tails.push_back({std::move(word_keys.front()), std::string(tails->english)});
    } else if (word_keys.size() > 1) {
      const bool known = std::any_of(index.multi_word_tails.begin(), index.multi_word_tails.end(),
                                     [&](const KeyedCalloutTail& tail) { return tail.word_keys == word_keys; });
      if (!known) index.multi_word_tails.push_back({std::move(word_keys), std::string(tails->english)});
    }
  }
  return index;
}

// Names are passed on unfiltered, so the sink must cope with one that comes more than once.
void build_callout_lexicon(const std::function<void(std::string_view)>& sink) {
  for (const MapCallouts& table : CALLOUT_TABLES) {
    for (const std::string_view name : table.names) sink(name);
  }
  for (const MapCalloutPairs& map : TR_GAMEDATA_PAIRS) {
    for (const CalloutPair& pair : map.pairs) {
      sink(pair.english);
      sink(pair.turkish);
    }
  }
}

}  // namespace orvek::ocr
