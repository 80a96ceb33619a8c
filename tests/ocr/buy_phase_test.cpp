/*
 * Checks how recognised screen text becomes a buy-phase reading: whether buy words occur, and
 * which round number stands beside them. The table tests pass literal strings straight to the
 * parsing functions. The BuyBannerTest cases queue a text in a scripted session and then call
 * read_buy_banner on a uniform frame, so the answer comes from the script and not from the pixels.
 * They also check what reaches the log, which must name the round but not repeat other text from
 * the screen.
 */
#include "ocr/buy_phase.h"

#include <gtest/gtest.h>

#include "core/log_capture.h"
#include "ocr/scripted_ocr_engine.h"

namespace orvek::ocr {
namespace {

struct BuyTextCase {
  const char* name;
  const char* text;
  // Independent of the round: "buy phase" sets this with no round, and "round 5" gives a round
  // without it.
  bool buy_words;
  std::optional<std::uint32_t> round;
};

TEST(BuyPhaseText, DetectTable) {
  // The number must lie between 1 and 30, so 0 and 31 give no round. A refused number does not end
  // the search: "round 31 tur 4" drops 31, goes on to the Turkish marker and gives 4, and "tur 123
  // tur 3" gives 3.
  const BuyTextCase cases[] = {
      {"english round", "round 5", false, 5},
      {"english round with a colon", "round: 12", false, 12},
      {"round 31 falls through to the turkish scan", "round 31", false, std::nullopt},
      {"round 0", "round 0", false, std::nullopt},
      {"round 31 then a turkish round", "round 31 tur 4", false, 4},
      {"english round overflow", "round 99999999999", false, std::nullopt},
      {"english round without digits", "round", false, std::nullopt},
      {"tur 7", "tur 7", false, 7},
      {"tur7", "tur7", false, 7},
      {"tu r 7", "tu r 7", false, 7},
      {"tu r7 needs a blank", "tu r7", false, std::nullopt},
      {"tur 7 with a comma", "tur 7,", false, 7},
      {"tu r 7 with a comma", "tu r 7,", false, std::nullopt},
      {"tur 30", "tur 30", false, 30},
      {"tur 31", "tur 31", false, std::nullopt},
      {"tur i is a misread one", "tur i", false, 1},
      {"tur | is a misread one", "tur |", false, 1},
      {"tur l before a blank", "tur l satin al", true, 1},
      {"turist", "turist", false, std::nullopt},
      {"satur 5 follows a letter", "satur 5", false, std::nullopt},
      {"tur 123", "tur 123", false, std::nullopt},
      {"a later marker is found", "tur 123 tur 3", false, 3},
      {"upper-case turkish", "TUR 9", false, 9},
      {"dotted capital folds", "SATIN AL — TUR 2", true, 2},
      {"buy phase without a number", "buy phase", true, std::nullopt},
      {"turkish buy prompt", "satın al", true, std::nullopt},
      {"round and buy words", "buy phase round 3", true, 3},
      {"nothing", "spike planted", false, std::nullopt},
      {"empty", "", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const BuyTextReading reading = detect_buy_phase_text(c.text);
    EXPECT_EQ(reading.buy_words, c.buy_words);
    EXPECT_EQ(reading.round, c.round);
  }
}

struct WordsCase {
  const char* name;
  const char* text;
  bool match;
};

TEST(BuyPhaseText, MatchBuyPhaseWordsTable) {
  // An item line counts when a weapon, an ownership word and a price occur together. Taking one
  // away breaks the match, as in "vandal owned" or "mevcut 2900", and so does a word that is
  // merely part of a longer one, such as "disowned" or "vandals".
  const WordsCase cases[] = {
      {"buy phase", "BUY PHASE", true},
      {"press b", "press b to open", true},
      {"turkish alis fazi", "alış fazı", true},
      {"garbled turkish prompt", "bas b v e al", true},
      {"garbled with punctuation", "bas. b. eal", true},
      {"buy-menu item line", "vandal owned 2900", true},
      {"turkish item line", "phantom mevcut 2900", true},
      {"item line without a price", "vandal owned", false},
      {"mevcut without a weapon", "mevcut 2900", false},
      {"owned inside a longer word", "vandal disowned 2900", false},
      {"weapon only inside a word", "vandals owned 2900", false},
      {"nothing", "round 5", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(match_buy_phase_words(c.text), c.match);
  }
}

struct NumberedCase {
  const char* name;
  const char* text;
  std::optional<std::uint32_t> round;
};

TEST(BuyPhaseText, NumberedBannerRoundTable) {
  // Stricter than detect_buy_phase_text, which accepts "round 5" as round 5. Here the same text
  // gives nothing, because a number needs buy words or a side name beside it.
  const NumberedCase cases[] = {
      {"buy words and a round", "satin al tur 4", 4},
      {"turkish side fragment", "saldiri tur 3", 3},
      {"english side fragment", "attackers round 13", 13},
      {"defence split by the engine", "sa vunma tur 6", 6},
      {"a round without buy or side words", "round 5", std::nullopt},
      {"buy words without a round", "buy phase", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(numbered_banner_round(c.text), c.round);
  }
}

class BuyBannerTest : public ::testing::Test {
 protected:
  // Four bytes a pixel, so the buffer holds 1280 × 720 × 4 = 3,686,400 bytes and agrees with the
  // stated size.
  capture::CaptureFrame frame_{1280, 720, std::vector<std::uint8_t>(1280u * 720u * 4u, 30)};
  test::ScriptedOcrSession session_;
};

TEST_F(BuyBannerTest, ReadsAndLogsRedacted) {
  session_.engine().then_text("buy phase round 7 neo");
  log::LogCapture logs;
  const auto reading = read_buy_banner(frame_);
  // Stops the test on an empty reading, since the lines below dereference it.
  ASSERT_TRUE(reading.has_value());
  EXPECT_TRUE(reading->buy_words);
  EXPECT_EQ(reading->round, 7u);
  EXPECT_TRUE(logs.contains("[OCR-TRANSITION] BUY PHASE detected: '"));
  EXPECT_TRUE(logs.contains("' round=Some(7)"));
  // The extra word was part of the recognised text, so finding it in the log would mean the text
  // was written out unredacted.
  EXPECT_FALSE(logs.contains("neo"));
}

TEST_F(BuyBannerTest, BuyWordsWithoutARound) {
  session_.engine().then_text("buy phase");
  log::LogCapture logs;
  const auto reading = read_buy_banner(frame_);
  ASSERT_TRUE(reading.has_value());
  EXPECT_EQ(reading->round, std::nullopt);
  EXPECT_TRUE(logs.contains("round=None"));
}

TEST_F(BuyBannerTest, RefusedTexts) {
  // The second and third texts hold a well-formed round marker and are still refused, so a valid
  // number alone does not make a banner.
  const char* texts[] = {"", "orvek aktif tur 3", "npm run build round 4", "spike planted"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    session_.engine().then_text(text);
    EXPECT_EQ(read_buy_banner(frame_), std::nullopt);
  }
  // One recognition for each of the four texts: a refusal does not cause a second read.
  EXPECT_EQ(session_.engine().calls().size(), 4u);
}

}  // namespace
}  // namespace orvek::ocr
