/*
 * Reduces one location line to the words that name a place, then judges whether such a phrase can
 * be one. extract_callout_phrase works on a single word list: it trims noise in front, then debris
 * behind, and hands three or more remaining words to phrase_of_many_words, which picks the part to
 * keep. The trimming stops at one word, so a line of pure noise still yields a word such as "fps",
 * which is_resolvable_callout refuses. Both halves share the noun lists and the site-letter tests.
 */
#include "screens/callout_phrase.h"

#include <algorithm>
#include <vector>

#include "core/log.h"
#include "ocr/callout_lookup.h"
#include "ocr/text_match.h"
#include "ocr/unicode_text.h"
#include "screens/callout_log.h"
#include "services/switches.h"

namespace orvek::screens {
namespace {

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

bool has_letter(std::string_view text) {
  const std::u32string chars = ocr::to_chars(text);
  return std::any_of(chars.begin(), chars.end(), [](char32_t c) { return ocr::is_letter(c); });
}

bool has_digit(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::size_t letter_count(std::string_view text) {
  const std::u32string chars = ocr::to_chars(text);
  return static_cast<std::size_t>(
      std::count_if(chars.begin(), chars.end(), [](char32_t c) { return ocr::is_letter(c); }));
}

/// The word without non-alphanumeric characters at either end.
std::string strip_edges(std::string_view word, bool (*keep)(char32_t)) {
  std::u32string chars = ocr::to_chars(word);
  while (!chars.empty() && !keep(chars.front())) chars.erase(chars.begin());
  while (!chars.empty() && !keep(chars.back())) chars.pop_back();
  return ocr::to_utf8(chars);
}

bool alphanumeric(char32_t c) { return ocr::is_letter_or_digit(c); }
bool not_edge_punct(char32_t c) { return c != U',' && c != U'.' && c != U':' && c != U';'; }

bool is_orta(std::string_view word) { return ocr::lower_case_full(strip_edges(word, alphanumeric)) == "orta"; }

// The search resumes behind the inserted text, so a replacement is not scanned again. `from` must
// not be empty.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

/// A lone letter other than a site letter, the kind of debris OCR leaves at
/// the start of the line.
bool is_stray_letter(std::string_view word) {
  const std::u32string chars = ocr::to_chars(word);
  return chars.size() == 1 && ocr::is_letter(chars[0]) && !is_site_letter_char(chars[0]);
}

/// A two-character word of a site letter and an l-like character ("b|").
bool is_two_char_glued_site(std::string_view word) {
  const std::u32string chars = ocr::to_chars(word);
  return chars.size() == 2 && is_site_letter_char(chars[0]) && is_l_like_char(chars[1]);
}

bool is_gamedata_noun(std::string_view word, bool two_site_bare) {
  if (two_site_bare && word == "teleporter") return false;
  return listed(GAMEDATA_PLACE_NOUNS, word);
}

std::string join_from(const std::vector<std::string>& words, std::size_t from) {
  return ocr::join_words(std::span<const std::string>(words.begin() + static_cast<std::ptrdiff_t>(from), words.end()));
}

// A stray letter goes only when noise stands beside it. In "x 144 fps b site" the "x" is dropped
// because "144" follows, then "144" and "fps" go as noise, and the site letter "b" ends the loop.
// In "x b site" nothing is dropped here. The last word left is never removed.
void drop_leading_noise(std::vector<std::string>& words, bool orta_rule) {
  bool noise_dropped = false;
  while (words.size() > 1) {
    if (is_leading_noise_word(orta_rule, words.front())) {
      words.erase(words.begin());
      noise_dropped = true;
      continue;
    }
    if (!is_stray_letter(words.front())) return;
    if (noise_dropped) {
      words.erase(words.begin());
      continue;
    }
    if (!is_leading_noise_word(orta_rule, words[1])) return;
    words.erase(words.begin());
    noise_dropped = false;
  }
}

// A word without letters goes, and so does one with a digit if the map has no table or the word
// holds at most one letter. On a map with a table "mid mark3t" stays whole; without one it becomes
// "mid".
void drop_trailing_debris(std::vector<std::string>& words, bool map_has_table) {
  while (words.size() > 1) {
    const std::string& last = words.back();
    const bool debris = !has_letter(last) || (has_digit(last) && (!map_has_table || letter_count(last) <= 1));
    if (!debris) return;
    words.pop_back();
  }
}

/// A lone letter after a phrase that already opens with a site letter or
/// the mid prefix: no callout holds a second site letter or one after
/// "mid", and on the real HUD such a letter is the minimap's outline just
/// under the line ("mid market a", "b site a").
void drop_trailing_lone_letter(std::vector<std::string>& words) {
  if (words.size() < 3) return;
  const std::u32string first = ocr::to_chars(words.front());
  const bool opens_place = (first.size() == 1 && is_site_letter_char(first[0])) || words.front() == "mid" ||
                           is_orta(words.front());
  const std::u32string last = ocr::to_chars(words.back());
  if (opens_place && last.size() == 1 && ocr::is_letter(last[0])) words.pop_back();
}

// Needs at least two words, as it reads the last two before anything else. The order of the tests
// decides the result: a head word plus its follower, a place noun at the end, the first head word,
// then misread site letters. So "b foo market" gives "market", not the text from "b" on, since the
// noun is tested before the head search.
std::string phrase_of_many_words(const std::vector<std::string>& words) {
  const bool gamedata = services::sw::tr_gamedata();
  const bool two_site_bare = services::sw::callout_two_site_bare();
  const std::size_t n = words.size();
  const std::string last_two = words[n - 2] + " " + words[n - 1];
  if (is_callout_head_word(words[n - 2]) && has_site_or_place_word(last_two, gamedata, two_site_bare)) return last_two;
  if (listed(CALLOUT_PLACE_NOUNS, words.back()) || (gamedata && is_gamedata_noun(words.back(), two_site_bare))) {
    return words.back();
  }
  const auto head =
      std::find_if(words.begin(), words.end(), [](const std::string& w) { return is_callout_head_word(w); });
  if (head != words.end()) return join_from(words, static_cast<std::size_t>(head - words.begin()));
  if (services::sw::callout_tr_anchor()) {
    const bool glued_site = services::sw::callout_glued_site();
    if (glued_site && is_glued_site_word(words.back())) return words.back();
    // The last word is left out, as a site letter needs a place word behind it. "foo b| pazar"
    // becomes "b| pazar".
    for (std::size_t i = 0; i + 1 < n; ++i) {
      if (!is_two_char_glued_site(words[i])) continue;
      if (glued_site && words[i][0] == 'c') continue;
      return join_from(words, i);
    }
  }
  return ocr::join_words(words);
}

}  // namespace

bool is_site_letter_char(char32_t c) noexcept { return c == U'a' || c == U'b' || c == U'c'; }

bool is_l_like_char(char32_t c) noexcept {
  return c == U'l' || c == U'i' || c == U'j' || c == U'|' || c == U'ı' || c == U'1';
}

bool is_callout_head_word(std::string_view word) {
  const std::u32string chars = ocr::to_chars(word);
  if (chars.size() == 1 && is_site_letter_char(chars[0])) return true;
  if (word == "mid" || listed(CALLOUT_PLACE_NOUNS, word)) return true;
  if (services::sw::tr_gamedata() && is_gamedata_noun(word, services::sw::callout_two_site_bare())) return true;
  return services::sw::callout_tr_anchor() && ocr::lower_case_full(word) == "orta";
}

bool is_leading_noise_word(bool orta_rule, std::string_view word) {
  // Has to come first: "orta:" would otherwise count as noise because of its colon.
  if (orta_rule && is_orta(word)) return false;
  if (has_digit(word) || !has_letter(word)) return true;
  const std::string folded = ocr::fold_turkish_letters(word);
  for (const std::string_view fragment : CLIENT_OVERLAY_FRAGMENTS) {
    if (folded.find(fragment) != std::string::npos) return true;
  }
  if (word.find(':') != std::string_view::npos || word.find("•") != std::string_view::npos) return true;
  // Undoes an "m" read as "rn": "isternci" becomes "istemci", which holds "emci".
  const std::string form = replace_all(ocr::lower_case_full(word), "rn", "m");
  for (const std::string_view fragment : {"emci", "emct", "fps"}) {
    if (form.find(fragment) != std::string::npos) return true;
  }
  if (!services::sw::callout_tr_anchor()) return false;
  if (form.find("mci") != std::string::npos) return true;
  const std::u32string chars = ocr::to_chars(form);
  const bool only_i =
      std::all_of(chars.begin(), chars.end(), [](char32_t c) { return !ocr::is_letter(c) || c == U'i'; });
  // Catches words whose letters are all "i", such as "ii" or "i|i". A lone "i" is too short for
  // this and is left to the stray-letter rule in drop_leading_noise.
  return chars.size() >= 2 && has_letter(form) && only_i;
}

bool is_glued_site_word(std::string_view word) {
  const std::u32string chars = ocr::to_chars(word);
  return chars.size() >= 5 && is_site_letter_char(chars[0]) && is_l_like_char(chars[1]);
}

// A site letter counts when no other letter touches it. Digits and punctuation do not bind it, so
// "b-x" holds one and "blob" does not.
bool has_site_or_place_word(std::string_view text, bool gamedata_nouns, bool two_site_bare) {
  const std::string lower = ocr::lower_case_full(text);
  const std::u32string chars = ocr::to_chars(lower);
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (!is_site_letter_char(chars[i])) continue;
    const bool letter_before = i > 0 && ocr::is_letter(chars[i - 1]);
    const bool letter_after = i + 1 < chars.size() && ocr::is_letter(chars[i + 1]);
    if (!letter_before && !letter_after) return true;
  }
  auto holds = [&](std::string_view noun) {
    // Short nouns must stand as whole words, or "art" would be found in "start". Longer ones may
    // sit inside a word, so "midmarket" counts through "market".
    const bool short_word = noun.size() <= 4 && noun.find(' ') == std::string_view::npos;
    return short_word ? ocr::contains_word(lower, noun) : lower.find(noun) != std::string::npos;
  };
  if (std::any_of(CALLOUT_PLACE_NOUNS.begin(), CALLOUT_PLACE_NOUNS.end(), holds)) return true;
  if (!gamedata_nouns) return false;
  return std::any_of(GAMEDATA_PLACE_NOUNS.begin(), GAMEDATA_PLACE_NOUNS.end(),
                     [&](std::string_view noun) { return !(two_site_bare && noun == "teleporter") && holds(noun); });
}

std::string split_glued_site_letters(std::string_view text) {
  constexpr std::size_t kMinNounBytes = 4;
  std::vector<std::string> words;
  for (const std::string_view word : ocr::split_white_space(text)) {
    // "BElbow" becomes "B Elbow" with its case kept, while "AArt" is too short and stays one word.
    // The first byte is an ASCII letter, so cutting after it cannot split a UTF-8 character.
    // Game-data nouns count here whatever the switches say.
    const bool glued = word.size() > kMinNounBytes && std::string_view("ABCabc").find(word[0]) != std::string_view::npos;
    const std::string noun = glued ? ocr::lower_case_full(word.substr(1)) : std::string();
    if (glued && (listed(CALLOUT_PLACE_NOUNS, noun) || listed(GAMEDATA_PLACE_NOUNS, noun))) {
      words.emplace_back(word.substr(0, 1));
      words.emplace_back(word.substr(1));
    } else {
      words.emplace_back(word);
    }
  }
  return ocr::join_words(words);
}

std::string extract_callout_phrase(std::string_view text, bool map_has_table) {
  const std::string lower = ocr::lower_case_full(text);
  std::vector<std::string> words;
  for (const std::string_view word : ocr::split_white_space(lower)) words.emplace_back(word);
  const bool orta_rule = map_has_table && services::sw::callout_orta_head();
  drop_leading_noise(words, orta_rule);
  // is_callout_head_word compares with plain "orta", so edge characters that is_orta ignores, as
  // in "orta:", are removed here.
  if (orta_rule && !words.empty() && is_orta(words.front())) words.front() = "orta";
  // Has to precede the trimming behind: in "mid market a." the full stop goes first, and only then
  // is "a" a lone letter that drop_trailing_lone_letter removes. A last word of punctuation alone
  // is kept here and falls to drop_trailing_debris if other words remain.
  if (services::sw::callout_edge_punct() && !words.empty()) {
    std::string stripped = strip_edges(words.back(), not_edge_punct);
    if (!stripped.empty()) words.back() = std::move(stripped);
  }
  drop_trailing_debris(words, map_has_table);
  drop_trailing_lone_letter(words);
  // Two words skip phrase_of_many_words, so its glued-word case is repeated: "foo blobby" becomes
  // "blobby", but "mid blobby" stays whole because "mid" is a head word.
  if (words.size() == 2 && services::sw::callout_tr_anchor() && services::sw::callout_glued_site() &&
      !is_callout_head_word(words[0]) && is_glued_site_word(words[1])) {
    return words[1];
  }
  if (words.size() >= 3) return phrase_of_many_words(words);
  return ocr::join_words(words);
}

bool is_resolvable_callout(std::string_view callout, std::string_view map) {
  const bool full = has_site_or_place_word(callout, services::sw::tr_gamedata(), services::sw::callout_two_site_bare());
  if (!services::sw::callout_d3_scope()) return full;
  // A free site letter or one of CALLOUT_PLACE_NOUNS passes without a look at the table. A callout
  // such as "hut", known only through a game-data noun, must also satisfy
  // is_table_callout_or_spawn for this map.
  if (has_site_or_place_word(callout, false, false)) return true;
  if (full && ocr::is_table_callout_or_spawn(callout, map)) return true;
  if (full) {
    // The map name is printed only if it has a table; anything else is replaced by a fixed word,
    // so a misread name stays out of the log.
    const std::string shown_map = ocr::callout_table_for_map(map) ? callout_for_log(map) : "(bilinmeyen)";
    log::info("callout",
              "✗ '{}' {} haritasında yalnız D3 oyun verisi token'ıyla geçiyordu ve haritanın tablosunda yok — "
              "REDDEDİLDİ (tablo dışı çıplak ad yerine konumsuz)",
              callout_for_log(callout), shown_map);
  }
  return false;
}

}  // namespace orvek::screens
