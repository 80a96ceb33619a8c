#include "ocr/hp_armor_reader.h"

#include <algorithm>
#include <charconv>

#include "core/log.h"
#include "ocr/log_safe_text.h"
#include "ocr/log_text.h"
#include "ocr/recognized_text.h"
#include "ocr/region_recognizer.h"
#include "ocr/screen_regions.h"
#include "ocr/text_filters.h"
#include "ocr/unicode_text.h"
#include "services/switches.h"

namespace orvek::ocr {

namespace {

constexpr std::uint32_t kHpUpscale = 3;
constexpr std::uint8_t kHpThreshold = 190;
// Armour is drawn at well under a quarter of the health digits' height.
constexpr float kCandidateHeightShare = 0.25f;
// A zero starts a death, so it counts only as the health figure itself: at
// least a third of the bitmap high (the health figures stand near two fifths
// of it, the armour's near one fifth), and the only number read. On a live
// frame whose health figures were lost, the armour's 0 or a speck beside a
// misread figure passed the quarter-height line and the legacy parse alike.
constexpr float kZeroHeightPerCandidate = (1.0f / 3.0f) / kCandidateHeightShare;
constexpr std::uint32_t kMaxNumericValue = 200;
constexpr std::uint32_t kMaxHealth = 100;
constexpr std::uint32_t kDisagreementInfoEvery = 50;
constexpr std::size_t kLogChars = 40;
constexpr std::size_t kNoneLogChars = 20;
std::optional<std::uint32_t> parse_u32(std::string_view digits) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::uint8_t capped_health(std::uint32_t value) { return static_cast<std::uint8_t>(std::min(value, kMaxHealth)); }

bool is_leading_one_lookalike(char32_t c) { return c == U'I' || c == U'i' || c == U'l' || c == U'|' || c == 0x131; }

// The large font's "1" comes back as I, l, | or a dotless i, and its zeros
// as the letter O; "I00" is the full health 100.
std::string repair_leading_one(std::string_view word) {
  const std::vector<DecodedChar> chars = decode_utf8(word);
  if (chars.size() < 2 || !chars[0].valid || !is_leading_one_lookalike(chars[0].cp)) return std::string(word);
  std::string candidate = "1";
  for (std::size_t i = 1; i < chars.size(); ++i) {
    const char32_t c = chars[i].cp;
    if (is_ascii_digit(c)) {
      candidate.push_back(static_cast<char>(c));
    } else if (c == U'O' || c == U'o') {
      candidate.push_back('0');
    } else {
      return std::string(word);
    }
  }
  if (chars[0].cp != U'|') return candidate;
  // A bar is just as often a separator in front of the number ("|99").
  const auto value = parse_u32(candidate);
  return value && *value <= kMaxHealth ? candidate : std::string(word);
}

std::string_view trim_non_alphanumeric(std::string_view text) {
  const std::vector<DecodedChar> chars = decode_utf8(text);
  std::size_t begin = 0;
  std::size_t end = chars.size();
  while (begin < end && !is_letter_or_digit(chars[begin].cp)) ++begin;
  while (end > begin && !is_letter_or_digit(chars[end - 1].cp)) --end;
  std::size_t from = 0;
  for (std::size_t i = 0; i < begin; ++i) from += chars[i].bytes;
  std::size_t length = 0;
  for (std::size_t i = begin; i < end; ++i) length += chars[i].bytes;
  return text.substr(from, length);
}

bool has_dash(std::string_view text) {
  for (const DecodedChar& c : decode_utf8(text)) {
    if (c.cp == U'-' || c.cp == U'_' || c.cp == U'~' || c.cp == 0x2013 || c.cp == 0x2014) return true;
  }
  return false;
}

std::optional<std::uint32_t> numeric_reading(std::string_view word) {
  const std::string repaired = repair_leading_one(word);
  // The hairline frame's slant, read as a tall "7" with its foot run on
  // after it ("7—", "7~"), stands right of the figures: a dash after the
  // figures marks that stroke, not health.
  const std::size_t after = repaired.find_last_of("0123456789");
  if (after != std::string::npos && has_dash(std::string_view(repaired).substr(after + 1))) return std::nullopt;
  const std::string_view core = trim_non_alphanumeric(repaired);
  if (core.empty() || core.size() > 3) return std::nullopt;
  for (const char c : core) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // The HUD prints health without leading zeros: "07" is a misread figure.
  if (core.size() > 1 && core.front() == '0') return std::nullopt;
  const auto value = parse_u32(core);
  if (!value || *value > kMaxNumericValue) return std::nullopt;
  return value;
}

bool is_refused_text(std::string_view text) { return is_dev_noise_text(text) || is_overlay_text(text); }

std::optional<std::uint8_t> legacy_and_log(std::optional<std::uint8_t> legacy, std::uint8_t health,
                                           std::string_view text) {
  if (legacy == health) return health;
  const std::uint32_t n = HpReaderStats::instance().disagreements.fetch_add(1) + 1;
  const std::string shown = clean_ocr_text(first_chars(text, kLogChars));
  const std::string legacy_shown = optional_for_log(legacy);
  if (n == 1 || n % kDisagreementInfoEvery == 0) {
    log::info("ocr-hp", "kelime-seçimi hp={} (eski son-grup={}) text='{}' (fark #{})", health, legacy_shown, shown, n);
  } else {
    log::debug("ocr-hp", "kelime-seçimi hp={} (eski son-grup={}) text='{}'", health, legacy_shown, shown);
  }
  return health;
}

struct PassOutcome {
  std::optional<std::string> text;  // what the pass recognised, if anything
  std::optional<std::uint8_t> health;
  /// The digits of each word of the health figures' height that was not a
  /// number: the figures were there but read with something across them.
  std::vector<std::string> garbled_figures;
};

std::string digits_of(std::string_view word) {
  std::string digits;
  for (const char c : word) {
    if (is_ascii_digit(static_cast<unsigned char>(c))) digits.push_back(c);
  }
  return digits;
}

PassOutcome outcome_of(const std::optional<HpRegionReading>& reading) {
  if (!reading) return {};
  const float min_height = static_cast<float>(reading->bitmap_height) * kCandidateHeightShare;
  PassOutcome outcome{reading->text, select_hp_from_words(reading->text, reading->words, min_height), {}};
  for (const OcrWordBox& word : reading->words) {
    if (word.height >= min_height && !numeric_reading(word.text)) outcome.garbled_figures.push_back(digits_of(word.text));
  }
  return outcome;
}

// The binarised pass reads what the plain pass could not. Where the plain
// pass saw the figures garbled, the binarised number must be figures that
// garbled word holds ("«1007" holds 100); one it does not hold is the cut
// making other figures of the crossed ones ("1nn" then "£11)": 11 for 100).
bool agrees_with_garbled(const PassOutcome& plain, std::uint8_t health) {
  if (plain.garbled_figures.empty()) return true;
  const std::string figures = std::to_string(health);
  return std::any_of(plain.garbled_figures.begin(), plain.garbled_figures.end(),
                     [&](const std::string& digits) { return digits.find(figures) != std::string::npos; });
}

PassOutcome run_pass(const capture::CaptureFrame& frame, bool binarize) {
  return outcome_of(ocr_hp_region_words(frame, binarize));
}

}  // namespace

namespace {

std::optional<HpRegionReading> reading_of(std::optional<RegionRecognition> recognition) {
  if (!recognition) return std::nullopt;
  std::string text = normalize_recognized_text(recognition->result.text);
  account_ocr_call(recognition->started);
  if (text.empty()) return std::nullopt;

  HpRegionReading reading{std::move(text), {}, recognition->bitmap_height};
  for (const platform::OcrLine& line : recognition->result.lines) {
    for (const platform::OcrWord& word : line.words) {
      std::string word_text = normalize_recognized_text(word.text);
      if (word_text.empty()) continue;
      reading.words.push_back(
          OcrWordBox{std::move(word_text), static_cast<float>(word.box.x), static_cast<float>(word.box.height),
                     static_cast<float>(word.box.width)});
    }
  }
  return reading;
}

std::string pass_text_for_log(const std::optional<std::string>& text) {
  if (!text) return optional_for_log(text);
  return optional_for_log(std::optional<std::string>(clean_ocr_text(first_chars(*text, kNoneLogChars))));
}

}  // namespace

HpReaderStats& HpReaderStats::instance() {
  static HpReaderStats stats;
  return stats;
}

std::optional<std::uint8_t> legacy_hp_parse(std::string_view text) {
  if (is_refused_text(text)) return std::nullopt;
  const std::size_t last = text.find_last_of("0123456789");
  if (last == std::string_view::npos) return std::nullopt;
  std::size_t first = last;
  while (first > 0 && text[first - 1] >= '0' && text[first - 1] <= '9') --first;
  const std::string_view run = text.substr(first, last - first + 1);
  if (run.size() >= 4) return std::nullopt;
  // Figures run into letters ("1nn" for 100, "a2") are a misread word, not a number.
  if (first > 0 && is_ascii_letter(static_cast<unsigned char>(text[first - 1]))) return std::nullopt;
  if (last + 1 < text.size() && is_ascii_letter(static_cast<unsigned char>(text[last + 1]))) return std::nullopt;
  if (run.size() > 1 && run.front() == '0') return std::nullopt;
  const auto value = parse_u32(run);
  if (!value || *value > kMaxNumericValue) return std::nullopt;
  return capped_health(*value);
}

std::optional<std::uint8_t> select_hp_from_words(std::string_view text, std::span<const OcrWordBox> words,
                                                 float min_height) {
  if (is_refused_text(text)) return std::nullopt;
  if (words.empty() || services::sw::hp_legacy_parse()) return legacy_hp_parse(text);

  bool any_numeric = false;
  std::size_t numeric_words = 0;
  bool longer_candidate = false;
  const OcrWordBox* best = nullptr;
  std::uint32_t best_value = 0;
  for (const OcrWordBox& word : words) {
    const auto value = numeric_reading(word.text);
    if (!value) continue;
    any_numeric = true;
    ++numeric_words;
    if (word.height < min_height) continue;  // the armour number
    if (*value >= 10) longer_candidate = true;
    const bool beats = best == nullptr || word.height > best->height ||
                       (word.height == best->height && word.left > best->left);
    if (beats) {
      best = &word;
      best_value = *value;
    }
  }

  if (best == nullptr) {
    // Words came back and none of them is a number: any figure in the text
    // is glued to letters, which is what the engine makes of figures that
    // something crosses (a video's seek bar over "100" came back "1nn" and
    // "a2"). Pulling the digits out of such a word gave a live player 1 or 2.
    if (!any_numeric) {
      log::debug("ocr-hp", "sayı olan kelime yok — okunmadı sayıldı text='{}'",
                 clean_ocr_text(first_chars(text, kLogChars)));
      return std::nullopt;
    }
    log::debug("ocr-hp", "yalnız küçük punto (zırh) okundu, HP yok text='{}'",
               clean_ocr_text(first_chars(text, kLogChars)));
    return std::nullopt;
  }

  // The hairline frame's slant right of the figures reads as a lone figure
  // (a 4, a 2) as tall as they are or taller, and wins on its height or on
  // its place: "100" beside it gave a live player 4 or 2. Beside a number of
  // more figures in the figures' own height, a lone figure cannot be told
  // from that stroke, so there is no reading.
  if (best_value < 10 && longer_candidate) {
    log::debug("ocr-hp", "tek rakam sağlık boyunda daha uzun bir sayının yanında — okunmadı sayıldı text='{}'",
               clean_ocr_text(first_chars(text, kLogChars)));
    return std::nullopt;
  }

  // One figure is narrower than it is high (about 0.6 of its height on the
  // real frames); a lone figure whose box is wider holds more than the
  // figure, which the engine lost ("7" over all of a blurred "74").
  if (best_value < 10 && best->width > best->height) {
    log::debug("ocr-hp", "tek rakamın kutusu boyundan geniş — okunmadı sayıldı text='{}'",
               clean_ocr_text(first_chars(text, kLogChars)));
    return std::nullopt;
  }

  const std::uint8_t health = capped_health(best_value);
  const std::optional<std::uint8_t> legacy = legacy_hp_parse(text);
  if (best_value == 0 && legacy != std::uint8_t{0}) {
    log::debug("ocr-hp", "kelime-seçimi 0 verdi, eski yol {} — okunmadı sayıldı text='{}'",
               optional_for_log(legacy),
               clean_ocr_text(first_chars(text, kLogChars)));
    return std::nullopt;
  }
  if (best_value == 0 && (best->height < min_height * kZeroHeightPerCandidate || numeric_words > 1)) {
    log::debug("ocr-hp", "0 sağlık rakamı boyunda ya da tek sayı değil — okunmadı sayıldı text='{}'",
               clean_ocr_text(first_chars(text, kLogChars)));
    return std::nullopt;
  }
  return legacy_and_log(legacy, health, text);
}

std::optional<HpRegionReading> ocr_hp_region_words(const capture::CaptureFrame& frame, bool binarize) {
  constexpr ScreenRegion region = *screen_region("hp_numeral");
  const ScopedRegionFamily family(platform::OcrRegionFamily::health);
  return reading_of(recognize_region(frame, region.x, region.y, region.w, region.h, kHpUpscale, binarize,
                                    binarize ? kHpThreshold : std::uint8_t{0}));
}

std::optional<std::uint8_t> read_hp_armor(const capture::CaptureFrame& frame) {
  const PassOutcome plain = run_pass(frame, false);
  if (plain.health) {
    log::debug("ocr-hp", "hp={} (plain) text='{}'", *plain.health, clean_ocr_text(first_chars(*plain.text, kLogChars)));
    return plain.health;
  }
  const PassOutcome binarized = run_pass(frame, true);
  if (binarized.health && !agrees_with_garbled(plain, *binarized.health)) {
    log::info("ocr-hp", "None — bin={} düz okumanın bozuk rakamlarında yok plain={}", *binarized.health,
              pass_text_for_log(plain.text));
    return std::nullopt;
  }
  if (binarized.health) {
    log::info("ocr-hp", "hp={} (binarized fallback) text='{}'", *binarized.health,
              clean_ocr_text(first_chars(*binarized.text, kLogChars)));
    return binarized.health;
  }
  log::info("ocr-hp", "None — plain={} bin={}", pass_text_for_log(plain.text), pass_text_for_log(binarized.text));
  return std::nullopt;
}

}  // namespace orvek::ocr
