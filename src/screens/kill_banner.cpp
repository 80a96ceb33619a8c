#include "screens/kill_banner.h"

#include <vector>

#include "core/log.h"
#include "detection/combat_facts.h"
#include "detection/match_context.h"
#include "ocr/agent_words.h"
#include "ocr/banner_words.h"
#include "ocr/hud_words.h"
#include "ocr/log_safe_text.h"
#include "ocr/ocr_engine.h"
#include "ocr/region_recognizer.h"
#include "ocr/screen_regions.h"
#include "ocr/text_match.h"
#include "ocr/unicode_text.h"
#include "screens/agent_names.h"
#include "screens/screen_text.h"

namespace orvek::screens {
namespace {

constexpr std::string_view kTag = "OCR-DEATH";
constexpr std::size_t kSliceChars = 30;
constexpr std::size_t kMinNearMatchLetters = 4;

// Read as they stand (upscale 1, no binarisation): the banner and the panel
// are large light text on a dark backdrop.
constexpr ocr::ScreenRegion kKillBanner{"kill_banner", 0.73, 0.23, 0.25, 0.12};
constexpr ocr::ScreenRegion kCombatReport{"combat_report", 0.73, 0.35, 0.25, 0.20};
constexpr ocr::ScreenRegion kWeaponFallback{"weapon_fallback", 0.25, 0.10, 0.50, 0.16};

std::string_view first_weapon_word(std::string_view lower) {
  for (const std::string_view weapon : ocr::KILL_WEAPON_WORDS) {
    if (ocr::contains_word(lower, weapon)) return weapon;
  }
  return {};
}

std::optional<std::string_view> agent_after_killed_by(std::string_view folded) {
  const std::optional<std::string> slice = slice_after_anchor(folded, ocr::KILLED_BY_ANCHOR);
  if (!slice) return std::nullopt;
  const std::optional<std::string_view> agent = match_agent_in_text(*slice);
  if (!agent) {
    log::debug(kTag, "'killed by' found but no agent in first 30 chars — slice='{}'", ocr::clean_ocr_text(*slice));
  }
  return agent;
}

// The one agent within one edit of the slice's first word, or nothing when
// none or several are.
std::optional<std::string_view> near_agent_of_first_word(std::string_view slice) {
  const std::vector<std::string_view> words = ocr::char_runs(slice, [](char32_t c) { return ocr::is_letter(c); });
  if (words.empty() || ocr::char_count(words.front()) < kMinNearMatchLetters) return std::nullopt;
  const std::string_view word = words.front();
  std::optional<std::string_view> found;
  for (const std::string_view agent : ocr::AGENT_NAMES) {
    if (!ocr::within_one_edit(word, agent)) continue;
    if (found) return std::nullopt;
    found = agent;
  }
  if (found) {
    log::info(kTag, "★ TR çapa (yakın-eşleme) '{}'→'{}' (dilim='{}') (K13)", ocr::clean_ocr_text(word), *found,
              ocr::clean_ocr_text(slice));
  }
  return found;
}

}  // namespace

RetroKiller& RetroKiller::instance() {
  static RetroKiller state;
  return state;
}

std::optional<std::string> slice_after_anchor(std::string_view text, std::string_view anchor) {
  const std::size_t at = text.find(anchor);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + anchor.size());
  rest = rest.substr(0, rest.find('\n'));
  return std::string(ocr::trim_white_space(ocr::first_chars(rest, kSliceChars)));
}

std::optional<std::string_view> read_turkish_killer_anchor(std::string_view folded) {
  const std::optional<std::string> slice = slice_after_anchor(folded, ocr::TR_KILLER_ANCHOR);
  if (!slice) return std::nullopt;
  if (ocr::contains_any_substring(*slice, ocr::TR_SCOREBOARD_WORDS)) {
    log::debug(kTag, "TR 'olduren' çapası skorbord-başlığına denk geldi — atlandı: '{}'", ocr::clean_ocr_text(*slice));
    return std::nullopt;
  }
  if (const std::optional<std::string_view> agent = match_agent_in_text(*slice)) {
    log::info(kTag, "★ TR çapa 'öldüren' → ajan '{}' (dilim='{}')", *agent, ocr::clean_ocr_text(*slice));
    return agent;
  }
  return near_agent_of_first_word(*slice);
}

std::string_view weapon_buy_class(std::string_view weapon) {
  for (const ocr::WeaponBuyClass& row : ocr::WEAPON_BUY_CLASSES) {
    if (row.weapon == weapon) return row.class_text;
  }
  return {};
}

std::string killer_context_text(std::string_view killer, std::string_view weapon) {
  std::string text;
  if (!killer.empty() && !weapon.empty()) {
    text = fmt::format("killed by {} with {}", killer, weapon);
  } else if (!killer.empty()) {
    text = fmt::format("killed by {}", killer);
  } else if (!weapon.empty()) {
    text = fmt::format("killed with {}", weapon);
  }
  const std::string_view buy_class = weapon_buy_class(weapon);
  if (!text.empty() && !buy_class.empty()) text = fmt::format("{} ({})", text, buy_class);
  return text;
}

namespace {

std::optional<std::string> read_killer_banner(const capture::CaptureFrame& frame) {
  const ocr::ScopedRegionFamily family(platform::OcrRegionFamily::killer);
  return read_game_text(frame, kKillBanner);
}

}  // namespace

void read_killed_by(const capture::CaptureFrame& frame) {
  if (!ocr::ocr_engine_ready()) return;
  std::optional<std::string_view> killer;
  std::string_view weapon;

  if (const auto text = read_killer_banner(frame)) {
    const std::string folded = fold_lower(*text);
    killer = agent_after_killed_by(folded);
    if (!killer) killer = read_turkish_killer_anchor(folded);
  }

  if (const auto text = read_game_text(frame, kCombatReport)) {
    const std::string lower = ocr::lower_case_full(*text);
    log::info(kTag, "combat-report body='{}'", ocr::redact_ocr_text_for_log(lower));
    if (const auto labels = detection::classify_combat_labels(lower)) detection::parse_combat_report(*labels);
    weapon = first_weapon_word(lower);
    if (!killer) killer = read_turkish_killer_anchor(ocr::fold_turkish_letters(lower));
  }

  if (weapon.empty()) {
    if (const auto text = read_game_text(frame, kWeaponFallback)) {
      weapon = first_weapon_word(ocr::lower_case_full(*text));
    }
  }

  std::string context = killer_context_text(killer.value_or(std::string_view{}), weapon);
  if (context.empty()) return;
  log::info(kTag, "★ Killer context: {}", context);
  (void)detection::write_match_context(
      [&](detection::MatchContext& record) { record.killer_text = std::move(context); });
}

void mark_retro_killer(std::string_view text) {
  if (text.empty()) return;
  const std::string folded = fold_lower(text);
  std::optional<std::string_view> agent;
  if (const auto slice = slice_after_anchor(folded, ocr::TR_KILLER_ANCHOR)) agent = match_agent_in_text(*slice);
  if (!agent) {
    if (const auto slice = slice_after_anchor(folded, ocr::KILLED_BY_ANCHOR)) agent = match_agent_in_text(*slice);
  }
  if (!agent) return;

  auto& candidate = RetroKiller::instance().candidate;
  if (candidate.is_damaged()) return;
  const std::uint32_t count = candidate.write([&](RetroKillerCandidate& record) {
    if (record.agent == *agent) {
      ++record.count;
    } else {
      record.agent = std::string(*agent);
      record.count = 1;
    }
    return record.count;
  });
  if (count == 2) {
    log::info(kTag, "retro katil adayı '{}' ×2 okundu (K06-A) — kapanan round died=false ise defter düzeltilir",
              *agent);
  }
}

std::optional<std::string> take_retro_killer() {
  RetroKillerCandidate record = RetroKiller::instance().candidate.read();
  if (record.count < 2) return std::nullopt;
  return std::move(record.agent);
}

void clear_retro_killer() { RetroKiller::instance().candidate.assign(RetroKillerCandidate{}); }

}  // namespace orvek::screens
