#include "ocr/mode_line.h"

#include <array>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "ocr/hud_words.h"
#include "ocr/log_safe_text.h"
#include "ocr/ocr_engine.h"
#include "ocr/region_recognizer.h"
#include "ocr/text_filters.h"
#include "ocr/text_match.h"
#include "ocr/unicode_text.h"
#include "ocr/word_scan.h"
#include "services/switches.h"

namespace orvek::ocr {

namespace {

struct ModeRegion {
  std::string_view log_name;
  double x, y, w, h;
  std::uint32_t upscale;
  platform::OcrRegionFamily family;
};

// The corner's caption is read at a second, lower cut where the first named
// no mode: its thin letters fade on frames of fewer lines.
bool has_faint_caption_read(const ModeRegion& region) {
  return region.family == platform::OcrRegionFamily::screen_text;
}

// The thin caption is cheap to read large and names the mode most often; the
// wider areas are the fallbacks, read only when it gives nothing.
constexpr std::array<ModeRegion, 5> kModeRegions{{
    {"top-caption", 0.38, 0.0, 0.24, 0.035, 3, platform::OcrRegionFamily::menu_text},
    {"top-left", 0.0, 0.0, 0.25, 0.14, 1, platform::OcrRegionFamily::screen_text},
    {"present-subtitle", 0.3, 0.25, 0.4, 0.2, 1, platform::OcrRegionFamily::menu_text},
    {"buy-menu-right", 0.7, 0.1, 0.3, 0.2, 1, platform::OcrRegionFamily::menu_text},
    {"top-center", 0.25, 0.0, 0.5, 0.1, 1, platform::OcrRegionFamily::menu_text},
}};

constexpr std::size_t kLogExcerptChars = 60;

// The corner caption's small capitals lose their thinnest letters to the
// cut ("compe tive" for "COMPETITIVE"): a mode word this long is still found
// with two letters missing or misread, which no other mode word comes near.
// It is found only as whole words of the text, one to three of them run
// together (the cut splits a word, the mode names run their words
// together), and only with its first letters and its ending as read: other
// words differ from a mode word by two letters of its ending
// ("COMPETITION", "Replicating") or share it ("application").
constexpr std::size_t kTolerantModeWordBytes = 10;
constexpr std::size_t kTolerantModeWordEdits = 2;
constexpr std::size_t kTolerantModeWordStem = 4;
constexpr std::size_t kTolerantModeWordEnding = 2;
constexpr std::size_t kTolerantModeWordRuns = 3;

bool nearly_the_mode_word(std::string_view span, std::string_view word) {
  if (span.size() + kTolerantModeWordEdits < word.size() || span.size() > word.size() + kTolerantModeWordEdits) {
    return false;
  }
  if (!span.starts_with(word.substr(0, kTolerantModeWordStem))) return false;
  if (!span.ends_with(word.substr(word.size() - kTolerantModeWordEnding))) return false;
  return contains_near(span, word, kTolerantModeWordEdits);
}

bool holds_mode_word_nearly(std::string_view folded, std::string_view word) {
  if (word.size() < kTolerantModeWordBytes) return false;
  const std::vector<std::string_view> words = char_runs(folded, [](char32_t c) { return is_letter_or_digit(c); });
  for (std::size_t first = 0; first < words.size(); ++first) {
    std::string span;
    for (std::size_t last = first; last < words.size() && last < first + kTolerantModeWordRuns; ++last) {
      span += words[last];
      if (nearly_the_mode_word(span, word)) return true;
    }
  }
  return false;
}
constexpr std::uint64_t kGauntletNoticeIntervalMs = 30000;
constexpr std::string_view kPremier = "premier";

// "premier" followed by "v" and a digit is a version label, not the mode.
bool premier_names_competitive(std::string_view compact) {
  const std::size_t at = compact.find(kPremier);
  if (at == std::string_view::npos || contains_any_substring(compact, PREMIER_EXCLUDED_WORDS)) return false;
  const std::string_view after = compact.substr(at + kPremier.size());
  return !(after.size() >= 2 && after[0] == 'v' && is_ascii_digit(static_cast<unsigned char>(after[1])));
}

std::string replace_all(std::string_view text, std::string_view word, std::string_view by) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, from)) {
    out.append(text.substr(from, at - from)).append(by);
    from = at + word.size();
  }
  out.append(text.substr(from));
  return out;
}

void log_gauntlet_notice(std::string_view text) {
  auto& notice_at = ModeLineState::instance().gauntlet_notice_at;
  const auto now = static_cast<std::uint64_t>(core::monotonic_ms());
  const std::uint64_t last = notice_at.load();
  if (last != 0 && now - last < kGauntletNoticeIntervalMs) return;
  notice_at.store(now);
  log::info("mode",
            "Galeyan/Gauntlet başlığı okundu (text='{}') — koçluk-dışı mod kapısı KAPALI (açmak için "
            "ORVEK_GAUNTLET_UNCOACHED=1); mod KİLİTLENMEDİ",
            redact_ocr_text_for_log(first_chars(text, kLogExcerptChars)));
}

}  // namespace

ModeLineState& ModeLineState::instance() {
  static ModeLineState state;
  return state;
}

std::optional<std::string> detect_game_mode(std::string_view text) {
  const bool gauntlet_allowed = services::sw::gauntlet_uncoached();
  const std::string compact = strip_whitespace(folded_lower(text));
  for (const auto& entry : GAME_MODE_WORDS) {
    if (contains_text(compact, entry.word)) return std::string(entry.key);
  }
  const bool gauntlet = contains_any_substring(compact, GAUNTLET_WORDS);
  if (gauntlet_allowed && gauntlet) return "gauntlet";
  if (premier_names_competitive(compact)) return "competitive";
  if (!gauntlet) {
    const std::string folded = folded_lower(text);
    for (const auto& entry : GAME_MODE_WORDS) {
      if (holds_mode_word_nearly(folded, entry.word)) return std::string(entry.key);
    }
  }
  if (gauntlet) log_gauntlet_notice(text);
  return std::nullopt;
}

bool match_mode_keys(std::string_view text) {
  std::string compact = strip_whitespace(text);
  std::size_t count = 0;
  std::string_view counted_key;
  for (std::size_t i = 0; i < GAME_MODE_WORDS.size(); ++i) {
    const auto& entry = GAME_MODE_WORDS[i];
    if (entry.key != counted_key && contains_text(compact, entry.word)) {
      counted_key = entry.key;
      ++count;
    }
    const bool last_word_of_key = i + 1 == GAME_MODE_WORDS.size() || GAME_MODE_WORDS[i + 1].key != entry.key;
    if (!last_word_of_key || entry.key != "team_deathmatch") continue;
    // "deathmatch" and "olummaci" sit inside the team mode's words; blank
    // those out so one team-mode caption is not also counted as deathmatch.
    for (const auto& team : GAME_MODE_WORDS) {
      if (team.key == "team_deathmatch") compact = replace_all(compact, team.word, "|");
    }
  }
  return count >= 2;
}

std::optional<std::string> classify_top_left_text(std::string_view text) {
  const std::string folded = folded_lower(text);
  if (match_mode_keys(folded)) {
    log::debug("ocr-mode", "mod karuseli (≥2 mod adı) atlandı — text='{}'",
               redact_ocr_text_for_log(first_chars(text, kLogExcerptChars)));
    return std::nullopt;
  }
  return detect_game_mode(text);
}

std::optional<std::string> read_top_left_hud(const capture::CaptureFrame& frame) {
  if (!ocr_engine_ready()) return std::nullopt;
  for (std::size_t i = 0; i < kModeRegions.size(); ++i) {
    const ModeRegion& region = kModeRegions[i];
    const ScopedRegionFamily family(region.family);
    const auto classify = [](const std::optional<std::string>& text) -> std::optional<std::string> {
      if (!text || is_overlay_text(*text) || is_dev_noise_text(*text)) return std::nullopt;
      return classify_top_left_text(*text);
    };
    std::optional<std::string> text = ocr_region_text(frame, region.x, region.y, region.w, region.h, region.upscale);
    std::optional<std::string> key = classify(text);
    if (!key && has_faint_caption_read(region)) {
      text = ocr_faint_caption_text(frame, region.x, region.y, region.w, region.h, region.upscale);
      key = classify(text);
    }
    if (!key) continue;
    const std::string shown = redact_ocr_text_for_log(first_chars(*text, kLogExcerptChars));
    if (i == 0) {
      log::info("ocr-mode", "★ '{}' detected in top-caption (3x) — text='{}'", *key, shown);
    } else {
      log::info("ocr-mode", "★ '{}' detected in {} region — text='{}'", *key, region.log_name, shown);
    }
    return key;
  }
  return std::nullopt;
}

}  // namespace orvek::ocr
