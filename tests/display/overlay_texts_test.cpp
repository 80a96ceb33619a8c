// The overlay page is drawn over the game the readers capture, so every fixed
// text of the page must be dropped by the readers' overlay filter. The texts
// come from the page's own table, so a text added to the page without the
// filter learning it fails here.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "ocr/banner_words.h"
#include "ocr/text_filters.h"
#include "ocr/text_match.h"
#include "ocr/unicode_text.h"

namespace orvek::display {
namespace {

core::Json overlay_texts() {
  std::ifstream in(ORVEK_OVERLAY_TEXTS_FILE);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return core::Json::parse(text);
}

// How the page lays a text out: the pill's words always follow its brand on
// one line, the result word sits in the result bar, the rest stand alone.
enum class Drawn { alone, in_pill, in_result_bar };

Drawn drawn_as(std::string_view key) {
  for (const std::string_view pill : {"ready", "dead", "live", "attack", "defense"}) {
    if (key == pill) return Drawn::in_pill;
  }
  if (key == "win" || key == "loss") return Drawn::in_result_bar;
  return Drawn::alone;
}

std::string as_drawn(Drawn drawn, const std::string& text) {
  switch (drawn) {
    case Drawn::in_pill:
      return "ORVEK " + text + " | R7 | ASCENT | JETT";
    case Drawn::in_result_bar:
      return "R12 ASCENT " + text + " 7-5";
    case Drawn::alone:
      break;
  }
  return text;
}

// The result words the game itself writes on its round and match-end banners:
// filtering them would blind the match-end reader, so the card's copy of them
// is left to the readers' own regions.
bool is_game_banner_word(std::string_view lower) {
  const auto in = [lower](const auto& words) { return std::find(words.begin(), words.end(), lower) != words.end(); };
  return in(ocr::MATCH_VICTORY_WORDS) || in(ocr::MATCH_DEFEAT_WORDS) || in(ocr::ROUND_WON_WORDS) ||
         in(ocr::ROUND_LOST_WORDS);
}

TEST(OverlayTexts, EveryFixedTextIsDroppedByTheReadersWhereThePageDrawsIt) {
  const core::Json table = overlay_texts();
  ASSERT_TRUE(table.is_object());
  ASSERT_EQ(table.size(), 11u);
  for (const auto& [key, texts] : table.items()) {
    for (const char* lang : {"tr", "en"}) {
      const std::string text = texts.at(lang).get<std::string>();
      SCOPED_TRACE(key + "/" + lang + ": " + text);
      const Drawn drawn = drawn_as(key);
      const std::string line = ocr::lower_case_full(as_drawn(drawn, text));
      const std::string word = ocr::fold_turkish_letters(ocr::lower_case_full(text));
      if (drawn == Drawn::in_result_bar && is_game_banner_word(word)) {
        EXPECT_FALSE(ocr::is_overlay_text(line)) << "the game's own banner word must stay readable";
        continue;
      }
      EXPECT_TRUE(ocr::is_overlay_text(line));
      // Engines often drop the dotted capital's dot; the filter must not depend on it.
      EXPECT_TRUE(ocr::is_overlay_text(ocr::fold_turkish_letters(line)));
    }
  }
}

TEST(OverlayTexts, TheBrandWordAloneIsDropped) {
  EXPECT_TRUE(ocr::is_overlay_text(ocr::lower_case_full("ORVEK")));
}

}  // namespace
}  // namespace orvek::display
