/*
 * Reads the damage summary out of the combat panel's text by checking every word between two fixed
 * ones. The text is lower-cased and its Turkish letters folded, the first layout whose anchor
 * occurs is chosen, and the words up to its terminator are summed or turned into flags. One
 * unexpected word in that span makes the whole result nothing, so no partial sum is returned;
 * words outside the span are ignored.
 */
#include "screens/combat_labels.h"

#include <algorithm>
#include <string>
#include <vector>

#include "ocr/text_match.h"
#include "ocr/unicode_text.h"

namespace orvek::screens {
namespace {

constexpr std::uint32_t kMaxCombatDamage = 2000;
// A longer number is an unexpected word and voids the panel; the limit also keeps number_value at
// 999 or less.
constexpr std::size_t kMaxDamageDigits = 3;

struct CombatLayout {
  std::string_view anchor;
  std::string_view terminator;
  std::string_view kill_word;
  std::string_view assist_word;
};

// With "verilen" present the English layout is not tried: the Turkish panel
// also prints English ability names.
constexpr CombatLayout kLayouts[] = {
    {"verilen", "catisma", "oldu", "asist"},
    {"outgoing", "combat", "killed", "assist"},
};

bool is_damage_number(std::string_view word) {
  return !word.empty() && word.size() <= kMaxDamageDigits &&
         std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::uint32_t number_value(std::string_view digits) {
  std::uint32_t value = 0;
  for (const char c : digits) value = value * 10 + static_cast<std::uint32_t>(c - '0');
  return value;
}

}  // namespace

std::optional<CombatLabels> classify_combat_labels(std::string_view text) {
  const std::string folded = ocr::fold_turkish_letters(ocr::lower_case_full(text));
  // The words are views into `folded`, which must outlive them.
  const std::vector<std::string_view> words = ocr::split_white_space(folded);
  const auto find_word = [&](std::string_view word, std::size_t from) {
    return static_cast<std::size_t>(std::find(words.begin() + static_cast<std::ptrdiff_t>(from), words.end(), word) -
                                    words.begin());
  };

  const CombatLayout* layout = nullptr;
  std::size_t anchor = words.size();
  for (const CombatLayout& candidate : kLayouts) {
    anchor = find_word(candidate.anchor, 0);
    if (anchor < words.size()) {
      layout = &candidate;
      break;
    }
  }
  if (layout == nullptr) return std::nullopt;
  const std::size_t terminator = find_word(layout->terminator, anchor + 1);
  if (terminator >= words.size()) return std::nullopt;

  CombatLabels labels;
  // A label needs a fresh number before it: "outgoing 140 killed 35 assist combat" gives damage
  // 175 with both flags set, while "outgoing 140 killed assist combat" is refused.
  bool number_pending = false;
  for (std::size_t i = anchor + 1; i < terminator; ++i) {
    const std::string_view word = words[i];
    if (is_damage_number(word)) {
      labels.damage += number_value(word);
      if (labels.damage > kMaxCombatDamage) return std::nullopt;
      number_pending = true;
    } else if (number_pending && word == layout->kill_word) {
      labels.kill = true;
      number_pending = false;
    } else if (number_pending && word == layout->assist_word) {
      labels.assist = true;
      number_pending = false;
    } else {
      return std::nullopt;
    }
  }
  return labels;
}

}  // namespace orvek::screens
