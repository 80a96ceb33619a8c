/*
 * Reads who is being watched from the spectating line, reads the two spectator strips as one text,
 * and tests text for spectating and switch-player words. Both readers set the spectate category
 * before anything else and give up early when the engine is not ready. Overlay and
 * developer-screen text is rejected in both before it is used.
 */
#include "ocr/observer_strip.h"

#include <array>

#include "core/log.h"
#include "ocr/hud_words.h"
#include "ocr/log_safe_text.h"
#include "ocr/ocr_budget.h"
#include "ocr/ocr_engine.h"
#include "ocr/region_recognizer.h"
#include "ocr/screen_regions.h"
#include "ocr/text_filters.h"
#include "ocr/text_match.h"
#include "ocr/unicode_text.h"
#include "ocr/word_scan.h"

namespace orvek::ocr {

namespace {

struct Area {
  double x, y, w, h;
};

// The spectating line moves with the HUD layout; from the widest area down.
constexpr std::array<Area, 3> kSpectatingAreas{{
    {0.0, 0.74, 0.34, 0.14},
    {0.02, 0.78, 0.32, 0.10},
    {0.0, 0.88, 0.34, 0.10},
}};

// Both limits count UTF-8 bytes, not characters, so a single "ş" already reaches the minimum of 2.
constexpr std::size_t kMinNameBytes = 2;
constexpr std::size_t kMaxNameBytes = 20;
constexpr std::size_t kRawExcerptChars = 80;
constexpr std::uint32_t kStripUpscale = 3;

// The name after the first keyword of the list found anywhere in the text.
std::optional<std::string> watched_name(std::string_view lowered) {
  // The order of the list decides, not the position in the text. The first keyword found is final:
  // if the name after it has a bad length, the later keywords are not tried.
  for (const std::string_view keyword : SPECTATE_NAME_KEYWORDS) {
    const std::size_t at = lowered.find(keyword);
    if (at == std::string_view::npos) continue;
    std::string name = take_name_token(lowered.substr(at + keyword.size()));
    if (name.size() < kMinNameBytes || name.size() > kMaxNameBytes) return std::nullopt;
    return name;
  }
  return std::nullopt;
}

std::optional<std::string> strip_text(const capture::CaptureFrame& frame, std::string_view region_name) {
  // The name must be one that screen_region knows, since the result is dereferenced untested.
  const auto region = *screen_region(region_name);
  const ScopedRegionFamily family(platform::OcrRegionFamily::spectate);
  return ocr_region_text(frame, region.x, region.y, region.w, region.h, kStripUpscale);
}

}  // namespace

std::optional<std::string> read_spectating(const capture::CaptureFrame& frame) {
  const ScopedOcrCategory category(OcrProbeCategory::spectate);
  if (!ocr_engine_ready()) return std::nullopt;
  // An area with no text, rejected text or no usable name passes the turn to the next; the first
  // name ends the search.
  for (const Area& area : kSpectatingAreas) {
    const auto text = ocr_region_text(frame, area.x, area.y, area.w, area.h, 1);
    if (!text || is_overlay_text(*text) || is_dev_noise_text(*text)) continue;
    auto name = watched_name(lower_case_full(*text));
    if (!name) continue;
    // Only the log gets the cleaned form; the caller receives the name as taken from the
    // lower-cased text.
    log::info("ocr-spectate", "watching '{}' (raw='{}')", clean_ocr_text(*name), clean_ocr_text(first_chars(*text, kRawExcerptChars)));
    return name;
  }
  return std::nullopt;
}

SpectatorStripReading read_spectator_strip(const capture::CaptureFrame& frame) {
  const ScopedOcrCategory category(OcrProbeCategory::spectate);
  if (!ocr_engine_ready()) return {std::nullopt, "ocr-yok"};
  const auto a = strip_text(frame, "spectator_strip_a");
  const auto b = strip_text(frame, "spectator_strip_b");
  if (!a && !b) return {std::nullopt, "a=None b=None"};
  // One strip is enough, the missing one counting as empty. The blank between them keeps the last
  // word of a and the first of b from running together.
  std::string joined = a.value_or("");
  joined += ' ';
  joined += b.value_or("");
  // Tested on the joined text, so overlay words in one strip discard both.
  if (is_overlay_text(joined)) return {std::nullopt, "overlay"};
  if (is_dev_noise_text(joined)) return {std::nullopt, "garbage"};
  return {std::move(joined), "ok"};
}

bool match_spectate_words(std::string_view text) {
  // The second list is matched against the text as passed, so there letter case and Turkish
  // letters matter.
  return contains_any_substring(folded_lower(text), SPECTATE_WORDS) || contains_any_substring(text, SPECTATE_WORDS_NATIVE);
}

bool match_switch_player_words(std::string_view text) {
  const std::string folded = folded_lower(text);
  return contains_any_substring(folded, SWITCH_PLAYER_FRAGMENTS) && !is_chat_line(folded);
}

}  // namespace orvek::ocr
