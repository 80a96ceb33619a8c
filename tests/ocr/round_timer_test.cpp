/*
 * Checks the two ways to a round time: an estimate carried forward from the last timer seen in the
 * score strip's text, and a strict reading of the timer's own region. The estimate tests record
 * strip texts, move the clock on and compare seconds, age and whether the timer still runs. The
 * region tests script the engine's text and check which texts count as a time. Strip state
 * outlives a single record, so tables reset it before each case.
 */
#include "ocr/round_timer.h"

#include <gtest/gtest.h>

#include <vector>

#include "fixtures/score_digits.h"
#include "ocr/score_reader_rig.h"

namespace orvek::ocr {
namespace {

class RoundTimerTest : public test::ScoreReaderTest {};

TEST_F(RoundTimerTest, EstimateExtrapolatesAFreshStripTimerForTenSeconds) {
  struct Case {
    const char* name;
    const char* strip_text;
    std::int64_t age_ms;
    bool timer_not_live;
    bool running;
    std::uint32_t seconds;
  };
  // The age is cut to whole seconds before it is taken off: 1:35 is 95, and 3.4 s later it is 95 -
  // 3 = 92. Ten seconds is still fresh, a millisecond more is not. A timer that reaches 0 no
  // longer runs, so 0:02 is over after 2500 ms but has 1 left after 1999.
  const Case cases[] = {
      {"3.4 s ago", "7 1:35 4", 3400, false, true, 92},
      {"9.999 s ago", "7 1:35 4", 9999, false, true, 86},
      {"10 s ago", "7 1:35 4", 10000, false, true, 85},
      {"10.001 s ago", "7 1:35 4", 10001, false, false, 0},
      {"runs out", "7 0:02 4", 2500, false, false, 0},
      {"one second left", "7 0:02 4", 1999, false, true, 1},
      {"0 s is no reading", "7 0:00 4", 0, false, false, 0},
      {"a match clock runs too", "8:47", 1200, false, true, 526},
      {"the caller knows the timer stopped", "7 1:35 4", 100, true, false, 0},
      {"no timer in the strip text", "7 4", 100, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one test, so the strip text and timer of the case before have to be cleared
    // here.
    test::reset_score_readers_for_test();
    record_strip_timer(c.strip_text);
    advance_ms(c.age_ms);
    const RoundTimerEstimate estimate = round_timer_estimate(c.timer_not_live);
    EXPECT_EQ(estimate.running, c.running);
    // The seconds are checked only for a running timer.
    if (c.running) {
      EXPECT_EQ(estimate.seconds, c.seconds);
    }
    EXPECT_EQ(estimate.strip_text, c.strip_text);  // handed back in every case
    EXPECT_EQ(estimate.strip_text_age_ms, static_cast<std::uint64_t>(c.age_ms));
  }
}

TEST_F(RoundTimerTest, EstimateWithoutAnyStripText) {
  const RoundTimerEstimate estimate = round_timer_estimate(false);
  EXPECT_FALSE(estimate.running);
  EXPECT_EQ(estimate.strip_text, "");
  EXPECT_EQ(estimate.strip_text_age_ms, 0u);
  // A poisoned timer state has to read as no timer instead of failing the caller.
  ScoreStripState::instance().strip_timer.poison_for_test();
  EXPECT_FALSE(round_timer_estimate(false).running);
}

TEST_F(RoundTimerTest, AStripTextWithoutATimerKeepsTheLastTimer) {
  record_strip_timer("7 1:35 4");
  advance_ms(2000);
  record_strip_timer("7 4");  // newer text, no timer
  const RoundTimerEstimate estimate = round_timer_estimate(false);
  EXPECT_TRUE(estimate.running);
  // 95 less the 2 s since the text that held the timer. The newer text replaces the strip text and
  // its age but does not touch the timer.
  EXPECT_EQ(estimate.seconds, 93u);
  EXPECT_EQ(estimate.strip_text, "7 4");
  EXPECT_EQ(estimate.strip_text_age_ms, 0u);
  // The first number goes up with a text that holds a timer, not with every text: it is 1 here
  // after two texts and 2 after the next timer.
  EXPECT_EQ(round_timer_snapshot(), (StripTimerSnapshot{1, 95, 2000}));
  record_strip_timer("7 1:33 4");
  EXPECT_EQ(round_timer_snapshot(), (StripTimerSnapshot{2, 93, 0}));
  EXPECT_EQ(round_timer_estimate(false).strip_text.size(), 8u);
  // A long strip text is kept only up to its first 80 characters.
  record_strip_timer(std::string(100, 'a'));
  EXPECT_EQ(round_timer_estimate(false).strip_text, std::string(80, 'a'));
}

// The strip texts in a row that showed the same clock with no figure
// beside it: two make the running timer a lone clock.
TEST_F(RoundTimerTest, ALoneClockTakesTwoStripTextsInARow) {
  struct Case {
    const char* name;
    std::vector<const char*> texts;
    bool clock_alone;
  };
  // The row is ended by a different clock, by a score beside the clock or by a figure without a
  // clock, even after two matching texts. A text with no figure at all says nothing either way, so
  // the 8:47 before it and the one after it still make two.
  const Case cases[] = {
      {"two crops read the clock alone", {"8:47", "8:47 ~"}, true},
      {"one read alone", {"8:47"}, false},
      {"two different clocks", {"8:47", "8:41"}, false},
      {"a score beside the clock", {"8:47", "7 2:32 4"}, false},
      {"a figure without a clock ends the row", {"8:47", "8:47", "o48,"}, false},
      {"a read without any figure leaves it", {"8:47", "a“ a", "8:47"}, true},
      {"a round's scores beside its clock", {"7 1:32 4", "7 1:32 4"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::reset_score_readers_for_test();
    for (const char* text : c.texts) record_strip_timer(text);
    const RoundTimerEstimate estimate = round_timer_estimate(false);
    EXPECT_EQ(estimate.clock_alone, c.clock_alone);
  }
}

TEST_F(RoundTimerTest, RegionReadingsInTheValidRange) {
  struct Case {
    const char* text;
    bool found;
    std::uint32_t seconds;
  };
  // Seconds must stay below 60 and the total above 0, so 9:59 is 599 while 9:60 and 0:00 are
  // refused. Without a colon exactly three figures and nothing else are taken: 853 is 8 * 60 + 53
  // = 533, but 160 would mean 60 seconds.
  const Case cases[] = {
      {"1:39", true, 99}, {"1:45", true, 105}, {"1:59", true, 119}, {"0:00", false, 0},
      {"0:01", true, 1},  {"spike", false, 0},
      // The deathmatch modes' match clock.
      {"8:47", true, 527}, {"9:59", true, 599}, {"9:60", false, 0},
      // The colon lost: three figures alone are a minute and its seconds.
      {"853", true, 533}, {"105", true, 65}, {"160", false, 0}, {"000", false, 0},
      {"1389", false, 0}, {"85", false, 0}, {"8 53", false, 0}, {"85a", false, 0},
  };
  const capture::CaptureFrame frame = fixtures::score_digits_frame(640, 360, 9, 9);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    engine().then_text(c.text);
    const RoundTimerReading reading = read_round_timer(frame);
    EXPECT_EQ(reading.found, c.found);
    if (c.found) {
      EXPECT_EQ(reading.seconds, c.seconds);
    }
    // The text is handed back even when it is refused as a time.
    EXPECT_EQ(reading.raw_text, std::optional<std::string>(c.text));
  }
  EXPECT_TRUE(logs_.contains("[OCR-TIMER] Round timer (bölge, katı): 99s"));
  // One plain recognition per read, never a binarised retry.
  EXPECT_EQ(engine().calls().size(), std::size(cases));
  // The scripted texts are used up, so the engine is asked once more and gives no text.
  const RoundTimerReading none = read_round_timer(frame);
  EXPECT_FALSE(none.found);
  EXPECT_EQ(none.raw_text, std::nullopt);
  EXPECT_EQ(engine().calls().size(), std::size(cases) + 1);

  // The frame states a size but holds no pixels, so there is nothing to crop.
  const capture::CaptureFrame torn{1920, 1080, {}};
  EXPECT_EQ(read_round_timer(torn).raw_text, std::nullopt);
  drop_engine();
  EXPECT_FALSE(read_round_timer(frame).found);
}

}  // namespace
}  // namespace orvek::ocr
