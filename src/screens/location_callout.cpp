/*
 * Several readings of one on-screen line are each turned into a place name or dropped, and a name
 * is returned only when at least two readings yield the same one. read_location_callout takes the
 * readings from recognize_location_line and hands them to decide_location_callout, which sends
 * each through location_from_ocr_text and then counts the surviving names. The steps share a
 * LocationWorkLists made fresh for each decision: its raw list feeds the log when nothing
 * survives, and its accepted list must grow in step with the returned names, because the two are
 * later paired by index.
 */
#include "screens/location_callout.h"

#include <algorithm>

#include "core/log.h"
#include "ocr/callout_lookup.h"
#include "ocr/ocr_budget.h"
#include "ocr/ocr_engine.h"
#include "ocr/region_recognizer.h"
#include "ocr/text_filters.h"
#include "ocr/text_match.h"
#include "ocr/unicode_text.h"
#include "screens/callout_canon.h"
#include "screens/callout_log.h"
#include "screens/callout_maps.h"
#include "screens/callout_phrase.h"
#include "services/switches.h"

namespace orvek::screens {
namespace {

constexpr std::size_t kRawListChars = 24;
constexpr std::size_t kAgreeingRawChars = 40;
// The three byte limits are compared with size(), so a UTF-8 letter such as "ş" uses two of them.
constexpr std::size_t kMinLineBytes = 2;
constexpr std::size_t kMaxLineBytes = 40;
constexpr std::size_t kMaxLongNameBytes = 64;
constexpr std::uint8_t kBinarizeThreshold = 160;

constexpr std::string_view kAttackerSideSpawn = "attacker side spawn";
constexpr std::string_view kDefenderSideSpawn = "defender side spawn";

/// ["…", "…"] with every entry in the log-safe form.
std::string list_for_log(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (const std::string& text : texts) {
    // The opening bracket is one byte, so a size above 1 means an entry is already there. An empty
    // entry still adds its quotes and is separated correctly.
    if (out.size() > 1) out += ", ";
    out += '"';
    out += callout_for_log(text);
    out += '"';
  }
  out += ']';
  return out;
}

/// The attacker and defender spawn areas, however OCR clipped their first word.
std::string side_spawn_candidate(const std::string& normalized) {
  // Searching for the tail of the first word accepts "tacker side spawn" as well as the full form.
  // The fixed constant is returned whatever stands around the match, so the caller can test by
  // equality; other text comes back with its case unchanged.
  const std::string lower = ocr::lower_case_full(normalized);
  if (lower.find("acker side spawn") != std::string::npos) return std::string(kAttackerSideSpawn);
  if (lower.find("fender side spawn") != std::string::npos) return std::string(kDefenderSideSpawn);
  return normalized;
}

/// The Turkish spawn texts ("Saldıran Taraf Başlangıç", "Savunan Taraf …").
bool is_turkish_spawn_text(std::string_view candidate) {
  const std::string folded = ocr::fold_turkish_letters(ocr::lower_case_full(candidate));
  const bool taraf = folded.find("taraf") != std::string::npos;
  // "baslangic" is enough by itself, while "taraf" counts only together with one of the two side
  // words. The literals are plain ASCII, so the text has to be lower-cased and folded first.
  return folded.find("baslangic") != std::string::npos ||
         (taraf && (folded.find("savunan") != std::string::npos || folded.find("saldiran") != std::string::npos));
}

// Tried before the shorter length limit, so a line of 50 bytes can still give a name here. A match
// skips the spawn checks and passes_callout_gates; without one, nothing has been recorded and the
// caller goes on with the same text.
std::optional<std::string> long_name_path(std::string_view trimmed, std::string_view text, std::string_view map,
                                          LocationWorkLists& lists) {
  if (!services::sw::callout_long_names() || trimmed.size() > kMaxLongNameBytes) return std::nullopt;
  const std::string normalized = ocr::respace_callout(trimmed);
  std::optional<std::string> name = match_long_name_suffix(normalized, map);
  if (!name) return std::nullopt;
  if (*name != normalized) {
    log::info("callout", "uzun ad soneki '{}' → '{}' (harita: {})", callout_for_log(normalized), *name,
              callout_for_log(map));
  }
  // Every returned name needs its source text appended here, or the index pairing in
  // agreeing_raw_texts would shift.
  lists.accepted.emplace_back(text);
  return name;
}

/// A site letter and nothing else: the line's place word was lost ("A *."
/// under blur, its noise cut off behind the letter). No map names a site
/// alone, and the letter would pass every test below.
bool is_lone_site_letter(std::string_view callout) {
  // Decoded to characters first, so that a size of 1 means one letter and not one byte.
  const std::u32string chars = ocr::to_chars(ocr::lower_case_full(ocr::trim_white_space(callout)));
  return chars.size() == 1 && is_site_letter_char(chars[0]);
}

/// A lone "8" that opens the line, dropped as noise before a name that is a
/// name with a B before it too ("8 tower" of a blurred "B Tower", where
/// "tower" and "b tower" are both places): the 8 is as likely the B, and it
/// decides between two places.
bool may_have_lost_its_b(std::string_view candidate, const std::string& callout, std::string_view map) {
  const std::vector<std::string_view> words = ocr::split_white_space(candidate);
  // The 8 must be a word of its own with another after it. For "8 tower" read as "tower", the line
  // is refused only if the map has both "tower" and "b tower"; if either is absent there is
  // nothing to confuse.
  if (words.size() < 2 || words.front() != "8") return false;
  return ocr::is_callout_name_on(callout, map) && ocr::is_callout_name_on("b " + callout, map);
}

/// The gates after canonicalisation; true when the callout may be reported.
bool passes_callout_gates(const std::string& candidate, const std::string& callout, std::string_view map) {
  if (is_lone_site_letter(callout)) {
    log::info("callout", "✗ '{}' yalnız bir site harfi, yer adı okunmadı — REDDEDİLDİ", callout_for_log(candidate));
    return false;
  }
  if (may_have_lost_its_b(candidate, callout, map)) {
    log::info("callout", "✗ '{}' baştaki 8 bir B olabilir ('b {}' de bir yer) — REDDEDİLDİ", callout_for_log(candidate),
              callout_for_log(callout));
    return false;
  }
  // The caller tests the candidate for this word too; the test is repeated because
  // canonicalisation may have changed the text.
  if (services::sw::callout_spawn_reject() && ocr::contains_word(ocr::lower_case_full(callout), "spawn")) {
    log::info("ocr-loc", "spawn-barrier reject: '{}' → '{}' (K17)", callout_for_log(candidate),
              callout_for_log(callout));
    return false;
  }
  if (!is_resolvable_callout(callout, map)) return false;
  if (services::sw::callout_letterless_gate() && ocr::is_letterless_site_name(callout, map)) {
    log::info("callout",
              "✗ '{}' {} haritasında yalnız site harfiyle var (a/b/c okunmadı) — REDDEDİLDİ (uydurma site harfi yerine "
              "konumsuz)",
              callout_for_log(callout), callout_for_log(map));
    return false;
  }
  if (services::sw::callout_midonly_gate() && ocr::is_mid_only_name(callout, map)) {
    log::info(
        "callout",
        "✗ '{}' {} haritasında yalnız 'mid' önekiyle var (orta öneki okunmadı) — REDDEDİLDİ (tablo dışı çıplak ad "
        "yerine konumsuz)",
        callout_for_log(callout), callout_for_log(map));
    return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> location_from_ocr_text(std::string_view text, std::string_view map,
                                                  LocationWorkLists& lists) {
  // Recorded before any filter, so the log of a failed decision also shows the lines that were
  // refused.
  lists.raw.emplace_back(ocr::first_chars(text, kRawListChars));
  const std::string_view trimmed = ocr::trim_white_space(text);
  if (ocr::is_overlay_text(trimmed) || ocr::is_dev_noise_text(trimmed)) return std::nullopt;
  if (auto name = long_name_path(trimmed, text, map, lists)) return name;
  if (trimmed.size() < kMinLineBytes || trimmed.size() > kMaxLineBytes) return std::nullopt;
  const std::string normalized = split_glued_site_letters(ocr::respace_callout(trimmed));
  if (normalized.empty()) return std::nullopt;

  const std::string candidate = side_spawn_candidate(normalized);
  // This refusal and the Turkish one below hold whatever the switches say; only the general
  // "spawn" test after them can be turned off.
  if (candidate == kAttackerSideSpawn || candidate == kDefenderSideSpawn) {
    log::info("ocr-loc", "spawn-barrier reject: '{}' (K17)", candidate);
    return std::nullopt;
  }
  if (is_turkish_spawn_text(candidate)) {
    log::info("ocr-loc", "spawn-barrier reject: '{}' (TR) (K17)", callout_for_log(candidate));
    return std::nullopt;
  }
  // Catches what the fixed phrases miss, such as "side spawn" with its first word lost entirely.
  if (services::sw::callout_spawn_reject() && ocr::contains_word(ocr::lower_case_full(candidate), "spawn")) {
    log::info("ocr-loc", "spawn-barrier reject: '{}' (EN parça) (K17)", callout_for_log(candidate));
    return std::nullopt;
  }

  const bool has_table = ocr::callout_table_for_map(map).has_value();
  const std::string phrase = extract_callout_phrase(candidate, has_table);
  std::optional<std::string> callout = canonicalize_callout(phrase, map);
  // The gates get the candidate as well as the callout, since a leading "8" may be gone from the
  // callout by now.
  if (!callout || !passes_callout_gates(candidate, *callout, map)) return std::nullopt;
  lists.accepted.emplace_back(text);
  return callout;
}

// Missing and refused readings leave no gap. If the first text is absent and the next two pass,
// callouts[0] and accepted[0] both belong to the second text, provided `lists` came in empty.
std::vector<std::string> collect_location_candidates(const LocationStrategyTexts& texts, std::string_view map,
                                                     LocationWorkLists& lists) {
  std::vector<std::string> callouts;
  for (const std::optional<std::string>& text : texts) {
    if (!text) continue;
    if (auto callout = location_from_ocr_text(*text, map, lists)) callouts.push_back(std::move(*callout));
  }
  return callouts;
}

std::vector<std::string> agreeing_raw_texts(const std::vector<std::string>& accepted,
                                            const std::vector<std::string>& callouts, std::string_view winner) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < callouts.size() && i < accepted.size(); ++i) {
    if (callouts[i] != winner) continue;
    std::string raw(ocr::first_chars(ocr::trim_white_space(accepted[i]), kAgreeingRawChars));
    // A reading that differs from the winner only in case tells the log nothing new and is left
    // out.
    if (ocr::lower_case_full(raw) != winner) out.push_back(std::move(raw));
  }
  return out;
}

namespace {

std::optional<std::string> decide_among_callouts(const std::vector<std::string>& callouts,
                                                 const LocationWorkLists& lists) {
  if (callouts.empty()) {
    log::info("ocr-loc", "no valid callout from any strategy (ham: {})", list_for_log(lists.raw));
    return std::nullopt;
  }
  std::size_t best = 0;
  std::size_t best_count = 0;
  for (std::size_t i = 0; i < callouts.size(); ++i) {
    const auto count = static_cast<std::size_t>(std::count(callouts.begin(), callouts.end(), callouts[i]));
    // The strict comparison keeps the earliest name on a tie. With {a, b, b} the count goes from 1
    // to 2 at index 1, so b wins.
    if (count > best_count) {
      best = i;
      best_count = count;
    }
  }
  const std::string& winner = callouts[best];
  // Two matching names are required however many readings survived, so a single surviving name is
  // refused as well, at 1 of 1.
  if (best_count < 2) {
    log::info("ocr-loc", "no majority (best '{}' ×{} of {}) — skipping uncertain read", callout_for_log(winner),
              best_count, callouts.size());
    return std::nullopt;
  }
  const std::vector<std::string> agreeing = agreeing_raw_texts(lists.accepted, callouts, winner);
  if (agreeing.empty()) {
    log::info("ocr-loc", "★ callout '{}' ({}/{} strategies agree)", callout_for_log(winner), best_count,
              callouts.size());
  } else {
    log::info("ocr-loc", "★ callout '{}' ({}/{} strategies agree) raw={}", callout_for_log(winner), best_count,
              callouts.size(), list_for_log(agreeing));
  }
  return winner;
}

}  // namespace

std::optional<std::string> decide_location_callout(const LocationStrategyTexts& texts, std::string_view map) {
  LocationWorkLists lists;
  const std::vector<std::string> callouts = collect_location_candidates(texts, map, lists);
  return decide_among_callouts(callouts, lists);
}

LocationStrategyTexts recognize_location_line(const capture::CaptureFrame& frame) {
  using R = LocationLineRegion;
  // Must stay alive until the return, so that all the reads below fall within its scope.
  const ocr::ScopedRegionFamily family(platform::OcrRegionFamily::callout);
  LocationStrategyTexts texts;
  // The same region is read each time with different preparation, so the texts are rival readings
  // of one line and can be put to a vote.
  texts[0] = ocr::ocr_region_text(frame, R::x, R::y, R::w, R::h, 1);
  texts[1] = ocr::ocr_region_text(frame, R::x, R::y, R::w, R::h, 2);
  texts[2] = ocr::ocr_region_text_binarized(frame, R::x, R::y, R::w, R::h, 2, kBinarizeThreshold);
  return texts;
}

// Tests for the spawn word without consulting callout_spawn_reject, so a spawn name is no place
// here even when that switch lets it through the gates.
bool names_a_place(std::string_view callout) {
  return !callout.empty() && !ocr::contains_word(ocr::lower_case_full(callout), "spawn");
}

std::optional<std::string> read_location_callout(const capture::CaptureFrame& frame, std::string_view map) {
  const ocr::ScopedOcrCategory category(ocr::OcrProbeCategory::location);
  // An engine that is not ready gives the same empty result as readings that disagree; the caller
  // can't tell them apart.
  if (!ocr::ocr_engine_ready()) return std::nullopt;
  return decide_location_callout(recognize_location_line(frame), map);
}

}  // namespace orvek::screens
