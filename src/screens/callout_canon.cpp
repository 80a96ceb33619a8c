/*
 * Turns a recognised place phrase into a name from the map's callout table, or refuses it.
 * canonicalize_callout tries the Turkish game data for the whole phrase, then snap_callout, which
 * compares whole names and then translates word by word. If that finds nothing, recover builds
 * repaired candidates and sends each through the same lookups. A phrase that still has no match
 * passes through only if it is not close to a known name and shows no sign of misreading. Switches
 * in services::sw are read during the calls and turn single steps on or off.
 */
#include "screens/callout_canon.h"

#include <algorithm>
#include <vector>

#include "core/log.h"
#include "ocr/unicode_text.h"
#include "screens/callout_log.h"
#include "screens/callout_maps.h"
#include "screens/callout_phrase.h"
#include "services/switches.h"

namespace orvek::screens {
namespace {

using ocr::callout_match_key;
using ocr::CalloutTable;

bool is_quote(char32_t c) { return c == U'\'' || c == U'"' || c == U'‘' || c == U'’' || c == U'“' || c == U'”'; }

// Meant for phrases that every lookup has already failed to turn into a table name; only then do
// Turkish letters, digits or stray punctuation count as signs of a misreading. Plain ASCII letters
// and spaces are never marks, whereas "m1d" is marked by its digit.
bool is_damage_mark(char32_t c) {
  switch (c) {
    case U'ç':
    case U'Ç':
    case U'ö':
    case U'Ö':
    case U'ü':
    case U'Ü':
    case U'ğ':
    case U'Ğ':
    case U'ı':
    case U'İ':
    case U'ş':
    case U'Ş':
    // The combining dot above, which full lower-casing of 'İ' leaves behind the i. It is a
    // combining mark rather than a letter, so it needs a case of its own.
    case 0x0307:
    case U'•':
    case U'!':
    case U'"':
    case U'\'':
    case U':':
    case U'|':
      return true;
    default:
      return ocr::is_ascii_digit(c) || (c > 0x7F && ocr::is_letter(c));
  }
}

// Copies the words because replace_runs rewrites the list, which views into the caller's text
// would not allow.
std::vector<std::string> owned_words(std::string_view text) {
  std::vector<std::string> words;
  for (const std::string_view word : ocr::split_white_space(text)) words.emplace_back(word);
  return words;
}

/// The first table name, then spawn name, whose key equals `key`.
std::optional<std::string_view> name_with_key(CalloutTable table, std::string_view key) {
  for (const std::string_view name : table) {
    if (callout_match_key(name) == key) return name;
  }
  for (const std::string_view name : ocr::SPAWN_NAMES) {
    if (callout_match_key(name) == key) return name;
  }
  return std::nullopt;
}

/// True when `phrase` (one or more words) occurs as whole words in `name`.
bool name_holds_words(std::string_view name, const std::vector<std::string_view>& phrase) {
  const std::vector<std::string_view> words = ocr::split_white_space(name);
  if (phrase.empty() || phrase.size() > words.size()) return false;
  // Slides a window over the words, so "main" is found in "b main" but "mid" is not found in
  // "middle".
  for (std::size_t at = 0; at + phrase.size() <= words.size(); ++at) {
    if (std::equal(phrase.begin(), phrase.end(), words.begin() + static_cast<std::ptrdiff_t>(at))) return true;
  }
  return false;
}

/// A word that, as far as the table and the spawn names go, only ever names
/// a spawn. A word no name holds is not judged here.
bool occurs_only_in_spawn_names(CalloutTable table, std::string_view word) {
  // `word` may itself hold several words, because the English side of a game-data tail can be
  // longer than one word. It then has to occur as a connected run.
  const std::vector<std::string_view> phrase = ocr::split_white_space(word);
  bool contained = false;
  // Names without the phrase count as fine, so the tests below fail only on a name that holds the
  // phrase but not "spawn". If "attacker spawn" is the sole name holding "attacker", the word is
  // spawn-only; an "attacker lobby" in the table would change that. `contained` rules out a phrase
  // that no name holds, which would otherwise pass both tests.
  auto spawn_only = [&](std::string_view name) {
    if (!name_holds_words(name, phrase)) return true;
    contained = true;
    return name_holds_words(name, {"spawn"});
  };
  const bool table_ok = std::all_of(table.begin(), table.end(), spawn_only);
  const bool spawns_ok = std::all_of(ocr::SPAWN_NAMES.begin(), ocr::SPAWN_NAMES.end(), spawn_only);
  return contained && table_ok && spawns_ok;
}

/// Replaces every run of words equal to `from` (by recovery key) with `to`.
bool replace_runs(std::vector<std::string>& words, const std::vector<std::string>& from_keys,
                  const std::vector<std::string_view>& to) {
  // An empty run would match at every position and advance by zero words, so the loop would never
  // end.
  if (from_keys.empty()) return false;
  bool replaced = false;
  std::vector<std::string> out;
  for (std::size_t at = 0; at < words.size();) {
    bool run = at + from_keys.size() <= words.size();
    for (std::size_t k = 0; run && k < from_keys.size(); ++k) {
      run = ocr::gamedata_match_key(words[at + k]) == ocr::dotless_i_as_i(from_keys[k]);
    }
    // The inserted words are not scanned again. Replacing [b, c] with [x] in [a, b, c] gives [a,
    // x], and the scan continues after c.
    if (run) {
      out.insert(out.end(), to.begin(), to.end());
      at += from_keys.size();
      replaced = true;
    } else {
      out.push_back(words[at++]);
    }
  }
  words = std::move(out);
  return replaced;
}

// Keeps a translation from bringing in words this map does not use. Text without any words counts
// as true.
bool all_table_words(CalloutTable table, std::string_view english) {
  const std::vector<std::string_view> words = ocr::split_white_space(english);
  return std::all_of(words.begin(), words.end(), [&](std::string_view w) {
    return ocr::callout_word_in_table(table, callout_match_key(w)).has_value();
  });
}

/// Rewrites the Turkish multi-word tails and compound terms of `words` into
/// the English table words; nothing when no run was rewritten.
std::optional<std::string> turkish_derived(CalloutTable table, std::vector<std::string> words,
                                           const ocr::TrGamedataIndex* index) {
  // The game-data tails run first, each on the result of the one before, and the compound terms
  // only see what the tails left. The order of both lists therefore affects the outcome.
  bool replaced = false;
  if (index != nullptr) {
    for (const ocr::KeyedCalloutTail& tail : index->multi_word_tails) {
      // A tail whose English words are not all in this map's table is skipped, since its result
      // could not be resolved later.
      if (!all_table_words(table, tail.english)) continue;
      replaced |= replace_runs(words, tail.word_keys, ocr::split_white_space(tail.english));
    }
  }
  for (const CompoundWord& compound : TR_COMPOUND_WORDS) {
    if (!ocr::callout_word_in_table(table, callout_match_key(compound.english))) continue;
    std::vector<std::string> keys;
    for (const std::string_view w : ocr::split_white_space(compound.turkish))
      keys.push_back(ocr::gamedata_match_key(w));
    replaced |= replace_runs(words, keys, {compound.english});
  }
  // Without a rewrite there is no candidate, which spares the caller from looking up the same text
  // twice.
  if (!replaced) return std::nullopt;
  return ocr::join_words(words);
}

/// A site letter glued to the next word ("a|main", "blobby"): the letter,
/// then the rest of the word without the l-like character, then the rest.
std::optional<std::string> glued_site_repair(CalloutTable table, std::string_view text,
                                             const ocr::TrGamedataIndex* index) {
  const std::vector<std::string_view> words = ocr::split_white_space(text);
  if (words.empty()) return std::nullopt;
  const std::u32string first = ocr::to_chars(words.front());
  if (first.size() < 2) return std::nullopt;
  // Setting bit 0x20 lower-cases an ASCII letter: 'B' is 0x42 and becomes 0x62, 'b'. Other
  // characters stay as they are and are left to the site-letter test.
  const char32_t c0 = ocr::is_ascii_letter(first[0]) ? (first[0] | 0x20) : first[0];
  if (!is_site_letter_char(c0) || !is_l_like_char(first[1])) return std::nullopt;
  const std::span<const std::string_view> following(words.begin() + 1, words.end());
  std::vector<std::string> out{std::string(1, static_cast<char>(c0))};
  // The first word is just the letter and the l-like character, as in "a| main", which becomes "a
  // main". With no word after it, only a bare letter would remain, so there is nothing to repair.
  if (first.size() == 2) {
    if (following.empty()) return std::nullopt;
  } else {
    const std::u32string suffix_chars = first.substr(2);
    // Shorter remainders are too weak as evidence of a glued word. "a|main" leaves "main" with
    // four characters and goes on, while "a|up" leaves "up" and is refused.
    if (suffix_chars.size() < 3) return std::nullopt;
    const std::string suffix = ocr::to_utf8(suffix_chars);
    // A word that is already known is not glued. Without this test a real name such as "alley"
    // could be split after its first letter.
    if (translate_callout_word(table, callout_match_key(words.front()), index, std::nullopt)) return std::nullopt;
    const bool suffix_known = translate_callout_word(table, callout_match_key(suffix), index, std::nullopt).has_value();
    // A remainder that is unknown by itself gets a second chance: the game data is asked about it
    // together with the site letter and the words that follow.
    if (!suffix_known && !ocr::tr_gamedata_has_lettered_name(static_cast<char>(c0), suffix, following, index,
                                                             services::sw::callout_glued_phrase())) {
      return std::nullopt;
    }
    out.push_back(suffix);
  }
  out.insert(out.end(), following.begin(), following.end());
  return ocr::join_words(out);
}

// The flag travels with the text so that snap_callout can treat the words as translated, although
// they already look like English ones by then.
struct Candidate {
  std::string text;
  bool turkish_derived = false;
};

// Builds up to three candidates, each on top of the previous repair: quotes removed, then Turkish
// terms rewritten, then a glued site letter split off. The original phrase is not among them
// because canonicalize_callout has already looked it up. The list can be empty.
std::vector<Candidate> recovery_candidates(CalloutTable table, const std::string& t,
                                           const ocr::TrGamedataIndex* index) {
  std::vector<Candidate> candidates;
  std::optional<std::string> dequoted;
  if (services::sw::callout_dequote()) dequoted = dequote_callout(t);
  if (dequoted) candidates.push_back({*dequoted, false});
  const std::string& w = dequoted ? *dequoted : t;
  const std::optional<std::string> derived = turkish_derived(table, owned_words(w), index);
  if (derived) candidates.push_back({*derived, true});
  if (auto glued = glued_site_repair(table, derived ? *derived : w, index)) {
    // A split made on the rewritten text inherits the translated flag, so it faces the same strict
    // check as its source.
    candidates.push_back({std::move(*glued), derived.has_value()});
  }
  return candidates;
}

// Only writes the log line; the refusal itself is the caller's return of nothing.
void log_invented(std::string_view message_kind, const std::string& t, std::string_view map, const std::string& n) {
  log::info("callout", "✗ '{}' {} haritasında {} '{}' adını kuruyor — REDDEDİLDİ (uydurma yer adı yerine konumsuz)",
            callout_for_log(t), callout_for_log(map), message_kind, callout_for_log(n));
}

// A phrase one character off a name is that name misread. One character off
// two names it is as surely misread, and which name it was is a guess: it is
// not passed on as a clean phrase either ("a sate" of "a site" beside
// "a gate" on a blurred line). Two characters off a name, it is still far
// likelier that name misread than a place the tables lack: on the real
// frames and their blurred and recompressed copies every such phrase was a
// misread ("a sae" of "a site", "b yeltew" of "b yellow"), so it is refused
// too, where it could not be mended with any confidence.
bool near_a_name(const ocr::NearMiss& near) { return near.name || near.several || near.two_off; }

// Call this only when near_a_name holds. A single name one character away is used as the answer;
// the other two cases are refused. The final message relies on that precondition, as two equally
// close names are then the only case left.
std::optional<std::string> mended_or_refused(const std::string& t, const ocr::NearMiss& near, std::string_view map) {
  if (near.name) {
    log::info("callout", "snap '{}' → '{}' (bir harf farkla, harita: {})", callout_for_log(t), *near.name,
              callout_for_log(map));
    return std::string(*near.name);
  }
  if (near.two_off) {
    log::info("callout", "✗ '{}' {} haritasında bir ada iki harf uzak — REDDEDİLDİ (uydurma yer adı yerine konumsuz)",
              callout_for_log(t), callout_for_log(map));
    return std::nullopt;
  }
  log::info("callout",
            "✗ '{}' {} haritasında iki ada birden bir harf uzak — REDDEDİLDİ (uydurma yer adı yerine konumsuz)",
            callout_for_log(t), callout_for_log(map));
  return std::nullopt;
}

// Tries every candidate until one resolves, then works through the reasons to refuse, and returns
// the phrase unchanged only when none applies. `spawn_mark` comes from the first lookup and can
// also be set by a candidate.
std::optional<std::string> recover(CalloutTable table, const std::string& t, std::string_view map,
                                   const ocr::TrGamedataIndex* index, bool spawn_mark) {
  // Keeps the first invented name for the log and does not refuse yet, because a later candidate
  // may still resolve to a real name.
  std::optional<std::string> invented;
  for (const Candidate& c : recovery_candidates(table, t, index)) {
    if (services::sw::callout_tr_recover_full()) {
      if (auto english = ocr::lookup_tr_gamedata_name(index, c.text)) {
        log::info("callout", "TR-kurtarma '{}' → '{}' (harita: {}; oyun verisi TR tam adı '{}')", callout_for_log(t),
                  *english, callout_for_log(map), callout_for_log(c.text));
        return english;
      }
    }
    // Only a candidate rewritten from Turkish starts out as translated, and only under the strict
    // switch. Its joined words must then form a complete table name.
    const bool translated_start = c.turkish_derived && services::sw::callout_tr_strict();
    SnapOutcome outcome = snap_callout(table, c.text, map, services::sw::callout_exact_first(), translated_start);
    switch (outcome.kind) {
      case SnapOutcome::Kind::Resolved:
        log::info("callout", "TR-kurtarma '{}' → '{}' (harita: {})", callout_for_log(t), callout_for_log(outcome.name),
                  callout_for_log(map));
        return std::move(outcome.name);
      case SnapOutcome::Kind::NotFound:
        break;
      case SnapOutcome::Kind::SpawnFragment:
        spawn_mark = true;
        break;
      case SnapOutcome::Kind::Invented:
        if (!invented) invented = std::move(outcome.name);
        break;
    }
  }
  // An invented name blocks the raw phrase as well; without this return the phrase could still
  // slip through at the end.
  if (invented) {
    log_invented("TR-kurtarma adayı tabloda olmayan", t, map, *invented);
    return std::nullopt;
  }
  if (spawn_mark && services::sw::callout_spawn_strict()) {
    log::info("callout",
              "✗ '{}' {} haritasında kurtarma adayı yalnız spawn adlarında geçen parçayla kuruluyor — REDDEDİLDİ (K17; "
              "ham geçiş yok)",
              callout_for_log(t), callout_for_log(map));
    return std::nullopt;
  }
  // Compares the phrase itself, not the candidates, and only after all of them have failed. An
  // exact repair thus takes precedence over a guess by spelling distance.
  if (const ocr::NearMiss near = ocr::near_miss_callout(t, table); near_a_name(near)) {
    return mended_or_refused(t, near, map);
  }
  // The last barrier. What passes it has no table name and none nearby, but reads cleanly enough
  // to be kept as it stands.
  if (has_ocr_damage_mark(t)) {
    log::info("callout",
              "✗ '{}' {} haritasında kanonik karşılığı yok + OCR-bozulma işareti taşıyor — REDDEDİLDİ (uydurma yer adı "
              "yerine konumsuz)",
              callout_for_log(t), callout_for_log(map));
    return std::nullopt;
  }
  return t;
}

}  // namespace

std::optional<std::string> canonicalize_callout(std::string_view phrase, std::string_view map) {
  // All later lookups and log lines use this trimmed and respaced form, so "unchanged" below
  // refers to it rather than to the caller's text.
  const std::string t = ocr::respace_callout(ocr::trim_white_space(phrase));
  if (t.empty()) return std::nullopt;
  const std::optional<CalloutTable> table = ocr::callout_table_for_map(map);
  if (!table) {
    // Without a map the phrase is only mended into a name some map has.
    if (const ocr::NearMiss near = ocr::near_miss_callout_any_map(t); near_a_name(near)) {
      // The map serves only the log line here, since there is no table for it.
      return mended_or_refused(t, near, map);
    }
    return t;
  }
  const ocr::TrGamedataIndex* index = tr_gamedata_index_for_map(map);
  // The game data is asked about the whole phrase first, so a full Turkish name is settled before
  // its words are translated one by one.
  if (auto english = ocr::lookup_tr_gamedata_name(index, t)) {
    if (*english != t) {
      log::info("callout", "TR oyun verisi '{}' → '{}' (harita: {})", callout_for_log(t), *english,
                callout_for_log(map));
    }
    return english;
  }
  SnapOutcome outcome = snap_callout(*table, t, map, services::sw::callout_exact_first(), false);
  bool spawn_mark = false;
  switch (outcome.kind) {
    case SnapOutcome::Kind::Resolved:
      return std::move(outcome.name);
    case SnapOutcome::Kind::Invented:
      log_invented("TR beste tabloda olmayan", t, map, outcome.name);
      return std::nullopt;
    case SnapOutcome::Kind::SpawnFragment:
      // Under the strict switch the refusal is final and recovery is not tried. With the switch
      // off, the repaired candidates still get their turn.
      if (services::sw::callout_spawn_strict()) {
        log::info("callout",
                  "✗ '{}' {} haritasında yalnız spawn adlarında geçen parçayla kuruluyor — REDDEDİLDİ (K17; ham geçiş "
                  "yok)",
                  callout_for_log(t), callout_for_log(map));
        return std::nullopt;
      }
      spawn_mark = true;
      break;
    case SnapOutcome::Kind::NotFound:
      break;
  }
  return recover(*table, t, map, index, spawn_mark);
}

// Goes from the surest match to the loosest: the exact name, the same key, then word-by-word
// translation. `translated_start` tells it that some words were already translated before the
// call, which puts the joined result under the strict check.
SnapOutcome snap_callout(CalloutTable table, std::string_view text, std::string_view map, bool exact_first,
                         bool translated_start) {
  const std::string key = callout_match_key(text);
  // The key lookup returns the first name with an equal key. Testing the exact spelling before it
  // makes sure that a name sharing its key with an earlier one still resolves to itself.
  if (exact_first && (std::find(table.begin(), table.end(), text) != table.end() ||
                      std::find(ocr::SPAWN_NAMES.begin(), ocr::SPAWN_NAMES.end(), text) != ocr::SPAWN_NAMES.end())) {
    return {SnapOutcome::Kind::Resolved, std::string(text)};
  }
  if (const auto name = name_with_key(table, key)) {
    if (*name != text) {
      log::info("callout", "snap '{}' → '{}' (harita: {})", callout_for_log(text), *name, callout_for_log(map));
    }
    return {SnapOutcome::Kind::Resolved, std::string(*name)};
  }
  const std::vector<std::string_view> words = ocr::split_white_space(text);
  if (words.empty()) return {SnapOutcome::Kind::NotFound, {}};
  // A single word carries no site letter. Handing over the map then lets translate_callout_word
  // notice when the name exists at more than one site.
  const bool bare = services::sw::callout_two_site_bare() && words.size() <= 1;
  const ocr::TrGamedataIndex* index = tr_gamedata_index_for_map(map);
  bool translated = translated_start;
  std::vector<std::string> collected;
  for (const std::string_view word : words) {
    auto found = translate_callout_word(table, callout_match_key(word), index,
                                        bare ? std::optional<std::string_view>(map) : std::nullopt);
    // One unknown word fails the whole phrase, so a partly translated name is never returned.
    if (!found) return {SnapOutcome::Kind::NotFound, {}};
    translated = translated || found->translated;
    collected.push_back(std::move(found->word));
  }
  if (services::sw::callout_spawn_words()) {
    // The words are judged singly, before they are joined. A complete spawn name therefore has to
    // be caught by the whole-name lookups, as its parts would be stopped here.
    for (const std::string& word : collected) {
      if (occurs_only_in_spawn_names(table, word)) return {SnapOutcome::Kind::SpawnFragment, {}};
    }
  }
  std::string joined = ocr::join_words(collected);
  // Translated words may each be valid and still form no real place. If the table has "a main" and
  // "b site" but no "b main", translated words giving "b main" end as Invented, with the joined
  // text kept for the log.
  if (translated && services::sw::callout_tr_strict()) {
    const auto name = name_with_key(table, callout_match_key(joined));
    if (!name) return {SnapOutcome::Kind::Invented, std::move(joined)};
    log::info("callout", "snap '{}' → '{}' (kelime-bazlı, harita: {})", callout_for_log(text), *name,
              callout_for_log(map));
    return {SnapOutcome::Kind::Resolved, std::string(*name)};
  }
  // Reached when no word was translated or the strict switch is off. The joined words count as
  // resolved even if no table name matches them as a whole.
  if (joined != text) {
    log::info("callout", "snap '{}' → '{}' (kelime-bazlı, harita: {})", callout_for_log(text), callout_for_log(joined),
              callout_for_log(map));
  }
  return {SnapOutcome::Kind::Resolved, std::move(joined)};
}

// Asks the map's own words first, then the single-word game-data tails, then the fixed Turkish
// word list. Only the last two mark the result as translated.
std::optional<TranslatedWord> translate_callout_word(CalloutTable table, std::string_view word_key,
                                                     const ocr::TrGamedataIndex* index,
                                                     std::optional<std::string_view> bare_map) {
  if (const auto word = ocr::callout_word_in_table(table, word_key)) return TranslatedWord{std::string(*word), false};
  if (index != nullptr) {
    const std::string key = ocr::gamedata_match_key(word_key);
    const auto tail = std::find_if(index->single_word_tails.begin(), index->single_word_tails.end(),
                                   [&](const ocr::KeyedCallout& t) { return ocr::dotless_i_as_i(t.key) == key; });
    // The tail is used only if all its English words exist in this map's table; otherwise the
    // fixed word list decides.
    if (tail != index->single_word_tails.end() && all_table_words(table, tail->english)) {
      // Collects the different site letters under which this map's game data lists the tail. For
      // the tail "main", the names "a main" and "b main" have length 4 + 2 = 6 and give the
      // letters a and b.
      std::vector<char> letters;
      if (bare_map) {
        const std::string bare_key = ocr::lower_case_full(ocr::trim_white_space(*bare_map));
        for (const ocr::MapCalloutPairs& pairs : ocr::TR_GAMEDATA_PAIRS) {
          if (pairs.map != bare_key) continue;
          for (const ocr::CalloutPair& pair : pairs.pairs) {
            const std::string_view e = pair.english;
            // The length test comes first, so the name has at least two characters by the time
            // they are indexed.
            if (e.size() == tail->english.size() + 2 && (e[0] == 'a' || e[0] == 'b' || e[0] == 'c') && e[1] == ' ' &&
                e.substr(2) == tail->english && std::find(letters.begin(), letters.end(), e[0]) == letters.end()) {
              letters.push_back(e[0]);
            }
          }
        }
      }
      // Fewer than two letters means the word is not ambiguous between sites. Without a map the
      // list stays empty and the function returns here, so `bare_map` is known to be set in the
      // log call below.
      if (letters.size() < 2) return TranslatedWord{tail->english, true};
      log::info("callout",
                "'{}' {} haritasında site harfsiz: oyun verisi '{}' adını iki sitede veriyor — harita-kelime eşlemesi "
                "ATLANDI (uydurma site harfi yok)",
                callout_for_log(word_key), callout_for_log(*bare_map), tail->english);
    }
  }
  for (const ocr::TurkishCalloutWord& row : ocr::TR_EN_CALLOUT_WORDS) {
    if (callout_match_key(row.turkish) != word_key) continue;
    const auto word = ocr::callout_word_in_table(table, callout_match_key(row.english));
    // The first row with a matching Turkish key decides. If its English word is not in the table,
    // later rows are not consulted.
    if (!word) return std::nullopt;
    return TranslatedWord{std::string(*word), true};
  }
  return std::nullopt;
}

// Strips quotes from both ends of each word but leaves those inside it: "'a' \"main\"" becomes "a
// main". A word made of quotes alone disappears.
std::optional<std::string> dequote_callout(std::string_view text) {
  std::vector<std::string> words;
  for (const std::string_view word : ocr::split_white_space(text)) {
    std::u32string chars = ocr::to_chars(word);
    while (!chars.empty() && is_quote(chars.front())) chars.erase(chars.begin());
    while (!chars.empty() && is_quote(chars.back())) chars.pop_back();
    if (!chars.empty()) words.push_back(ocr::to_utf8(chars));
  }
  std::string out = ocr::join_words(words);
  // Gives nothing when no text is left or nothing changed, so an identical phrase is not offered
  // as a candidate. A run of several spaces counts as a change, because the words are joined anew.
  if (out.empty() || out == text) return std::nullopt;
  return out;
}

bool has_ocr_damage_mark(std::string_view text) {
  // Works on whole characters rather than bytes, because the marks outside ASCII take several
  // bytes in UTF-8.
  const std::u32string chars = ocr::to_chars(text);
  return std::any_of(chars.begin(), chars.end(), is_damage_mark);
}

}  // namespace orvek::screens
