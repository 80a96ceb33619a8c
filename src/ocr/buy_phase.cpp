/*
 * Turns recognised screen text into two facts, whether buy-phase words are present and which round
 * is named, and builds the banner and prompt tests on them. The word lists and the Turkish pattern
 * work on folded text, while the English marker is sought in the text as passed in, which is why
 * callers hand it over lower-cased. English is tried first and Turkish only when that gives no
 * round; both end in the same range check. Nothing is kept between calls.
 */
#include "ocr/buy_phase.h"

#include <charconv>
#include <string>

#include "core/log.h"
#include "ocr/hud_words.h"
#include "ocr/log_safe_text.h"
#include "ocr/log_text.h"
#include "ocr/region_recognizer.h"
#include "ocr/screen_regions.h"
#include "ocr/text_filters.h"
#include "ocr/text_match.h"
#include "ocr/unicode_text.h"
#include "ocr/word_scan.h"

namespace orvek::ocr {

namespace {

constexpr std::string_view kEnglishRoundMarker = "round";
// Digits of a Turkish round number; three or more are something else.
constexpr std::size_t kMaxTurkishRoundDigits = 2;


// The run must be one number from end to end: an empty run, an overflow or a leftover character
// gives nothing. "05" gives 5, while "0" and "31" fall outside the range.
std::optional<std::uint32_t> banner_round(std::string_view digits) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  if (value < kMinBannerRound || value > kMaxBannerRound) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> english_round(std::string_view text) {
  const std::size_t at = text.find(kEnglishRoundMarker);
  if (at == std::string_view::npos) return std::nullopt;
  return banner_round(first_digit_run(text.substr(at + kEnglishRoundMarker.size())));
}

bool is_misread_one(char32_t c) { return c == U'i' || c == U'l' || c == U'|'; }

// "tur 7", "tur7", "tu r 7" (the engine's split "tur"), and "tur i" / "tur |"
// where the engine read the digit 1 as a letter.
std::optional<std::uint32_t> turkish_round(std::string_view folded) {
  const std::u32string chars = to_chars(folded);
  const std::size_t n = chars.size();
  for (std::size_t i = 0; i + 3 <= n; ++i) {
    // A letter in front means this is the tail of a longer word, so "natur 5" names no round.
    if (i > 0 && is_letter(chars[i - 1])) continue;
    if (chars[i] != U't' || chars[i + 1] != U'u') continue;
    bool split = false;
    std::size_t j = 0;
    if (chars[i + 2] == U'r') {
      j = i + 3;
    } else if (chars[i + 2] == U' ' && i + 3 < n && chars[i + 3] == U'r') {
      split = true;
      j = i + 4;
    } else {
      continue;
    }
    std::size_t k = j;
    while (k < n && is_white_space(chars[k])) ++k;
    std::size_t end = k;
    while (end < n && is_ascii_digit(chars[end])) ++end;
    const std::size_t digits = end - k;
    if (digits >= 1 && digits <= kMaxTurkishRoundDigits) {
      // A split "tu r" is weaker evidence, so it also needs a blank before the number and no comma
      // after it. "tu r 7" has j = 4, k = 5, end = 6 and gives 7; "tu r7" has k = j and is passed
      // over.
      const bool usable = !split || (k > j && (end == n || chars[end] != U','));
      if (!usable) continue;
      std::string run;
      for (std::size_t d = k; d < end; ++d) run.push_back(static_cast<char>(chars[d]));
      if (const auto round = banner_round(run)) return round;
      continue;
    }
    // A letter stands for 1 only after an unsplit "tur" and with no letter behind it: "tur i" is
    // round 1, "tur ileri" is not.
    if (digits == 0 && !split && k < n && is_misread_one(chars[k]) && (k + 1 == n || !is_letter(chars[k + 1]))) {
      return 1;
    }
  }
  return std::nullopt;
}

// Runs the tokens together, so that a misread form matches even where blanks or punctuation cut it
// apart.
std::string letters_and_digits(std::string_view text) {
  std::string out;
  for (const std::string_view token : alphanumeric_tokens(text)) out.append(token);
  return out;
}

bool has_ascii_digit(std::string_view text) {
  for (const char c : text) {
    if (c >= '0' && c <= '9') return true;
  }
  return false;
}

// An item line of the buy menu: "owned"/"mevcut", a weapon name and a price.
bool is_buy_menu_item_line(std::string_view folded) {
  bool item_word = false;
  for (const std::string_view token : alphanumeric_tokens(folded)) {
    // Whole tokens are compared here, so an item word inside a longer word does not count.
    for (const std::string_view word : BUY_MENU_ITEM_WORDS) item_word = item_word || token == word;
  }
  if (!item_word) return false;
  bool weapon = false;
  for (const std::string_view word : KILL_WEAPON_WORDS) weapon = weapon || contains_word(folded, word);
  return weapon && has_ascii_digit(folded);
}

}  // namespace

BuyTextReading detect_buy_phase_text(std::string_view text) {
  const std::string folded = folded_lower(text);
  BuyTextReading reading;
  reading.buy_words = contains_any_substring(folded, BUY_PHASE_WORDS);
  reading.round = english_round(text);
  if (!reading.round) reading.round = turkish_round(folded);
  return reading;
}

std::optional<BuyBannerReading> read_buy_banner(const capture::CaptureFrame& frame) {
  // Evaluated at compile time, so a region name missing from the table stops the build instead of
  // failing on a frame.
  static constexpr ScreenRegion kBanner = *screen_region("round_transition_banner");
  const auto text = ocr_region_text(frame, kBanner.x, kBanner.y, kBanner.w, kBanner.h, 1);
  if (!text || is_overlay_text(*text) || is_dev_noise_text(*text)) return std::nullopt;
  const BuyTextReading reading = detect_buy_phase_text(*text);
  if (!reading.buy_words && !reading.round) return std::nullopt;
  log::info("ocr-transition", "BUY PHASE detected: '{}' round={}", redact_ocr_text_for_log(*text),
            optional_for_log(reading.round));
  return reading;
}

bool match_buy_phase_words(std::string_view text) {
  const std::string folded = folded_lower(text);
  if (contains_any_substring(folded, BUY_PHASE_WORDS)) return true;
  if (contains_any_substring(letters_and_digits(folded), BUY_PHASE_MISREADS)) return true;
  return is_buy_menu_item_line(folded);
}

std::optional<std::uint32_t> numbered_banner_round(std::string_view text) {
  const BuyTextReading reading = detect_buy_phase_text(text);
  if (!reading.round) return std::nullopt;
  if (reading.buy_words) return reading.round;
  // A number alone is not enough here, unlike in read_buy_banner: "round 5" without buy or side
  // words gives nothing. Blanks are stripped first so that a side word split by the engine still
  // matches its fragment.
  if (contains_any_substring(strip_whitespace(folded_lower(text)), NUMBERED_BANNER_SIDE_FRAGMENTS)) return reading.round;
  return std::nullopt;
}

}  // namespace orvek::ocr
