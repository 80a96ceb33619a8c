/*
 * Reads three regions of one frame and turns their words into a match-end answer. detect_match_end
 * gathers the texts, drops frames with text that is not the game's, may read the title again
 * enlarged, and passes the joined text through classify_match_end_words to decide_match_end. On
 * the way it feeds the lobby sightings, the retro killer candidate and the death-text flag, which
 * do not wait for the decision. The word tests and the decision keep no state; the flag and the
 * time of the last skip line sit in MatchEndMarks.
 */
#include "screens/match_end.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "ocr/agent_names.h"
#include "ocr/banner_words.h"
#include "ocr/buy_phase.h"
#include "ocr/callout_lookup.h"
#include "ocr/lobby_evidence.h"
#include "ocr/log_safe_text.h"
#include "ocr/ocr_budget.h"
#include "ocr/ocr_engine.h"
#include "ocr/region_recognizer.h"
#include "ocr/text_match.h"
#include "ocr/unicode_text.h"
#include "screens/kill_banner.h"
#include "screens/screen_text.h"

namespace orvek::screens {
namespace {

constexpr std::string_view kTag = "OCR-MATCHEND";
constexpr std::uint64_t kSkipLogIntervalMs = 10000;
constexpr std::uint32_t kTitleUpscale = 3;
constexpr std::size_t kLogChars = 120;

std::string for_log(std::string_view text) { return ocr::redact_ocr_text_for_log(ocr::first_chars(text, kLogChars)); }

// Region texts joined by single blanks; an empty region adds nothing.
std::string joined(std::initializer_list<std::string_view> parts) {
  return ocr::join_words(std::vector<std::string_view>(parts));
}

std::string_view optional_bool_text(std::optional<bool> value) {
  if (!value) return "None";
  return *value ? "Some(true)" : "Some(false)";
}

// The title read again at upscale 3, when it gives game text.
std::optional<std::string> upscaled_title(const capture::CaptureFrame& frame, const ocr::ScreenRegion& title) {
  std::optional<std::string> text = read_region(frame, title, kTitleUpscale);
  // A failed read, an empty one and text that is not the game's all come back as absent, so
  // callers need a single test.
  if (!text || text->empty() || !is_game_text(*text)) return std::nullopt;
  return text;
}

}  // namespace

MatchEndMarks& MatchEndMarks::instance() {
  static MatchEndMarks marks;
  return marks;
}

std::optional<bool> match_end_is_win(MatchEndResult result) {
  if (result == MatchEndResult::victory) return true;
  if (result == MatchEndResult::defeat) return false;
  return std::nullopt;
}

namespace {

// A title word shorter than this is too easily one edit from another word.
constexpr std::size_t kMinLooseTitleWordChars = 6;

// The title's display font loses a letter to a look-alike now and then (the
// C of "VICTORY" on a match-results page came back as a Turkish ğ,
// "viğtory"): a word of the text within one edit of a one-word title of six
// letters or more counts as that title.
template <std::size_t N>
bool has_title_word(std::string_view folded, const std::array<std::string_view, N>& titles) {
  // Substrings are tried first, with titles of any length; the loose pass below compares single
  // tokens, so a title with a blank could not match there and is left out.
  if (ocr::contains_any_substring(folded, titles)) return true;
  for (const std::string_view token : ocr::split_white_space(folded)) {
    for (const std::string_view title : titles) {
      if (title.size() < kMinLooseTitleWordChars || title.find(' ') != std::string_view::npos) continue;
      if (ocr::within_one_edit(token, title)) return true;
    }
  }
  return false;
}

}  // namespace

MatchEndWords classify_match_end_words(std::string_view text) {
  const std::string folded = ocr::fold_lower(text);
  MatchEndWords words;
  words.victory = has_title_word(folded, ocr::MATCH_VICTORY_WORDS);
  words.defeat = has_title_word(folded, ocr::MATCH_DEFEAT_WORDS);
  words.progression = ocr::contains_any_substring(folded, ocr::PROGRESSION_WORDS);
  // Turkish round banners share "zafer", "yenilgi" and "maglubiyet" with the
  // match-end title; their team sublines ("takim yok edildi", "kiyima
  // ugradi") are shown on round banners only, so they mark one like a round
  // word does.
  words.round_word = std::any_of(ocr::ROUND_WORDS.begin(), ocr::ROUND_WORDS.end(),
                                 [&](std::string_view word) { return ocr::contains_word(folded, word); }) ||
                     ocr::contains_any_substring(folded, ocr::BANNER_TEAM_DESTROYED_WORDS) ||
                     ocr::contains_any_substring(folded, ocr::BANNER_MASSACRE_WORDS);
  return words;
}

MatchEndResult decide_match_end(const MatchEndWords& words) {
  if (!words.victory && !words.defeat && !words.progression) return MatchEndResult::none;
  // The veto comes after the test for end words, so the warning is logged just for frames that
  // would otherwise have ended the match.
  if (words.round_word) {
    log::warn(kTag, "REJECTED: standalone 'round' word present — per-round banner");
    return MatchEndResult::none;
  }
  // Stays undecided when both result words show or when progression words show alone; the match
  // still counts as ended, without a winner.
  MatchEndResult result = MatchEndResult::undecided;
  if (words.victory && !words.defeat) result = MatchEndResult::victory;
  if (words.defeat && !words.victory) result = MatchEndResult::defeat;
  log::info(kTag, "★ MATCH END DETECTED: is_win={} (source: victory={} defeat={} progression={})",
            optional_bool_text(match_end_is_win(result)), words.victory, words.defeat, words.progression);
  return result;
}

void log_match_end_skip(std::string_view reason) {
  const auto now = static_cast<std::uint64_t>(core::monotonic_ms());
  auto& logged_at = MatchEndMarks::instance().skip_logged_at;
  const std::uint64_t previous = logged_at.load();
  // A dropped line does not move the stamp, so a steady run of skips still logs: after a line at
  // 50000, a skip at 59999 is dropped and one at 60000 is written.
  if (previous != 0 && now - previous < kSkipLogIntervalMs) return;
  logged_at.store(now);
  log::info(kTag, "koştu — {} (maç-sonu ekranı yok)", reason);
}

MatchEndResult detect_match_end(const capture::CaptureFrame& frame) {
  const ocr::ScopedOcrCategory category(ocr::OcrProbeCategory::match_end);
  if (!ocr::ocr_engine_ready()) return MatchEndResult::none;
  const ocr::ScopedRegionFamily family(platform::OcrRegionFamily::match_end);

  const auto title_region = *ocr::screen_region("match_end_title");
  const std::string title = read_region(frame, title_region).value_or("");
  const std::string sub = read_region(frame, *ocr::screen_region("match_end_sub")).value_or("");
  const std::string banner = read_region(frame, *ocr::screen_region("round_banner")).value_or("");

  std::string title_up;
  const bool all_empty = title.empty() && sub.empty() && banner.empty();
  // With three empty reads the enlarged title is the one source left; if it gives nothing either,
  // the run stops here.
  if (all_empty) {
    const std::optional<std::string> rescued = upscaled_title(frame, title_region);
    if (!rescued) {
      log_match_end_skip("boş (düz + 3x upscale)");
      return MatchEndResult::none;
    }
    log::info(kTag, "all-empty flat reads — 3x upscale rescued: '{}'", for_log(*rescued));
    title_up = *rescued;
  }

  // One bad region discards the whole frame, before the lobby, killer and death marks below can be
  // fed from it.
  if (!is_game_text(title) || !is_game_text(sub) || !is_game_text(banner)) {
    log_match_end_skip("overlay/garbage");
    return MatchEndResult::none;
  }

  if (!all_empty) {
    // The banner is left out of this test, so a result word there does not stop the second look at
    // the title. Progression words do not stop it either, since alone they would leave the result
    // undecided.
    const MatchEndWords flat = classify_match_end_words(joined({title, sub}));
    if (!flat.victory && !flat.defeat) {
      if (const std::optional<std::string> reread = upscaled_title(frame, title_region)) {
        log::info(kTag, "upscale-title re-read (3x): '{}'", for_log(*reread));
        title_up = *reread;
      }
    }
  }
  log::info(kTag, "title='{}' sub='{}' title_up='{}'", for_log(title), for_log(sub), for_log(title_up));

  for (const std::string_view text : {std::string_view(title), std::string_view(sub), std::string_view(banner)}) {
    if (ocr::is_post_match_lobby_text(text)) ocr::record_lobby_sighting(text);
  }
  mark_retro_killer(title);
  mark_retro_killer(sub);

  const std::string area = joined({title, sub, banner});
  const std::string area_folded = ocr::fold_lower(area);
  const bool kill_text = area_folded.find(ocr::TR_KILLER_ANCHOR) != std::string::npos ||
                         area_folded.find(ocr::KILLED_BY_ANCHOR) != std::string::npos;
  // Buy-phase words anywhere in the area cancel the kill text. The flag is raised here but never
  // lowered, so a later frame without kill text leaves it standing until the detection step takes
  // it.
  if (kill_text && !ocr::match_buy_phase_words(area)) MatchEndMarks::instance().death_text_seen.store(true);

  // The banner joins in so that its round word can veto: title VICTORY with banner ROUND WON gives
  // victory and round_word, hence none. The enlarged title stands beside the flat one, so a result
  // word in either counts.
  return decide_match_end(classify_match_end_words(joined({title, sub, banner, title_up})));
}

}  // namespace orvek::screens
