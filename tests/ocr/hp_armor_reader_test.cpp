/*
 * Checks how a health number is chosen from recognised words when health is printed tall and
 * armour short beside it. The table tests give select_hp_from_words and legacy_hp_parse made-up
 * texts and boxes. The HpPassTest cases run read_hp_armor against scripted answers, which must be
 * queued in the order the reader asks for them: the plain pass first, then the binarised one. Log
 * lines are part of what is checked, so the fixture raises the level to debug, and it resets the
 * shared disagreement count around each test.
 */
#include "ocr/hp_armor_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log_backend.h"
#include "ocr/scripted_ocr_engine.h"
#include "services/test_env.h"

namespace orvek::ocr {
namespace {

using test::ScriptedOcrSession;
using test::ScriptedWord;
using test::words_result;

// The limit is inclusive: a word of exactly this height still counts as health, while kShort falls
// below it and is taken for armour.
constexpr float kMinHeight = 60;  // a quarter of a 240-pixel bitmap
constexpr float kTall = 120;
constexpr float kShort = 40;

capture::CaptureFrame grey_frame() { return test::uniform_frame(1920, 1080); }

class HpReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HpReaderStats::instance().reset_for_test();
    // The log level is global, so the old one is kept here for TearDown to put back, which also
    // happens when an assertion ends the test early.
    level_before_ = log::level();
    log::set_level(log::Level::debug);
  }
  void TearDown() override {
    log::set_level(level_before_);
    HpReaderStats::instance().reset_for_test();
  }

  services::ScopedTestEnv env_;
  log::LogCapture logs_;
  log::Level level_before_ = log::Level::info;
};

// Words below the minimum height drop out, then the tallest number wins, and a tie goes to the one
// further right. With 90 at height 120 and 30 at height 119 the result is 90, although 30 stands
// further right; 40 and 70 at equal heights give 70 in whichever order they are listed.
TEST_F(HpReaderTest, SelectionFromWordsAndHeights) {
  struct Case {
    const char* name;
    // The whole recognised text, which is judged apart from the boxes: "orvek aktif 100" is
    // refused even though its only box holds a good 100. It also feeds the legacy parse when there
    // are no boxes.
    std::string text;
    // Each box gives text, left edge and height, with a width as an optional fourth value that
    // matters for lone figures.
    std::vector<OcrWordBox> words;
    // An empty value means that health was not read, which is different from a health of 0.
    std::optional<std::uint8_t> expected;
  };
  // A bar counts as a one before 00 but as a separator before 99. A lone figure is refused when it
  // is wider than high, so 390 wide at height 120 fails while 72 passes; the two-figure 74 may be
  // 168 wide. A lone 0 needs a third of the bitmap: the minimum of 60 is a quarter of 240, so 80
  // passes and 79 does not. The last row is 198 blanks plus three digits, 201 bytes and thus one
  // over the limit.
  const Case cases[] = {
      {"tall health beside short armour", "100 50", {{"100", 10, kTall}, {"50", 200, kShort}}, 100},
      {"armour first, health second", "50 87", {{"50", 10, kShort}, {"87", 200, kTall}}, 87},
      {"capital I for the one", "i00", {{"I00", 10, kTall}}, 100},
      {"small l and capital O zeros", "loo", {{"lOO", 10, kTall}}, 100},
      {"dotless i and a small o", "ı0o", {{"ı0o", 10, kTall}}, 100},
      {"I5 is fifteen", "i5", {{"I5", 10, kTall}}, 15},
      {"bar before 00 is the one of 100", "|00", {{"|00", 10, kTall}}, 100},
      {"bar before 99 is a separator", "|99", {{"|99", 10, kTall}}, 99},
      {"150 is capped at 100", "150", {{"150", 10, kTall}}, 100},
      {"a word exactly at the threshold counts", "75", {{"75", 10, kMinHeight}}, 75},
      {"punctuation around the number is trimmed", "(64).", {{"(64).", 10, kTall}}, 64},
      {"equal heights: the one further right", "40 70", {{"40", 10, kTall}, {"70", 300, kTall}}, 70},
      {"equal heights, right one listed first", "70 40", {{"70", 300, kTall}, {"40", 10, kTall}}, 70},
      {"the tallest wins over one further right", "90 30", {{"90", 10, kTall}, {"30", 300, kTall - 1}}, 90},
      // The frame's slant beside the figures reads as a lone figure.
      {"a taller lone figure beside 100", "100 4", {{"100", 10, kTall}, {"4", 200, 2 * kTall}}, std::nullopt},
      {"a lone figure as tall as 100, further right", "100 2", {{"100", 10, kTall}, {"2", 300, kTall}},
       std::nullopt},
      {"two lone figures: the one further right", "4 7", {{"4", 10, kTall}, {"7", 300, kTall}}, 7},
      {"a lone figure beside the short armour", "50 8", {{"50", 10, kShort}, {"8", 200, kTall}}, 8},
      {"a lone figure as wide as real ones", "8", {{"8", 10, kTall, 0.6f * kTall}}, 8},
      // A blurred "74" read as a "7" whose box runs over both figures.
      {"a lone figure wider than high", "7", {{"7", 10, kTall, 3.25f * kTall}}, std::nullopt},
      {"a two-figure number is as wide as it likes", "74", {{"74", 10, kTall, 1.4f * kTall}}, 74},
      {"a shorter lone figure left of the health", "1 80", {{"1", 10, kTall - 30}, {"80", 200, kTall}}, 80},
      {"tall 0 beside short 50 is refused", "0 50", {{"0", 10, kTall}, {"50", 200, kShort}}, std::nullopt},
      {"a lone 0 agrees with the legacy parse", "0", {{"0", 10, kTall}}, 0},
      {"a 0 a third of the bitmap high still counts", "0", {{"0", 10, 80}}, 0},
      {"a 0 under a third of the bitmap is no health figure", "0", {{"0", 10, 79}}, std::nullopt},
      {"the armour's 0 where the health figures were lost", "0", {{"0", 10, kMinHeight}}, std::nullopt},
      {"a tall 0 beside another number", "0 0", {{"0", 10, kTall}, {"0", 200, kShort}}, std::nullopt},
      {"only the short armour number", "50", {{"50", 10, kShort}}, std::nullopt},
      {"250 and 1000 are not numbers: legacy parse", "250 1000", {{"250", 10, kTall}, {"1000", 200, kTall}},
       std::nullopt},
      // Words without a number: the figures in them are glued to letters,
      // as the engine reads figures that something crosses.
      {"no numeric word reads nothing", "hp87", {{"hp87", 10, kTall}}, std::nullopt},
      {"a crossed 100 read with letters", "1nn", {{"1nn", 10, kTall}}, std::nullopt},
      {"a crossed figure read as a letter and a digit", "a2", {{"a2", 10, 3}}, std::nullopt},
      {"a leading zero is a misread figure", "07", {{"07", 10, kTall}}, std::nullopt},
      {"the slant's 7 with its foot beside 100", "100 7—", {{"100", 10, kTall - 20}, {"7—", 200, kTall}}, 100},
      {"a tilde after the figures alike", "100 7~", {{"100", 10, kTall - 20}, {"7~", 200, kTall}}, 100},
      {"a dash before the figures is not the slant's foot", "_100", {{"_100", 10, kTall}}, 100},
      {"no words: the legacy parse", "87", {}, 87},
      {"overlay text reads nothing, no fallback", "orvek aktif 100", {{"100", 10, kTall}}, std::nullopt},
      {"developer text reads nothing", "cmake 100", {{"100", 10, kTall}}, std::nullopt},
      {"text over 200 bytes reads nothing", std::string(198, ' ') + "100", {{"100", 10, kTall}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(select_hp_from_words(c.text, c.words, kMinHeight), c.expected);
  }
}

TEST_F(HpReaderTest, LegacyParseTakesTheLastDigitRun) {
  struct Case {
    const char* text;
    std::optional<std::uint8_t> expected;
  };
  // The last run of digits decides, so "hp 75 50" gives 50. A value of 150 is capped at 100 but
  // 201 is refused outright. Brackets around the figures do no harm, while letters glued to them
  // or a leading zero give nothing.
  const Case cases[] = {
      {"hp 75 50", 50}, {"87", 87}, {"87 hp", 87}, {"150", 100}, {"201", std::nullopt},
      {"1000", std::nullopt}, {"no digits", std::nullopt}, {"0", 0}, {"orvek 50", std::nullopt},
      {"1nn", std::nullopt}, {"a2", std::nullopt}, {"hp87", std::nullopt}, {"07", std::nullopt}, {"(87)", 87},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(legacy_hp_parse(c.text), c.expected);
  }
}

TEST_F(HpReaderTest, LegacySwitchBypassesTheWordSelection) {
  const std::vector<OcrWordBox> words = {{"75", 10, kTall}, {"50", 200, kShort}};
  // The tall 75 wins by height; the same input gives 50 once the switch selects the last digit
  // run.
  EXPECT_EQ(select_hp_from_words("hp 75 50", words, kMinHeight), std::uint8_t{75});
  env_->set("ORVEK_HP_LEGACY_PARSE", "1");
  // Has to follow the change of the variable, so that a value remembered from the first selection
  // does not hide the new one.
  env_.reset_cells();
  EXPECT_EQ(select_hp_from_words("hp 75 50", words, kMinHeight), std::uint8_t{50});
}

TEST_F(HpReaderTest, DisagreementsAreCountedAndLoggedAtInfoFirstAndEveryFiftieth) {
  // Health 80 from the tall word, while the last digit run is the armour's 25.
  const std::vector<OcrWordBox> words = {{"80", 10, kTall}, {"25", 200, kShort}};
  for (int i = 1; i <= 50; ++i) {
    ASSERT_EQ(select_hp_from_words("80 25", words, kMinHeight), std::uint8_t{80});
  }
  EXPECT_EQ(HpReaderStats::instance().disagreements.load(), 50u);
  // Only the first and the fiftieth line carry the running number. The count of 50 below covers
  // the lines in between as well, which are logged at debug and would be missing at a higher
  // level.
  EXPECT_EQ(logs_.count("(fark #"), 2u);
  EXPECT_TRUE(logs_.contains("[OCR-HP] kelime-seçimi hp=80 (eski son-grup=Some(25)) text='80 25' (fark #1)"));
  EXPECT_TRUE(logs_.contains("(fark #50)"));
  EXPECT_EQ(logs_.count("[OCR-HP] kelime-seçimi hp=80 (eski son-grup=Some(25)) text='80 25'"), 50u);

  // Agreement is not a disagreement.
  ASSERT_EQ(select_hp_from_words("80", std::vector<OcrWordBox>{{"80", 10, kTall}}, kMinHeight), std::uint8_t{80});
  // Both ways of reading give 80 here, so the count stays where the loop left it.
  EXPECT_EQ(HpReaderStats::instance().disagreements.load(), 50u);
}

TEST_F(HpReaderTest, SmallPrintAndRefusedZeroAreLoggedAtDebug) {
  // At height 40 the only number is below the minimum of 60, so it is taken for armour and not
  // offered as health.
  EXPECT_FALSE(select_hp_from_words("50", std::vector<OcrWordBox>{{"50", 1, kShort}}, kMinHeight));
  EXPECT_TRUE(logs_.contains("[OCR-HP] yalnız küçük punto (zırh) okundu, HP yok text='50'"));
  // The 0 is tall enough to be chosen, but the last digit run says 50. A zero that the legacy
  // parse contradicts is dropped, and the 50 is not used in its place.
  EXPECT_FALSE(select_hp_from_words("0 50", std::vector<OcrWordBox>{{"0", 1, kTall}, {"50", 9, kShort}}, kMinHeight));
  EXPECT_TRUE(logs_.contains("[OCR-HP] kelime-seçimi 0 verdi, eski yol Some(50) — okunmadı sayıldı text='0 50'"));
  EXPECT_FALSE(select_hp_from_words("1nn", std::vector<OcrWordBox>{{"1nn", 1, kTall}}, kMinHeight));
  EXPECT_TRUE(logs_.contains("[OCR-HP] sayı olan kelime yok — okunmadı sayıldı text='1nn'"));
}

// The two passes of the reader against a scripted engine.
class HpPassTest : public HpReaderTest {
 protected:
  // As a member of the derived fixture it is built after the base's environment and log capture
  // and destroyed before them.
  ScriptedOcrSession session_;
};

TEST_F(HpPassTest, PlainPassDecidesWhenItReadsHealth) {
  // Heights are measured in the upscaled bitmap of 258 lines, a quarter of which is 64.5, so 200
  // is health and 40 is armour.
  session_.engine().then(words_result({{"100", 10, 200}, {"50", 300, 40}}));
  EXPECT_EQ(read_hp_armor(grey_frame()), std::uint8_t{100});
  const auto calls = session_.engine().calls();
  // One call shows that a health found in the plain pass makes the binarised pass unnecessary.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].height, 258u);  // 0.08 × 1080 = 86 lines, upscaled 3 times
  EXPECT_TRUE(logs_.contains("[OCR-HP] hp=100 (plain) text='100 50'"));
}

TEST_F(HpPassTest, ShortNumbersOnlyLeadToTheBinarisedPass) {
  // Nothing here reaches the minimum height, so the reader goes on to the second queued answer.
  session_.engine().then(words_result({{"50", 300, 40}}));
  session_.engine().then(words_result({{"64", 10, 200}, {"50", 300, 40}}));
  EXPECT_EQ(read_hp_armor(grey_frame()), std::uint8_t{64});
  EXPECT_EQ(session_.engine().calls().size(), 2u);
  EXPECT_TRUE(logs_.contains("[OCR-HP] hp=64 (binarized fallback) text='64 50'"));
}

// Misreadings of the real figures (an overlay's line across "100", the
// frame's slant beside it) give no health rather than a wrong one.
TEST_F(HpPassTest, MisreadFiguresGiveNoHealth) {
  struct Case {
    const char* name;
    // One inner list for each pass, in reading order; an empty list stands for a pass without
    // text. Rows with a single list expect the plain pass to settle the matter.
    std::vector<std::vector<ScriptedWord>> passes;
    std::optional<std::uint8_t> expected;
  };
  // The row with the 7 has a box 650 wide and 200 high, too wide for one figure, while the 8 at
  // 120 by 200 is accepted.
  const Case cases[] = {
      {"figures run into letters, then nothing", {{{"1nn", 10, 90}}, {}}, std::nullopt},
      {"a leading zero in both passes", {{{"07", 10, 200}}, {{"07", 10, 200}}}, std::nullopt},
      {"the slant's taller 7 beside the figures", {{{"100", 10, 150}, {"7—", 200, 200}}}, 100},
      {"the slant read as a lone 4 beside 100, then nothing", {{{"100", 10, 100}, {"4", 200, 258}}, {}},
       std::nullopt},
      {"a blurred 74 read as a 7 across both figures, then nothing", {{{"7", 10, 200, 650}}, {}}, std::nullopt},
      {"a lone 8 as wide as one figure", {{{"8", 10, 200, 120}}}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A session for each row keeps an answer that one row left unread from being served to the
    // next.
    ScriptedOcrSession session;
    for (const auto& pass : c.passes) {
      if (pass.empty()) {
        session.engine().then_text("");
      } else {
        session.engine().then(words_result(pass));
      }
    }
    EXPECT_EQ(read_hp_armor(grey_frame()), c.expected);
  }
}

TEST_F(HpPassTest, TwoFailedPassesGiveTheNoneLine) {
  struct Case {
    const char* name;
    std::vector<std::string> answers;
    std::string line;
  };
  const Case cases[] = {
      {"no text in either pass", {"", ""}, "[OCR-HP] None — plain=None bin=None"},
      {"text without health, cut to 20 characters", {"hp x", "abcdefghijklmnopqrstuvwxyz"},
       "[OCR-HP] None — plain=Some(hp x) bin=Some(<ad#"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedOcrSession session;
    // The capture belongs to the fixture and spans the rows, so an earlier row's line could
    // otherwise satisfy this one.
    logs_.clear();
    for (const auto& answer : c.answers) session.engine().then_text(answer);
    // A third answer with a perfectly good health: a reader that tried a third time would return
    // 87 and fail the check below.
    session.engine().then_text("87");
    EXPECT_FALSE(read_hp_armor(grey_frame()).has_value());
    EXPECT_EQ(session.engine().calls().size(), 2u) << "at most two reads a call, even where nothing shows";
    EXPECT_TRUE(logs_.contains(c.line)) << c.line;
    // A player name in the text never reaches the line as it was read.
    EXPECT_EQ(logs_.count("abcdefghijklmnopqrst"), 0u);
  }
}

// The two passes over health figures that something crosses, as the real
// frames read them: where the plain pass saw the figures garbled, the
// binarised number counts only as figures that garbled word holds.
TEST_F(HpPassTest, ABinarisedNumberMustBeTheFiguresThePlainPassSawGarbled) {
  struct Case {
    const char* name;
    std::vector<ScriptedWord> plain;
    std::vector<ScriptedWord> binarised;
    std::optional<std::uint8_t> health;
    const char* line;
  };
  // The garbled "1nn" holds just the figure 1, so a binarised 11 is refused, whereas "«1007" does
  // hold 100 and confirms it. The short 50 in the last row is a clean number and not a garbled
  // word, so it puts no condition on the 64.
  const Case cases[] = {
      {"letters glued to the figures in both passes", {{"1nn", 10, 90}}, {{"a2", 10, 9}}, std::nullopt,
       "[OCR-HP] None — plain=Some(1nn) bin=Some(a2)"},
      {"the cut makes other figures of the crossed ones", {{"1nn", 10, 90}}, {{"gl", 5, 120}, {"£11)", 60, 120}},
       std::nullopt, "[OCR-HP] None — bin=11 düz okumanın bozuk rakamlarında yok plain=Some(1nn)"},
      {"the garbled word holds the binarised figures", {{"«1007", 10, 195}}, {{"100", 10, 117}}, 100,
       "[OCR-HP] hp=100 (binarized fallback) text='100'"},
      {"nothing tall in the plain pass", {{"50", 300, 40}}, {{"64", 10, 200}}, 64,
       "[OCR-HP] hp=64 (binarized fallback) text='64'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedOcrSession session;
    logs_.clear();
    // The plain answer has to be queued first, because the rule compares the second pass against
    // the first.
    session.engine().then(words_result(c.plain));
    session.engine().then(words_result(c.binarised));
    EXPECT_EQ(read_hp_armor(grey_frame()), c.health);
    EXPECT_EQ(session.engine().calls().size(), 2u);
    EXPECT_TRUE(logs_.contains(c.line)) << c.line;
  }
}

TEST_F(HpPassTest, WordsAreBuiltLikeTheRegionText) {
  // The text of a word is trimmed and lower-cased, while its left edge and height are passed on
  // unchanged. The 25 is kept despite its height of 20, so this step does not filter by size; that
  // is left to the selection.
  platform::OcrResult result = words_result({{"  I00 ", 5, 90}, {"", 50, 90}, {"25", 80, 20}});
  session_.engine().then(std::move(result));
  const auto reading = ocr_hp_region_words(grey_frame(), false);
  ASSERT_TRUE(reading.has_value());
  // Has to hold before the words are indexed below.
  ASSERT_EQ(reading->words.size(), 2u);  // the empty word is skipped
  EXPECT_EQ(reading->words[0].text, "i00");
  EXPECT_FLOAT_EQ(reading->words[0].left, 5);
  EXPECT_FLOAT_EQ(reading->words[0].height, 90);
  EXPECT_EQ(reading->bitmap_height, 258u);
}

}  // namespace
}  // namespace orvek::ocr
