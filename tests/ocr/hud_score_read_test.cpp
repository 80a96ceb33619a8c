// The score readers on drawn frames, with the real engine behind the strip.
#include <gtest/gtest.h>

#include <iostream>

#include "detection/record_fixture.h"
#include "detection/score_latches.h"
#include "detection/score_record_link.h"
#include "fixtures/frame_dump.h"
#include "fixtures/score_digits.h"
#include "ocr/ocr_engine.h"
#include "ocr/round_timer.h"
#include "ocr/score_pair_reader.h"
#include "ocr/score_reader_rig.h"
#include "ocr/score_strip_reader.h"
#include "ocr/tesseract_suite.h"

namespace orvek::ocr {
namespace {

struct Resolution {
  std::uint32_t width;
  std::uint32_t height;
};

class HudScoreReadTest : public test::TesseractSuite<::testing::TestWithParam<Resolution>> {
 protected:
  void SetUp() override {
    RecognizerConfig::instance().reset_for_test();
    test::reset_score_readers_for_test();
  }
  void TearDown() override {
    if (HasFailure()) {
      for (const auto& line : logs_.lines()) std::cerr << line << "\n";
    }
    test::reset_score_readers_for_test();
  }

  core::ScopedTestClock clock_;
  log::LogCapture logs_;
  services::ScopedTestEnv env_;
};

TEST_P(HudScoreReadTest, StripReadsBackThroughTheEngine) {
  const auto frame = fixtures::score_strip_frame(GetParam().width, GetParam().height, "7", "1:32", "4");
  fixtures::DumpOnFailure dump(frame, "score_strip");
  EXPECT_EQ(read_score_strip(frame, detection::score_record_link()), std::optional<ScorePair>(ScorePair{7, 4}));
  EXPECT_EQ(round_timer_snapshot(), (StripTimerSnapshot{1, 92, 0}));

  // Above 3 a side the score pair reader goes straight to the strip.
  detection::latch_committed_score(6, 4);
  EXPECT_EQ(read_score_pair(frame, detection::score_record_link()).raw, std::optional<ScorePair>(ScorePair{7, 4}));
}

// The deathmatch modes print a match clock and no team scores in the strip.
TEST_P(HudScoreReadTest, MatchClockReadsWithoutScores) {
  const auto frame = fixtures::score_strip_frame(GetParam().width, GetParam().height, "", "8:47", "");
  fixtures::DumpOnFailure dump(frame, "match_clock");
  EXPECT_EQ(read_score_strip(frame, detection::score_record_link()), std::nullopt);
  const auto strip_timer = round_timer_snapshot();
  ASSERT_TRUE(strip_timer.has_value());
  EXPECT_EQ(strip_timer->timer_seconds, 527u);
  const RoundTimerReading region = read_round_timer(frame);
  EXPECT_TRUE(region.found);
  EXPECT_EQ(region.seconds, 527u);
  // The strip's crops showed the clock with no score beside it.
  EXPECT_TRUE(round_timer_estimate(false).clock_alone);
}

// A round strip whose timer is misread longer than a round: the scores
// beside it say the screen is a round's, so the clock is not a lone one.
TEST_P(HudScoreReadTest, AClockBesideScoresIsNoLoneClock) {
  const auto frame = fixtures::score_strip_frame(GetParam().width, GetParam().height, "7", "2:32", "4");
  fixtures::DumpOnFailure dump(frame, "glued_clock");
  (void)read_score_strip(frame, detection::score_record_link());
  EXPECT_FALSE(round_timer_estimate(false).clock_alone);
}

// A number beside the timer that no match reaches (a figure and a streak of
// the scene read together) gives no score, and the timer still counts.
TEST_P(HudScoreReadTest, NumberBeyondAnyScoreGivesNoPair) {
  const auto frame = fixtures::score_strip_frame(GetParam().width, GetParam().height, "8", "0:19", "38");
  fixtures::DumpOnFailure dump(frame, "score_beyond");
  EXPECT_EQ(read_score_strip(frame, detection::score_record_link()), std::nullopt);
  const auto strip_timer = round_timer_snapshot();
  ASSERT_TRUE(strip_timer.has_value());
  EXPECT_EQ(strip_timer->timer_seconds, 19u);
}

TEST_P(HudScoreReadTest, BlockDigitsReadWithoutTheEngine) {
  const auto frame = fixtures::score_digits_frame(GetParam().width, GetParam().height, 2, 1);
  fixtures::DumpOnFailure dump(frame, "score_digits");
  const OcrCategoryPairs before = ocr_total_counters();
  EXPECT_EQ(read_score_pair(frame, detection::score_record_link()).raw, std::optional<ScorePair>(ScorePair{2, 1}));
  EXPECT_EQ(ocr_total_counters(), before);  // no recognition made
}

INSTANTIATE_TEST_SUITE_P(Resolutions, HudScoreReadTest,
                         ::testing::Values(Resolution{1920, 1080}, Resolution{2560, 1440}, Resolution{2560, 1600},
                                           Resolution{3840, 2160}),
                         [](const auto& info) {
                           return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

}  // namespace
}  // namespace orvek::ocr
