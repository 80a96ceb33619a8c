#include "screens/kill_banner.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/log.h"
#include "detection/combat_facts.h"
#include "detection/match_context.h"
#include "ocr/agent_words.h"
#include "ocr/banner_words.h"
#include "ocr/hud_words.h"
#include "ocr/log_safe_text.h"
#include "ocr/ocr_budget.h"
#include "ocr/ocr_engine.h"
#include "ocr/recognized_text.h"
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

// The killer card prints its header, then the killer's name centred below it
// in a larger font, then a title; the agent's portrait and the rank badge
// stand at the card's edges. The name is looked for within this many header
// heights below the header and this many header widths either side of its
// centre, which keeps the portrait and the badge out.
constexpr double kNameRowsBelow = 4.0;
constexpr double kNameHalfWidths = 1.5;
// The first word of the name line has at least this many letters or digits:
// the card's frame and the portrait's edges come out as one- and two-letter
// specks between the header and the name.
constexpr std::size_t kMinNameChars = 3;

// Read as they stand (upscale 1, no binarisation): the banner and the panel
// are large light text on a dark backdrop. The killer card sits under the
// kill feed, so it moves down with every feed row: its header was seen from
// 0.28 to 0.41 of the frame height, hence the banner region's height.
constexpr ocr::ScreenRegion kKillBanner{"kill_banner", 0.72, 0.20, 0.28, 0.30};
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

struct CardBox {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;

  [[nodiscard]] double height() const { return bottom - top; }
  [[nodiscard]] double middle_x() const { return (left + right) / 2; }
  [[nodiscard]] double middle_y() const { return (top + bottom) / 2; }
};

CardBox card_box_of(const platform::OcrBox& box) {
  return CardBox{static_cast<double>(box.x), static_cast<double>(box.y), static_cast<double>(box.x + box.width),
             static_cast<double>(box.y + box.height)};
}

std::size_t card_letter_count(std::string_view text) {
  std::size_t count = 0;
  for (const ocr::DecodedChar& c : ocr::decode_utf8(text)) {
    if (c.valid && ocr::is_letter_or_digit(c.cp)) ++count;
  }
  return count;
}

struct CardWord {
  std::string folded;  // lower case, Turkish letters folded
  std::string text;    // lower case, as recognised
  CardBox box;
};

// The header's box: "killed" with a "by" to its right on the same row, or
// both read as one word.
std::optional<CardBox> killed_by_header(const std::vector<CardWord>& words) {
  for (const CardWord& word : words) {
    if (word.folded.starts_with("killedby")) return word.box;
    if (word.folded != "killed") continue;
    const CardWord* by = nullptr;
    for (const CardWord& other : words) {
      if (other.folded != "by" || other.box.left <= word.box.left) continue;
      if (std::abs(other.box.middle_y() - word.box.middle_y()) > word.box.height() / 2) continue;
      if (by == nullptr || other.box.left < by->box.left) by = &other;
    }
    if (by == nullptr) continue;
    return CardBox{word.box.left, std::min(word.box.top, by->box.top), by->box.right,
               std::max(word.box.bottom, by->box.bottom)};
  }
  return std::nullopt;
}

std::string trimmed_card_name(std::string_view text) {
  const std::vector<ocr::DecodedChar> chars = ocr::decode_utf8(text);
  std::size_t begin = 0;
  std::size_t end = chars.size();
  while (begin < end && !(chars[begin].valid && ocr::is_letter_or_digit(chars[begin].cp))) ++begin;
  while (end > begin && !(chars[end - 1].valid && ocr::is_letter_or_digit(chars[end - 1].cp))) --end;
  std::size_t from = 0;
  for (std::size_t i = 0; i < begin; ++i) from += chars[i].bytes;
  std::size_t length = 0;
  for (std::size_t i = begin; i < end; ++i) length += chars[i].bytes;
  return std::string(text.substr(from, length));
}

}  // namespace

std::optional<std::string> name_below_killed_by(std::span<const platform::OcrWord> words) {
  std::vector<CardWord> card;
  for (const platform::OcrWord& word : words) {
    std::string text = ocr::normalize_recognized_text(word.text);
    if (text.empty()) continue;
    std::string folded = fold_lower(text);
    card.push_back(CardWord{std::move(folded), std::move(text), card_box_of(word.box)});
  }
  const std::optional<CardBox> header = killed_by_header(card);
  if (!header || header->height() <= 0) return std::nullopt;

  const double half_width = (header->right - header->left) * kNameHalfWidths;
  std::vector<const CardWord*> below;
  for (const CardWord& word : card) {
    if (word.box.middle_y() <= header->bottom) continue;
    if (word.box.top >= header->bottom + kNameRowsBelow * header->height()) continue;
    if (std::abs(word.box.middle_x() - header->middle_x()) > half_width) continue;
    if (card_letter_count(word.text) == 0) continue;
    below.push_back(&word);
  }
  const CardWord* first = nullptr;
  for (const CardWord* word : below) {
    if (card_letter_count(word->text) < kMinNameChars) continue;
    if (first == nullptr || word->box.top < first->box.top) first = word;
  }
  if (first == nullptr) return std::nullopt;

  // The whole name line: a name may hold blanks ("bullet magnet").
  std::vector<const CardWord*> line;
  for (const CardWord* word : below) {
    if (std::abs(word->box.middle_y() - first->box.middle_y()) <= first->box.height() / 2) line.push_back(word);
  }
  std::sort(line.begin(), line.end(), [](const CardWord* a, const CardWord* b) { return a->box.left < b->box.left; });
  std::string name;
  for (const CardWord* word : line) {
    if (!name.empty()) name.push_back(' ');
    name += word->text;
  }
  name = trimmed_card_name(name);
  if (name.empty()) return std::nullopt;
  return name;
}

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

struct KillerBanner {
  std::string text;
  std::vector<platform::OcrWord> words;
};

// The banner's text with its words, so the name can be found by where it
// stands on the card and not only after the header on its line.
std::optional<KillerBanner> read_killer_banner(const capture::CaptureFrame& frame) {
  const ocr::ScopedRegionFamily family(platform::OcrRegionFamily::killer);
  auto recognition =
      ocr::recognize_region(frame, kKillBanner.x, kKillBanner.y, kKillBanner.w, kKillBanner.h, 1, false, 0);
  if (!recognition) return std::nullopt;
  std::string text = ocr::normalize_recognized_text(recognition->result.text);
  ocr::account_ocr_call(recognition->started);
  if (text.empty() || !is_game_text(text)) return std::nullopt;
  KillerBanner banner{std::move(text), {}};
  for (platform::OcrLine& line : recognition->result.lines) {
    for (platform::OcrWord& word : line.words) banner.words.push_back(std::move(word));
  }
  return banner;
}

std::optional<std::string> killer_on_banner(const KillerBanner& banner) {
  const std::string folded = fold_lower(banner.text);
  if (const auto agent = agent_after_killed_by(folded)) return std::string(*agent);
  // Cards that print the header alone carry the killer's name on the line below it.
  if (auto name = name_below_killed_by(banner.words)) {
    log::info(kTag, "★ 'killed by' kartı: isim başlığın altında '{}'", ocr::clean_ocr_text(*name));
    return name;
  }
  if (const auto agent = read_turkish_killer_anchor(folded)) return std::string(*agent);
  return std::nullopt;
}

}  // namespace

void read_killed_by(const capture::CaptureFrame& frame) {
  if (!ocr::ocr_engine_ready()) return;
  std::optional<std::string> killer;
  std::string_view weapon;

  if (const auto banner = read_killer_banner(frame)) killer = killer_on_banner(*banner);

  if (const auto text = read_game_text(frame, kCombatReport)) {
    const std::string lower = ocr::lower_case_full(*text);
    log::info(kTag, "combat-report body='{}'", ocr::redact_ocr_text_for_log(lower));
    if (const auto labels = detection::classify_combat_labels(lower)) detection::parse_combat_report(*labels);
    weapon = first_weapon_word(lower);
    if (!killer) {
      if (const auto agent = read_turkish_killer_anchor(ocr::fold_turkish_letters(lower))) killer = std::string(*agent);
    }
  }

  if (weapon.empty()) {
    if (const auto text = read_game_text(frame, kWeaponFallback)) {
      weapon = first_weapon_word(ocr::lower_case_full(*text));
    }
  }

  std::string context = killer_context_text(killer.value_or(std::string{}), weapon);
  if (context.empty()) return;
  // The killer may be a player's name read off the card: the log shows it
  // cleaned, agent names stay as they are.
  log::info(kTag, "★ Killer context: {}",
            killer_context_text(killer ? ocr::clean_ocr_text(*killer) : std::string{}, weapon));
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
