#include "screens/kill_banner.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "core/log.h"
#include "ocr/agent_names.h"
#include "ocr/agent_words.h"
#include "ocr/banner_words.h"
#include "ocr/hud_words.h"
#include "ocr/log_safe_text.h"
#include "ocr/ocr_budget.h"
#include "ocr/ocr_engine.h"
#include "ocr/recognized_text.h"
#include "ocr/region_image.h"
#include "ocr/region_recognizer.h"
#include "ocr/screen_regions.h"
#include "ocr/text_filters.h"
#include "ocr/text_match.h"
#include "ocr/unicode_text.h"
#include "screens/killer_header_line.h"
#include "screens/screen_text.h"

namespace orvek::screens {
namespace {

constexpr std::string_view kTag = "OCR-DEATH";
constexpr std::size_t kSliceChars = 30;
constexpr std::size_t kMinNearMatchLetters = 4;

// Cards before 2024 print the header "KILLED BY" alone, the killer's player
// name and title under it, and the killer's agent on the name bar under the
// portrait, right above the combat report's title: alone at the bar's left
// (2021) or at its end after the name and title (2022, 2023). The bar's rows
// lie from this many title heights above the title's top to this many, or,
// when no title was read, this many header heights below the header's
// bottom (seen 10 to 12.7 on 1080- and 1200-line frames).
constexpr double kBarTitleRowsAbove = 3.2;
constexpr double kBarTitleRowsGap = 0.6;
constexpr double kBarHeaderRowsFrom = 9.0;
constexpr double kBarHeaderRowsTo = 14.0;
// The name bar's cuts on the darkest channel, in the order tried.
constexpr std::array<std::uint8_t, 3> kBarThresholds{120, 140, 100};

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

// The header's capitals are small and often blurred, and the engine reads
// a letter of the agent as the figure it resembles ("KILLED BY 150" for
// ISO on a 1366x768 screen, "5AGE", "0MEN"). The place after the header
// holds an agent's name and never a figure, so its first word is taken with
// those figures read as their letters where that gives exactly one agent's
// name, whole. A 1 may stand for an I or an L.
struct LookAlike {
  char figure;
  std::string_view letters;
};
constexpr std::array<LookAlike, 4> kFigureLookAlikes{{{'0', "o"}, {'1', "il"}, {'5', "s"}, {'8', "b"}}};

// Whether `read`, a character of the engine's, may stand for `letter`.
bool may_stand_for(char read, char letter) {
  if (read == letter) return true;
  const auto* look = std::find_if(kFigureLookAlikes.begin(), kFigureLookAlikes.end(),
                                  [read](const LookAlike& l) { return l.figure == read; });
  return look != kFigureLookAlikes.end() && look->letters.find(letter) != std::string_view::npos;
}

std::optional<std::string_view> agent_of_figure_look_alikes(std::string_view slice) {
  const std::vector<std::string_view> words =
      ocr::char_runs(slice, [](char32_t c) { return ocr::is_letter_or_digit(c); });
  if (words.empty() || words.front().find_first_of("0158") == std::string_view::npos) return std::nullopt;
  const std::string_view word = words.front();
  std::optional<std::string_view> found;
  for (const std::string_view agent : ocr::AGENT_NAMES) {
    if (agent.size() != word.size() || !std::equal(word.begin(), word.end(), agent.begin(), may_stand_for)) continue;
    if (found && *found != agent) return std::nullopt;
    found = agent;
  }
  if (found) {
    log::info(kTag, "★ 'killed by' ajanı rakam benzeriyle okundu '{}'→'{}'", ocr::clean_ocr_text(word), *found);
  }
  return found;
}

std::optional<std::string_view> agent_after_killed_by(std::string_view folded) {
  const std::optional<std::string> slice = slice_after_anchor(folded, ocr::KILLED_BY_ANCHOR);
  if (!slice) return std::nullopt;
  std::optional<std::string_view> agent = ocr::match_agent_in_text(*slice);
  if (!agent) agent = agent_of_figure_look_alikes(*slice);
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

CardBox card_box_of(const platform::OcrBox& box) {
  return CardBox{static_cast<double>(box.x), static_cast<double>(box.y), static_cast<double>(box.x + box.width),
             static_cast<double>(box.y + box.height)};
}

// Words in the folded form every card text is compared in. The name keeps
// it too: the Turkish model reads a plain capital O as "Ö" ("Ömen").
struct CardWord {
  std::string folded;  // lower case, Turkish letters folded
  CardBox box;
};

// The header's two words as the engine reads small, blurred capitals: on
// frames of 720 and 800 lines and after lossy compression the header is a
// few pixels high, and a letter of it comes out as its look-alike ("KILLEO",
// "XILLED", "KILLED 8Y") while the name under it reads right. "killed" is
// taken within one edit, "by" as any two characters one of which stands in
// its place; the pair must still stand on one row, so "KILLED YOU" in the
// combat report is no header.
bool is_killed_word(std::string_view folded) {
  return folded == "killed" || (ocr::char_count(folded) >= 5 && ocr::within_one_edit(folded, "killed"));
}

bool is_by_word(std::string_view folded) {
  if (folded == "by") return true;
  const std::u32string chars = ocr::to_chars(folded);
  return chars.size() == 2 && (chars[0] == U'b' || chars[1] == U'y');
}

// Both header words read as one: "killedby", with the agent glued on after
// it or not, or the two words alone with a letter of "killed" misread
// ("KILLEĞBY" on a 1600-column frame), which is then a header with nothing
// after it.
bool is_glued_header_word(std::string_view folded) {
  if (folded.starts_with("killedby")) return true;
  if (!folded.ends_with("by")) return false;
  return is_killed_word(folded.substr(0, folded.size() - 2));
}

// The header's box: "killed" with a "by" to its right on the same row, or
// both read as one word.
std::optional<CardBox> killed_by_header(const std::vector<CardWord>& words) {
  for (const CardWord& word : words) {
    if (is_glued_header_word(word.folded)) return word.box;
    if (!is_killed_word(word.folded)) continue;
    const CardWord* by = nullptr;
    for (const CardWord& other : words) {
      if (!is_by_word(other.folded) || other.box.left <= word.box.left) continue;
      if (std::abs(other.box.middle_y() - word.box.middle_y()) > word.box.height() / 2) continue;
      if (by == nullptr || other.box.left < by->box.left) by = &other;
    }
    if (by == nullptr) continue;
    return CardBox{word.box.left, std::min(word.box.top, by->box.top), by->box.right,
               std::max(word.box.bottom, by->box.bottom)};
  }
  return std::nullopt;
}

}  // namespace

namespace {

// Shorter words on the bar are specks of its edges and of the portrait's,
// never taken for a misread agent.
constexpr std::size_t kMinBarWordChars = 4;

// Signs the engine puts at a word's ends from the bar's edges and specks.
constexpr std::string_view kEdgeSigns = ".,:;!?'\"()[]{}|-_~*";

// The agent a single word of the card names, Kay/O's slash forms included:
// the whole word, not a part of it, since the bar also holds a player's name
// and title, which are free text ("Sageboi").
std::optional<std::string_view> agent_named_by(std::string_view folded) {
  const std::string repaired = ocr::repair_kay_o(std::string(folded));
  std::string_view word = repaired;
  const std::size_t first = word.find_first_not_of(kEdgeSigns);
  if (first == std::string_view::npos) return std::nullopt;
  word = word.substr(first, word.find_last_not_of(kEdgeSigns) - first + 1);
  for (const std::string_view agent : ocr::AGENT_NAMES) {
    if (word == agent) return agent;
  }
  return std::nullopt;
}

// A misread word is taken for an agent one edit from it only where no other
// agent is two edits away: "Save" of a blurred "Sova" is one edit from Sage
// and two from Sova.
constexpr std::size_t kRivalAgentEdits = 2;

std::optional<std::string_view> unique_agent_within_one_edit(std::string_view folded) {
  const std::vector<std::string_view> runs = ocr::char_runs(folded, [](char32_t c) { return ocr::is_letter(c); });
  if (runs.size() != 1) return std::nullopt;
  std::optional<std::string_view> found;
  bool rival = false;
  for (const std::string_view agent : ocr::AGENT_NAMES) {
    const std::size_t edits = ocr::edit_distance(runs.front(), agent);
    if (edits > kRivalAgentEdits) continue;
    if (edits == kRivalAgentEdits || found) {
      rival = true;
      continue;
    }
    found = agent;
  }
  return rival ? std::nullopt : found;
}

std::vector<CardWord> card_words_of(std::span<const platform::OcrWord> words) {
  std::vector<CardWord> card;
  for (const platform::OcrWord& word : words) {
    const std::string text = ocr::normalize_recognized_text(word.text);
    if (text.empty()) continue;
    card.push_back(CardWord{ocr::fold_lower(text), card_box_of(word.box)});
  }
  return card;
}

// The words left to right, joined by blanks.
std::string joined_row(std::vector<const CardWord*> row) {
  std::sort(row.begin(), row.end(), [](const CardWord* a, const CardWord* b) { return a->box.left < b->box.left; });
  std::string text;
  for (const CardWord* word : row) {
    if (!text.empty()) text.push_back(' ');
    text += word->folded;
  }
  return text;
}

}  // namespace

std::optional<std::string_view> agent_beside_killed_by(std::span<const platform::OcrWord> words) {
  const std::vector<CardWord> card = card_words_of(words);
  const std::optional<CardBox> header = killed_by_header(card);
  if (!header || header->height() <= 0) return std::nullopt;
  std::vector<const CardWord*> beside;
  for (const CardWord& word : card) {
    if (word.box.left < header->right) continue;
    if (std::abs(word.box.middle_y() - header->middle_y()) > header->height() / 2) continue;
    beside.push_back(&word);
  }
  if (beside.empty()) return std::nullopt;
  const std::string row = joined_row(std::move(beside));
  const std::string_view slice = ocr::first_chars(row, kSliceChars);
  if (const auto agent = ocr::match_agent_in_text(slice)) return agent;
  return agent_of_figure_look_alikes(slice);
}

std::optional<std::string_view> agent_on_name_bar(std::span<const platform::OcrWord> words) {
  const std::vector<CardWord> card = card_words_of(words);
  const CardWord* rightmost = nullptr;
  const CardWord* named_last = nullptr;
  std::optional<std::string_view> agent;
  for (const CardWord& word : card) {
    const bool long_enough = ocr::char_count(word.folded) >= kMinBarWordChars;
    if (long_enough && (rightmost == nullptr || word.box.left > rightmost->box.left)) rightmost = &word;
    const std::optional<std::string_view> named = agent_named_by(word.folded);
    if (!named || (named_last != nullptr && word.box.left <= named_last->box.left)) continue;
    named_last = &word;
    agent = named;
  }
  if (agent || rightmost == nullptr) return agent;
  // The bar's small letters come out with one of them lost or misread
  // ("Kiljoy", "eyna", "Seva"); the agent is the word at the bar's end,
  // so only that word is taken within one edit of exactly one agent.
  return unique_agent_within_one_edit(rightmost->folded);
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
  if (const std::optional<std::string_view> agent = ocr::match_agent_in_text(*slice)) {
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

// Read again, enlarged, where the first read of the banner region saw the
// card but no killer: the header is small grey capitals (about 9 px high at
// 1080 lines, "KILLED BY ISO" on the current card), which the first read,
// at the region's own size and cut for the white name, loses. Three times
// the size brings the header's capitals near the engine's best height.
constexpr std::uint32_t kCardUpscale = 3;
// The header is a grey near 190 on a dark band, the name white on a pink or
// grey card whose darkest channel stays near 100: a cut here keeps both and
// drops the card.
constexpr std::uint8_t kCardThreshold = 130;
// Where the card lies, from what the first read found of it: around the
// header (one header height above it to this many below, which covers the
// name and the title under it) or, when no header word was read, above the
// combat report's title, which the card always stands on (its header was
// seen 10 to 11.5 title heights above the title's top).
constexpr double kCardRowsBelowHeader = 7.0;
constexpr double kCardRowsAboveTitle = 13.0;
// The surround cut's square on the card's rows: one header height of the
// rows' nine, wider than the strokes of header and name, narrower than the
// bar behind them.
constexpr std::uint32_t kCardSurroundSquareDivisor = 9;

struct KillerBanner {
  std::string text;  // the lines the anchors are looked for in
  std::vector<platform::OcrWord> words;
};

// The banner's text with its words, so the name can be found by where it
// stands on the card and not only after the header on its line. The region
// holds the card, the kill feed above it and the combat report below it, so
// its text passes the length of any one HUD line on most real frames: the
// developer-noise check is made line by line. A line of developer text is
// kept out of the anchor search, but its words stay for the name under the
// header: a player picks that name freely, and "BuLLeT MaGNeT" holds "let ".
std::optional<KillerBanner> killer_banner_of(platform::OcrResult& result) {
  if (ocr::is_overlay_text(ocr::normalize_recognized_text(result.text))) return std::nullopt;
  // An engine that gives no lines still gives the text, one line a row.
  if (result.lines.empty()) {
    std::string_view rest = result.text;
    while (!rest.empty()) {
      const std::size_t end = std::min(rest.find('\n'), rest.size());
      result.lines.push_back(platform::OcrLine{std::string(rest.substr(0, end)), {}});
      rest.remove_prefix(std::min(end + 1, rest.size()));
    }
  }
  KillerBanner banner;
  for (platform::OcrLine& line : result.lines) {
    const std::string text = ocr::normalize_recognized_text(line.text);
    if (text.empty() || text.size() > ocr::kLongestHudText) continue;
    if (!ocr::is_dev_noise_text(text)) {
      if (!banner.text.empty()) banner.text.push_back('\n');
      banner.text += text;
    }
    for (platform::OcrWord& word : line.words) banner.words.push_back(std::move(word));
  }
  if (banner.text.empty() && banner.words.empty()) return std::nullopt;
  return banner;
}

struct BannerRead {
  std::optional<KillerBanner> banner;
  double pixels_per_bitmap_pixel = 1;  // frame pixels in one pixel of the recognised bitmap
  ocr::PixelRect crop;                 // the frame pixels the bitmap was made from
};

BannerRead read_killer_region(const capture::CaptureFrame& frame, const ocr::ScreenRegion& region,
                              std::uint32_t scale, bool binarize, std::uint8_t threshold) {
  const ocr::ScopedRegionFamily family(platform::OcrRegionFamily::killer);
  auto recognition = ocr::recognize_region(frame, region.x, region.y, region.w, region.h, scale, binarize, threshold);
  if (!recognition) return {};
  ocr::account_ocr_call(recognition->started);
  BannerRead read;
  read.banner = killer_banner_of(recognition->result);
  const ocr::RegionPlan plan = ocr::plan_region(frame.width, frame.height, region.x, region.y, region.w, region.h,
                                                scale, ocr::region_recognizer_settings().scale_normalize);
  read.crop = plan.crop;
  if (recognition->bitmap_height > 0) {
    read.pixels_per_bitmap_pixel = static_cast<double>(plan.crop.height) / recognition->bitmap_height;
  }
  return read;
}

std::optional<std::string> killer_on_banner(const KillerBanner& banner) {
  const std::string folded = ocr::fold_lower(banner.text);
  if (const auto agent = agent_after_killed_by(folded)) return std::string(*agent);
  // The engine may put the agent after the header in a line of its own.
  if (const auto agent = agent_beside_killed_by(banner.words)) return std::string(*agent);
  if (const auto agent = read_turkish_killer_anchor(folded)) return std::string(*agent);
  return std::nullopt;
}

// What a read of the card saw of its header: none, the header alone on its
// row (the cards before 2024, whose agent stands on the name bar), or the
// header with words after it (the current card, whose agent is those words).
enum class CardHeader { unseen, alone, followed };

CardHeader card_header_of(const std::optional<KillerBanner>& banner) {
  if (!banner) return CardHeader::unseen;
  const std::vector<CardWord> card = card_words_of(banner->words);
  const std::optional<CardBox> header = killed_by_header(card);
  if (!header) return CardHeader::unseen;
  for (const CardWord& word : card) {
    if (word.folded.starts_with("killedby") && word.folded.size() > ocr::KILLED_BY_ANCHOR.size()) {
      return CardHeader::followed;
    }
    if (word.box.left < header->right) continue;
    if (std::abs(word.box.middle_y() - header->middle_y()) <= header->height() / 2) return CardHeader::followed;
  }
  return CardHeader::alone;
}

struct CardMarks {
  std::optional<CardBox> header;
  std::optional<CardBox> title;  // the combat report's title
  // The title's columns across both its words where the engine read both
  // on its row: the card's header is centred over them.
  std::optional<CardBox> title_span;
};

// The title's two words are about as wide as each other, a letter apart.
constexpr double kTitleOtherWordShare = 7.0 / 6.0;

// The header word ("killed", "by", also misread halves of the header) and
// the combat report's title as the first read found them, in its bitmap pixels.
CardMarks card_marks(const std::vector<platform::OcrWord>& words) {
  CardMarks marks;
  bool combat_read = false;
  bool report_read = false;
  for (const platform::OcrWord& word : words) {
    const std::string folded = ocr::fold_lower(ocr::normalize_recognized_text(word.text));
    const CardBox box = card_box_of(word.box);
    if (box.height() <= 0) continue;
    if (is_killed_word(folded) || folded == "by" || is_glued_header_word(folded)) {
      if (!marks.header || box.top < marks.header->top) marks.header = box;
    } else if (folded == "combat" || folded == "report") {
      if (!marks.title || std::abs(box.middle_y() - marks.title->middle_y()) <= marks.title->height() / 2) {
        (folded == "combat" ? combat_read : report_read) = true;
      }
      if (!marks.title) {
        marks.title = box;
        marks.title_span = box;
      } else if (std::abs(box.middle_y() - marks.title->middle_y()) <= marks.title->height() / 2) {
        marks.title_span->left = std::min(marks.title_span->left, box.left);
        marks.title_span->right = std::max(marks.title_span->right, box.right);
        // The rows the card is looked for in are counted in the title's
        // height, and the engine's box of one word can take in a mark of
        // the panel under it ("COMBAT" of a 2160-line frame, twice the
        // height of "REPORT" beside it): the lower word of the row counts.
        if (box.height() < marks.title->height()) marks.title = box;
      }
    }
  }
  // One word of the title read alone: the header is centred over both, so
  // the span takes in the other word's place beside it. Centred over the one
  // word, the header's search cut off its other end ("ED BY SAGE" for
  // "KILLED BY SAGE" on a 1366x768 screen).
  if (marks.title_span && combat_read != report_read) {
    const double other = kTitleOtherWordShare * (marks.title_span->right - marks.title_span->left);
    if (combat_read) {
      marks.title_span->right += other;
    } else {
      marks.title_span->left -= other;
    }
  }
  return marks;
}

// The rows of the card: around the header or above the combat report's
// title. Nothing when the read saw neither.
std::optional<CardBox> card_rows(const CardMarks& marks) {
  if (const auto& header = marks.header) {
    return CardBox{0, header->top - header->height(), 0, header->bottom + kCardRowsBelowHeader * header->height()};
  }
  if (const auto& title = marks.title) return CardBox{0, title->top - kCardRowsAboveTitle * title->height(), 0, title->top};
  return std::nullopt;
}

// The name bar's rows: right above the combat report's title, else well
// below the header.
std::optional<CardBox> name_bar_rows(const CardMarks& marks) {
  if (const auto& title = marks.title) {
    return CardBox{0, title->top - kBarTitleRowsAbove * title->height(), 0,
                   title->top - kBarTitleRowsGap * title->height()};
  }
  if (const auto& header = marks.header) {
    return CardBox{0, header->bottom + kBarHeaderRowsFrom * header->height(), 0,
                   header->bottom + kBarHeaderRowsTo * header->height()};
  }
  return std::nullopt;
}

// Rows of the first read as a region of the frame, across the banner region's width.
std::optional<ocr::ScreenRegion> rows_region(const capture::CaptureFrame& frame, const BannerRead& read,
                                             const std::optional<CardBox>& rows, std::string_view name) {
  if (!rows || frame.height == 0) return std::nullopt;
  const double share_per_pixel = read.pixels_per_bitmap_pixel / frame.height;
  const double top = std::max(kKillBanner.y, kKillBanner.y + rows->top * share_per_pixel);
  const double bottom = std::min(kKillBanner.y + kKillBanner.h, kKillBanner.y + rows->bottom * share_per_pixel);
  if (bottom <= top) return std::nullopt;
  return ocr::ScreenRegion{name, kKillBanner.x, top, kKillBanner.w, bottom - top};
}

// The card's rows once more, where the enlarged cut read no killer: a white
// header on a light bar goes black with the bar at any one cut, so the
// letters are cut on their rise over their own surround instead.
std::optional<KillerBanner> read_light_card(const capture::CaptureFrame& frame, const ocr::ScreenRegion& card) {
  const ocr::ScopedRegionFamily family(platform::OcrRegionFamily::killer);
  const ocr::PixelPreparation on_surround = [](ocr::RgbaImage& image) {
    ocr::cut_on_surround_in_place(image, std::max<std::uint32_t>(image.height / kCardSurroundSquareDivisor, 2));
  };
  auto recognition = ocr::recognize_prepared_region(frame, card.x, card.y, card.w, card.h, kCardUpscale, on_surround,
                                                    platform::OcrLayout::sparse_text);
  if (!recognition) {
    log::error(kTag, "card surround cut failed: {}", recognition.error().detail);
    return std::nullopt;
  }
  if (!*recognition) return std::nullopt;
  ocr::account_ocr_call((*recognition)->started);
  return killer_banner_of((*recognition)->result);
}

// The name bar read enlarged, cut on the darkest channel: its letters are
// a pale pink or grey on a pink or grey bar, lower-case and half the
// header's size; the card's plain cut at 200 drops them with the bar. The
// bar's brightness differs from card to card and with the compression, so
// the cut is tried at a few levels until one shows an agent; the white
// stripe under the bar touches the band's edge and goes.
std::optional<std::string> agent_on_bar(const capture::CaptureFrame& frame, const BannerRead& first,
                                        const CardMarks& marks) {
  const std::optional<ocr::ScreenRegion> bar = rows_region(frame, first, name_bar_rows(marks), "killer_name_bar");
  if (!bar) return std::nullopt;
  const ocr::ScopedRegionFamily family(platform::OcrRegionFamily::killer);
  for (const std::uint8_t threshold : kBarThresholds) {
    const ocr::PixelPreparation cut = [threshold](ocr::RgbaImage& image) {
      ocr::binarize_in_place(image, threshold, 0);
      ocr::clear_edge_ink_in_place(image);
    };
    auto recognition = ocr::recognize_prepared_region(frame, bar->x, bar->y, bar->w, bar->h, kCardUpscale, cut,
                                                      platform::OcrLayout::sparse_text);
    if (!recognition) {
      log::error(kTag, "name bar cut failed: {}", recognition.error().detail);
      return std::nullopt;
    }
    if (!*recognition) continue;
    ocr::account_ocr_call((*recognition)->started);
    const std::optional<KillerBanner> read = killer_banner_of((*recognition)->result);
    if (!read) continue;
    if (const std::optional<std::string_view> agent = agent_on_name_bar(read->words)) {
      log::info(kTag, "★ 'killed by' kartı: ajan isim şeridinde '{}'", *agent);
      return std::string(*agent);
    }
  }
  return std::nullopt;
}

// The first read's marks in frame pixels.
CardPlace card_place(const BannerRead& read, const CardMarks& marks) {
  const double k = read.pixels_per_bitmap_pixel;
  const auto to_frame = [&](const std::optional<CardBox>& box) -> std::optional<CardBox> {
    if (!box) return std::nullopt;
    return CardBox{read.crop.x + box->left * k, read.crop.y + box->top * k, read.crop.x + box->right * k,
                    read.crop.y + box->bottom * k};
  };
  return CardPlace{to_frame(marks.header), to_frame(marks.title), to_frame(marks.title_span)};
}

// The card's header line found by its pixels where the first read placed
// it, and read on its own; its words in frame pixels.
std::optional<KillerBanner> read_header_line(const capture::CaptureFrame& frame, const CardPlace& place) {
  const ocr::ScopedRegionFamily family(platform::OcrRegionFamily::killer);
  std::optional<platform::OcrResult> result = read_card_header_line(frame, place);
  if (!result) return std::nullopt;
  return killer_banner_of(*result);
}

// A card before 2024 centres its lone header on the card, as it centres the
// combat report's title under it. A current card's header whose agent the
// read lost ("KILLED BY" of "KILLED BY SAGE") stands left of that centre by
// half the agent's width, a fifth of the header's width or more for the
// shortest agents ("KILLED BY ISO"), and its name bar holds the player's
// name: its bar is never read.
constexpr double kLoneHeaderOffCentre = 0.12;

bool lone_header_stands_centred(const KillerBanner& line, const CardPlace& place) {
  if (!place.title_span) return false;
  const std::optional<CardBox> header = killed_by_header(card_words_of(line.words));
  if (!header) return false;
  const double title_middle = (place.title_span->left + place.title_span->right) / 2;
  return std::abs(header->middle_x() - title_middle) <= kLoneHeaderOffCentre * (header->right - header->left);
}

// The killer's agent on the card as one read of the banner region shows it:
// after the header (as the current cards print it), else, where
// the header stood alone, on the name bar. A card whose header was followed
// by words that name no agent gives nothing: its name bar holds the
// player's name, which is never the killer.
std::optional<std::string> killer_on_card(const capture::CaptureFrame& frame, const BannerRead& read,
                                          CardRetry& retry) {
  if (!read.banner) return std::nullopt;
  if (auto killer = killer_on_banner(*read.banner)) return killer;
  const CardMarks marks = card_marks(read.banner->words);
  CardHeader header = card_header_of(read.banner);
  if (header == CardHeader::alone) return agent_on_bar(frame, read, marks);

  const std::optional<ocr::ScreenRegion> card = rows_region(frame, read, card_rows(marks), "killer_card");
  if (!card || !retry.allowed) return std::nullopt;
  retry.made = true;
  const BannerRead second = read_killer_region(frame, *card, kCardUpscale, true, kCardThreshold);
  if (second.banner) {
    if (auto killer = killer_on_banner(*second.banner)) return killer;
  }
  const std::optional<KillerBanner> light = read_light_card(frame, *card);
  if (light) {
    if (auto killer = killer_on_banner(*light)) return killer;
  }
  // Either enlarged read may be the one that makes the header out; words
  // after it in either mean the current card.
  header = std::max({header, card_header_of(second.banner), card_header_of(light)});
  if (header == CardHeader::alone) return agent_on_bar(frame, read, marks);
  // Still unread, the header may be too small for any cut of the whole
  // card: its line alone is read once more. Where another read saw words
  // after the header, the card is a current one, whose name bar holds the
  // player's name: only the header line's own agent is taken then. Real
  // frames rescaled to 1280 columns: 28 killers of 34 without it, 32 with
  // it; recompressed as JPEG, 31 and 33; none wrong.
  const CardPlace place = card_place(read, marks);
  const std::optional<KillerBanner> line = read_header_line(frame, place);
  if (!line) return std::nullopt;
  if (auto killer = killer_on_banner(*line)) return killer;
  if (header != CardHeader::unseen || card_header_of(line) != CardHeader::alone) return std::nullopt;
  if (!lone_header_stands_centred(*line, place)) return std::nullopt;
  return agent_on_bar(frame, read, marks);
}

// On a screen that draws the HUD for fewer lines (1600x900 and smaller),
// the header's capitals are 5 to 8 px high and their one-pixel strokes,
// blurred over their neighbours, peak at 140 to 230 over a band near 80: the
// first read's cut at 200 keeps specks of them, and the card goes unseen or
// its header unread. A video's compression blurs them so on a screen of any
// size. So where the first read gave no killer, the region is read once
// more binarised at the card's cut, at no less than its size on a
// 1080-line frame, and taken from the start. Real frames rescaled to 1280
// and 1600 columns: 20 and 23 killers of 34 without it, 28 and 32 with it;
// blurred by a Gaussian of 0.7 and 1 px, 21 and 12 without it, 30 and 19
// with it; none wrong.
std::optional<std::string> read_killer_card(const capture::CaptureFrame& frame, CardRetry& retry) {
  const BannerRead first = read_killer_region(frame, kKillBanner, 1, false, 0);
  if (auto killer = killer_on_card(frame, first, retry)) return killer;
  if (!retry.allowed) return std::nullopt;
  // Paid once a death, as the card's rows are: the spectating time after
  // the card shows none on every tick it is read.
  retry.made = true;
  const BannerRead faint = read_killer_region(frame, kKillBanner, 1, true, kCardThreshold);
  return killer_on_card(frame, faint, retry);
}

}  // namespace

std::optional<std::string> read_killed_by(const capture::CaptureFrame& frame,
                                          const CombatLabelsHandoff& combat_labels) {
  CardRetry retry;
  return read_killed_by(frame, combat_labels, retry);
}

std::optional<std::string> read_killed_by(const capture::CaptureFrame& frame,
                                          const CombatLabelsHandoff& combat_labels, CardRetry& retry) {
  if (!ocr::ocr_engine_ready()) return std::nullopt;
  std::optional<std::string> killer;
  std::string_view weapon;

  killer = read_killer_card(frame, retry);

  if (const auto text = read_game_text(frame, kCombatReport)) {
    const std::string lower = ocr::lower_case_full(*text);
    log::info(kTag, "combat-report body='{}'", ocr::redact_ocr_text_for_log(lower));
    if (const auto labels = classify_combat_labels(lower)) combat_labels(*labels);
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
  if (context.empty()) return std::nullopt;
  log::info(kTag, "★ Killer context: {}", context);
  return context;
}

void mark_retro_killer(std::string_view text) {
  if (text.empty()) return;
  const std::string folded = ocr::fold_lower(text);
  std::optional<std::string_view> agent;
  if (const auto slice = slice_after_anchor(folded, ocr::TR_KILLER_ANCHOR)) agent = ocr::match_agent_in_text(*slice);
  if (!agent) {
    if (const auto slice = slice_after_anchor(folded, ocr::KILLED_BY_ANCHOR)) agent = ocr::match_agent_in_text(*slice);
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


