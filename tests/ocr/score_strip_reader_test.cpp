#include "ocr/score_strip_reader.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "detection/counterless_title.h"
#include "detection/score_record_link.h"
#include "fixtures/score_digits.h"
#include "ocr/ocr_budget.h"
#include "ocr/round_timer.h"
#include "ocr/score_reader_rig.h"
#include "support/temp_dir.h"

namespace orvek::ocr {
namespace {

using Pair = std::optional<ScorePair>;

class ScoreStripReaderTest : public test::ScoreReaderTest {
 protected:
  static const capture::CaptureFrame& frame() {
    static const capture::CaptureFrame f = fixtures::score_digits_frame(640, 360, 9, 9);
    return f;
  }
  static void set_pressure(bool on) { OcrBudget::instance().pressure = on; }
};

TEST_F(ScoreStripReaderTest, WideStripParsesAndRecordsItsTimer) {
  engine().then_text("7 1:32 4");
  EXPECT_EQ(read_score_strip(frame(), detection::score_record_link()), Pair(ScorePair{7, 4}));
  EXPECT_EQ(recognitions(), 1u);
  EXPECT_EQ(counter(ScoreCounter::strip_parsed_first), 1u);
  EXPECT_TRUE(logs_.contains("[OCR-SCORE] parsed 7-4 from '7 1:32 4'"));
  advance_ms(250);
  EXPECT_EQ(last_strip_score(), (LastStripScore{7, 4, 250}));
  EXPECT_EQ(round_timer_snapshot(), (StripTimerSnapshot{1, 92, 250}));
  EXPECT_EQ(StripVariantLabel::instance().current.load(), 0);
}

TEST_F(ScoreStripReaderTest, BinarisedReadOnlyWhenThePlainOneGaveNoText) {
  engine().then_text("");          // wide, plain
  engine().then_text("5 0:59 6");  // wide, binarised
  EXPECT_EQ(read_score_strip(frame(), detection::score_record_link()), Pair(ScorePair{5, 6}));
  EXPECT_EQ(recognitions(), 2u);

  engine().then_text("xx");  // wide, plain: a text, so no binarised pass
  engine().then_text("5 0:58 6");  // tight, plain
  EXPECT_EQ(read_score_strip(frame(), detection::score_record_link()), Pair(ScorePair{5, 6}));
  EXPECT_EQ(recognitions(), 4u);
}

TEST_F(ScoreStripReaderTest, PressureLimitsTheSearchOutsideTheExemption) {
  struct Case {
    const char* name;
    bool pressure;
    bool exempt;
    std::size_t recognitions;  // every variant answers a text that does not parse
  };
  const Case cases[] = {
      {"no pressure: wide, tight, medium", false, false, 3},
      {"pressure: the wide strip only", true, false, 1},
      {"pressure inside the 60 s exemption: all three", true, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::reset_score_readers_for_test();
    OcrBudget::instance().reset_for_test();
    set_pressure(c.pressure);
    if (c.exempt) open_score_strip_exemption();
    // Exactly one answer per expected read: an extra read would find no text
    // and add a binarised pass, which the count shows.
    for (std::size_t i = 0; i < c.recognitions; ++i) engine().then_text("round 5");
    const std::size_t before = recognitions();
    EXPECT_EQ(read_score_strip(frame(), detection::score_record_link()), std::nullopt);
    EXPECT_EQ(recognitions() - before, c.recognitions);
  }
}

TEST_F(ScoreStripReaderTest, ExemptionLastsSixtySeconds) {
  set_pressure(true);
  open_score_strip_exemption();
  advance_ms(59'999);
  for (int i = 0; i < 3; ++i) engine().then_text("round 5");
  std::size_t before = recognitions();
  (void)read_score_strip(frame(), detection::score_record_link());
  EXPECT_EQ(recognitions() - before, 3u);

  advance_ms(1);
  engine().then_text("round 5");
  before = recognitions();
  (void)read_score_strip(frame(), detection::score_record_link());
  EXPECT_EQ(recognitions() - before, 1u);
}

TEST_F(ScoreStripReaderTest, MediumStripIsTheLastResort) {
  engine().then_text("- 1");       // wide: no parse, but the shape of a lone number
  engine().then_text("--");        // tight: no parse
  engine().then_text("3 1:11 2");  // medium
  EXPECT_EQ(read_score_strip(frame(), detection::score_record_link()), Pair(ScorePair{3, 2}));
  EXPECT_TRUE(logs_.contains("[OCR-SCORE-WIDE] ✅ parsed: 3-2 (strip x=0.39 scale=6x) from text='3 1:11 2'"));
  EXPECT_EQ(counter(ScoreCounter::strip_parsed_medium), 1u);
  EXPECT_EQ(counter(ScoreCounter::strip_empty_first), 2u);
  EXPECT_TRUE(logs_.contains("[OCR-SCORE] no parse (serit=Wide@5 x=0.4) text='- 1'"));
  EXPECT_TRUE(logs_.contains("[OCR-SCORE] no parse (serit=Tight@6 x=0.41) text='--'"));
  const ScoreHealthCounters health = take_score_health_counters();
  EXPECT_EQ(health.strip_timer_shape_hits[0], 1u);  // "- 1": one digit after stray characters
  EXPECT_EQ(health.medium_after_wide_timer, 1u);
}

// A figure misread beside a speck gives a score no match reaches: the reader
// goes on to the next strip instead of answering with it.
TEST_F(ScoreStripReaderTest, AScoreNoMatchReachesIsNoReading) {
  engine().then_text("28 1:04 2");  // wide
  engine().then_text("2 1:04 2");   // tight
  EXPECT_EQ(read_score_strip(frame(), detection::score_record_link()), Pair(ScorePair{2, 2}));
  EXPECT_EQ(counter(ScoreCounter::strip_empty_first), 1u);
  EXPECT_EQ(last_strip_score(), (LastStripScore{2, 2, 0}));

  engine().then_text("1 14");  // wide
  engine().then_text("");      // tight, plain
  engine().then_text("");      // tight, binarised
  engine().then_text("1 14");  // medium
  EXPECT_EQ(read_score_strip(frame(), detection::score_record_link()), Pair());
}

// "8 0:19 (3" on the real strip of an 8-8 rescaled to 1600 columns: the
// bracket and the 3 are the two halves of an 8. That read is no score, and
// the next strip width reads the figure whole.
TEST_F(ScoreStripReaderTest, AFigureRunIntoAMarkIsNoReading) {
  engine().then_text("8 0:19 (3");  // wide
  engine().then_text("8 0:19 8");   // tight
  EXPECT_EQ(read_score_strip(frame(), detection::score_record_link()), Pair(ScorePair{8, 8}));
  EXPECT_EQ(last_strip_score(), (LastStripScore{8, 8, 0}));
}

// "11 0:02 a" twice and then "4 0:02 4" on the real strip of an 11-4
// rescaled to 2560 columns: the medium crop read a 4 into the 11. Crops of
// one frame that give a side two figures are no reading; crops that agree
// where both read a side still give the pair.
TEST_F(ScoreStripReaderTest, CropsThatContradictEachOtherAreNoReading) {
  struct Case {
    const char* name;
    std::vector<const char*> texts;  // wide, tight, medium
    Pair pair;
  };
  const Case cases[] = {
      {"medium contradicts the left", {"11 0:02 a", "11 0:02 a", "4 0:02 4"}, std::nullopt},
      {"tight contradicts the right", {"a 0:40 3", "5 0:40 5"}, std::nullopt},
      {"the unread side is filled in", {"11 0:02 a", "11 0:02 4"}, Pair(ScorePair{11, 4})},
      {"a crop without a timer shows no side", {"c4 5", "4 0:31 5"}, Pair(ScorePair{4, 5})},
  };
  std::uint64_t tick = 70;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_score_cache_epoch(++tick);
    for (const char* text : c.texts) engine().then_text(text);
    EXPECT_EQ(read_score_strip(frame(), detection::score_record_link()), c.pair);
  }
  EXPECT_TRUE(logs_.contains("4-4 from '4 0:02 4' contradicts another crop of the strip — no reading"));
  clear_score_cache_epoch();
}

// "1:05" and then "1:06" on the real strip of a 1:05 rescaled to 3840
// columns: a frame whose crops read two clocks, none of them more often,
// says nothing of the clock, and the timer stays what the frames before it
// gave. "0:06", "0:04", "0:06" of a 0:06 on the set: the clock two of the
// three crops read stands, unless one crop lost the clock's last figure.
TEST_F(ScoreStripReaderTest, CropsThatReadTwoClocksLeaveTheTimerAsItWas) {
  const auto timer = [] {
    const RoundTimerEstimate e = round_timer_estimate(false);
    return e.running ? std::optional<std::uint32_t>(e.seconds) : std::nullopt;
  };
  for (const char* text : {"1:05°", "1:06°", "1:057—"}) engine().then_text(text);
  EXPECT_EQ(read_score_strip(frame(), detection::score_record_link()), Pair());
  EXPECT_EQ(timer(), std::nullopt);
  EXPECT_EQ(round_timer_estimate(false).strip_text, "1:057—");
  EXPECT_TRUE(logs_.contains("the strip's crops read two clocks (65s, 66s) — no timer from this frame"));
  EXPECT_TRUE(round_timer_estimate(false).clock_disputed);

  engine().then_text("7 1:10 4");
  EXPECT_EQ(read_score_strip(frame(), detection::score_record_link()), Pair(ScorePair{7, 4}));
  EXPECT_FALSE(round_timer_estimate(false).clock_disputed);
  advance_ms(2000);
  for (const char* text : {"0 0:06 u", "0 0:04 u", "0 u"}) engine().then_text(text);
  EXPECT_EQ(read_score_strip(frame(), detection::score_record_link()), Pair());
  EXPECT_EQ(timer(), 68u);  // the 1:10 two seconds on
  EXPECT_EQ(round_timer_snapshot(), (StripTimerSnapshot{1, 70, 2000}));

  for (const char* text : {"1:05°", "1:05", "x 1:05 y"}) engine().then_text(text);
  EXPECT_EQ(read_score_strip(frame(), detection::score_record_link()), Pair());
  EXPECT_EQ(timer(), 65u);
  EXPECT_FALSE(round_timer_estimate(false).clock_disputed);

  struct Case {
    std::vector<const char*> texts;
    std::optional<std::uint32_t> seconds;
    bool disputed;
  };
  const Case cases[] = {
      {{"0 0:06 u", "0 0:04 u", "0 0:06 u"}, 6, false},
      {{"0 0:06 u", "0 0:06 u", "0 0:04 u"}, 6, false},
      {{"0 0:04 u", "0 0:06 u", "0 0:06 u"}, 6, false},
      {{"1:08", "1:05", "1:04"}, std::nullopt, true},
      {{"1:08", "1:05", "no clock"}, std::nullopt, true},
      // The 5 of a 1:05 under a light beam, on a JPEG copy of a real strip:
      // two crops read "1:04", the third the clock with its last figure lost.
      {{"1:04", "1:04", "1:0”"}, std::nullopt, true},
      {{"1:0”", "1:04", "1:04"}, std::nullopt, true},
      {{"1:04", "1:04", "1:0 4"}, 64, false},
      // The same strip under other scalings and levels: two crops read
      // "1:08", the third the 1:05 with a figure glued after it.
      {{"1:08", "1:08", "1:057—"}, std::nullopt, true},
      {{"1:057—", "1:08", "1:08\""}, std::nullopt, true},
      {{"1:05\"", "1:05\"", "1:057—"}, 65, false},  // as the original reads it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.texts.front() + std::string(" ") + c.texts.back());
    ScoreStripState::instance().reset_for_test();
    for (const char* text : c.texts) engine().then_text(text);
    EXPECT_EQ(read_score_strip(frame(), detection::score_record_link()), Pair());
    EXPECT_EQ(timer(), c.seconds);
    EXPECT_EQ(round_timer_estimate(false).clock_disputed, c.disputed);
  }
}

// A crop that reads the round's clock with its minute misread ("5 7:15 10"
// of a 5 1:15 10, on a real strip of 1200 lines) shows a clock no round runs
// to, beside the scores: it leaves the clock the other crops read. A long
// clock alone on the band may be a match clock and still disputes.
TEST_F(ScoreStripReaderTest, AClockNoRoundShowsBesideTheScoresIsNoVote) {
  struct Case {
    std::vector<const char*> texts;
    Pair pair;
    std::optional<std::uint32_t> seconds;
    bool disputed;
  };
  const Case cases[] = {
      {{"5 7:15 10", "5 1:15 10"}, ScorePair{5, 10}, 75, false},
      {{"1:15", "5 7:15 10", "u 1:15"}, std::nullopt, 75, false},
      {{"1:15", "5 7:15 10", "1:16"}, std::nullopt, std::nullopt, true},
      {{"7:15", "1:15", "no clock"}, std::nullopt, std::nullopt, true},
      {{"7 2:32 4", "7 2:32 4", "7 2:32 4"}, std::nullopt, 152, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.texts.front() + std::string(" | ") + c.texts.back());
    ScoreStripState::instance().reset_for_test();
    for (const char* text : c.texts) engine().then_text(text);
    EXPECT_EQ(read_score_strip(frame(), detection::score_record_link()), c.pair);
    const RoundTimerEstimate e = round_timer_estimate(false);
    EXPECT_EQ(e.running ? std::optional<std::uint32_t>(e.seconds) : std::nullopt, c.seconds);
    EXPECT_EQ(e.clock_disputed, c.disputed);
  }
}

// A pair read with a mark run into a score's outer side stands where another
// crop of the frame reads the same pair, and is no reading alone or against
// another pair: "8 0:19 3}" of a 38 cut by the crop's edge on a drawn 16:10
// strip of 1600 lines; "6 0:59 12°" beside the panel's bevel on a real one.
// Under OCR pressure only one crop is read, so such a pair stays alone.
TEST_F(ScoreStripReaderTest, AScoreRunIntoAnOuterMarkNeedsAnotherCropsReading) {
  struct Case {
    std::vector<const char*> texts;
    bool pressure;
    Pair pair;
  };
  const Case cases[] = {
      {{"8 0:19 3}", "8 0:19", "8 0:19 38"}, false, std::nullopt},
      {{"6 0:59 12\u00b0", "6 0:59 12"}, false, ScorePair{6, 12}},
      {{"6 0:59 12\u00b0", "6 0:59 11"}, false, std::nullopt},
      {{"\\3 1:19 5", "no score", "3 1:19 5"}, false, ScorePair{3, 5}},
      {{"6 0:59 12\u00b0"}, true, std::nullopt},
      {{"8 1:35 6"}, false, ScorePair{8, 6}},
      {{"3 5"}, false, ScorePair{3, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.texts.front() + std::string(" | ") + c.texts.back());
    ScoreStripState::instance().reset_for_test();
    set_pressure(c.pressure);
    for (const char* text : c.texts) engine().then_text(text);
    EXPECT_EQ(read_score_strip(frame(), detection::score_record_link()), c.pair);
    EXPECT_EQ(last_strip_score().has_value(), c.pair.has_value());
  }
  set_pressure(false);
}

TEST_F(ScoreStripReaderTest, ModeTitleInPlaceOfTheCountersNotifiesTheRules) {
  const char* titles[] = {"COMPETITIVE", "Rekabete Dayalı"};
  std::uint64_t tick = 40;
  for (const char* title : titles) {
    SCOPED_TRACE(title);
    set_score_cache_epoch(++tick);
    engine().then_text("");
    engine().then_text("");
    engine().then_text("");
    engine().then_text("");
    engine().then_text(title);
    EXPECT_EQ(read_score_strip(frame(), detection::score_record_link()), std::nullopt);
    const auto sighting = detection::CounterlessTitleState::instance().sighting.read();
    ASSERT_TRUE(sighting.has_value());
    EXPECT_EQ(sighting->frame_id, tick);
    EXPECT_EQ(counter(ScoreCounter::strip_empty_medium), tick - 40);
  }
  // Two title frames within 30 s open the match-end probe window.
  EXPECT_NE(detection::match_end_probe_until(), 0u);
  clear_score_cache_epoch();
}

TEST_F(ScoreStripReaderTest, OverlayAndDeveloperTextNeverReachTheParser) {
  engine().then_text("orvek aktif 7 1:32 4");
  engine().then_text("npm run 7 1:32 4");
  engine().then_text(std::string(201, '7'));
  EXPECT_EQ(read_score_strip(frame(), detection::score_record_link()), std::nullopt);
  EXPECT_EQ(round_timer_snapshot(), std::nullopt);
  EXPECT_EQ(round_timer_estimate(false).strip_text, "");
  EXPECT_EQ(last_strip_score(), std::nullopt);
}

TEST_F(ScoreStripReaderTest, HalfReadingOnlyAgainstTheCommittedScore) {
  commit(5, 7);
  engine().then_text("6 1:20");
  EXPECT_EQ(read_score_strip(frame(), detection::score_record_link()), Pair(ScorePair{6, 7}));
  EXPECT_EQ(counter(ScoreCounter::half_reads), 1u);
  EXPECT_EQ(last_strip_score(), std::nullopt);  // only the normal parse stores it
}

TEST_F(ScoreStripReaderTest, NothingWithoutAnEngineOrForAMalformedFrame) {
  const capture::CaptureFrame torn{1920, 1080, std::vector<std::uint8_t>(16, 0)};
  engine().then_text("7 1:32 4");
  EXPECT_EQ(read_score_strip(torn, detection::score_record_link()), std::nullopt);
  EXPECT_EQ(recognitions(), 0u);
  drop_engine();
  EXPECT_EQ(read_score_strip(frame(), detection::score_record_link()), std::nullopt);
}

TEST_F(ScoreStripReaderTest, TimerShape) {
  struct Case {
    const char* text;
    bool shaped;
  };
  const Case cases[] = {
      {"12", true},     {"1:32", true},   {"ab1:32cd", true}, {"abc1:32", false}, {"1:324", false},
      {"1:32xyz", false}, {"7 1:32 4", false}, {"123", false}, {"x7", true},   {"7 4", false},
      {"", false},      {"  9  ", true},  {"1.05", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(text_has_timer_shape(1, c.text), c.shaped);
  }
  EXPECT_EQ(take_score_health_counters().strip_timer_shape_hits[1], 6u);
  EXPECT_TRUE(text_has_timer_shape(3, "12"));  // no counter beyond the three variants
  EXPECT_TRUE(tail_has_no_digit(U"ab", 0));
  EXPECT_FALSE(tail_has_no_digit(U"abc", 0));
  EXPECT_FALSE(tail_has_no_digit(U"a1", 0));
  EXPECT_TRUE(tail_has_no_digit(U"a1", 2));
}

TEST_F(ScoreStripReaderTest, DamagedRecordsStoreAndReturnNothing) {
  ScoreStripState::instance().strip_timer.poison_for_test();
  ScoreStripState::instance().last_score.poison_for_test();
  engine().then_text("7 1:32 4");
  EXPECT_EQ(read_score_strip(frame(), detection::score_record_link()), Pair(ScorePair{7, 4}));
  EXPECT_EQ(last_strip_score(), std::nullopt);
  EXPECT_EQ(round_timer_snapshot(), std::nullopt);
  EXPECT_TRUE(ScoreStripState::instance().strip_timer.is_damaged());
}

TEST_F(ScoreStripReaderTest, CalibrationCropsAreThrottled) {
  const orvek::test::TempDir data;
  configure_region_recognizer(RecognizerSettings{true, true, data.path()});
  engine().then_text("7 1:32 4");
  (void)read_score_strip(frame(), detection::score_record_link());
  EXPECT_EQ(logs_.count("[OCR-SCORE-DUMP] wrote slot 0 (6 PNGs in score_crops/, regions etiketli)"), 1u);
  advance_ms(2499);
  engine().then_text("7 1:32 4");
  (void)read_score_strip(frame(), detection::score_record_link());
  EXPECT_EQ(logs_.count("[OCR-SCORE-DUMP]"), 1u);
  advance_ms(1);
  engine().then_text("7 1:32 4");
  (void)read_score_strip(frame(), detection::score_record_link());
  EXPECT_EQ(logs_.count("[OCR-SCORE-DUMP] wrote slot 1"), 1u);
  EXPECT_TRUE(std::filesystem::exists(data / "score_crops" / "slot1_score_win_right.png"));
}

}  // namespace
}  // namespace orvek::ocr
