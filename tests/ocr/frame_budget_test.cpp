/*
 * Checks the accounting of recognition time over one tick. Recognitions add their microseconds
 * under a category; flush_frame_budget_stats then takes the counters, measures the tick from its
 * start time, writes the budget line where one is due and feeds the pressure state. Time comes
 * from a test clock that the tests advance by hand. The budget is a shared instance, so it is
 * reset on both sides of each test.
 */
#include "ocr/frame_budget.h"

#include <gtest/gtest.h>

#include "core/log_capture.h"
#include "core/test_clock.h"

namespace orvek::ocr {
namespace {

class FrameBudgetTest : public ::testing::Test {
 protected:
  void SetUp() override { OcrBudget::instance().reset_for_test(); }
  void TearDown() override { OcrBudget::instance().reset_for_test(); }

  static void recognise(OcrProbeCategory category, std::uint64_t micros) {
    // The scope has to be alive during the call below, as that is how the time gets its category.
    const ScopedOcrCategory scope(category);
    account_ocr_micros(micros);
  }
  std::int64_t now() { return clock_->monotonic_ms(); }

  core::ScopedTestClock clock_;
  log::LogCapture logs_;
};

TEST_F(FrameBudgetTest, TakesTheTickCountersAndLogsTheFrameBudget) {
  struct Case {
    const char* name;
    std::uint64_t tick;
    std::vector<std::uint64_t> score_micros;
    const char* line;  // empty: no [OCR-BUDGET] line at all
  };
  // The average is cut to whole milliseconds: 100 / 3 gives 33. The values 501'000 and 500'999 sit
  // on either side of the limit for an expensive tick, and neither 11 nor 12 is a fifth tick that
  // would log anyway.
  const Case cases[] = {
      {"every fifth tick at info level with the figures", 10, {40'000, 30'000, 30'000},
       "[OCR-BUDGET] frame_calls=3 total=100ms avg=33ms tick=10 cap=1ms ocr_sinif=skor:3/100ms,banner:0/0ms,"
       "konum:0/0ms,izleyici:0/0ms,macsonu:0/0ms,diger:0/0ms"},
      {"an expensive tick at info level", 11, {501'000}, "[OCR-BUDGET] frame_calls=1 total=501ms avg=501ms tick=11"},
      {"a cheap tick only at debug level", 12, {500'999}, ""},
      {"no recognition: no line", 15, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The capture is shared by the rows, and an earlier row's line would break the check for no
    // line.
    logs_.clear();
    for (const auto us : c.score_micros) recognise(OcrProbeCategory::score, us);
    const std::int64_t start = now();
    clock_->advance(std::chrono::milliseconds(700));
    const FrameBudgetFlush flushed = flush_frame_budget_stats(start, c.tick, " cap=1ms");
    EXPECT_EQ(flushed.counters.calls, c.score_micros.size());
    EXPECT_EQ(flushed.tick_ms, 700u);
    if (std::string_view(c.line).empty()) {
      EXPECT_EQ(logs_.count("[OCR-BUDGET] frame_calls="), 0u);
    } else {
      EXPECT_TRUE(logs_.contains(c.line)) << (logs_.lines().empty() ? "" : logs_.lines().back());
    }
    // Taken: the next tick starts from zero.
    EXPECT_EQ(take_ocr_tick_counters().calls, 0u);
  }
}

TEST_F(FrameBudgetTest, TickLengthFeedsThePressureSwitch) {
  const auto tick = [&](std::int64_t ms, bool recognised) {
    if (recognised) recognise(OcrProbeCategory::other, 1'000);
    const std::int64_t start = now();
    clock_->advance(std::chrono::milliseconds(ms));
    (void)flush_frame_budget_stats(start, 1, "");
  };
  tick(4500, true);
  EXPECT_TRUE(ocr_pressure());
  EXPECT_TRUE(ocr_catch_up());
  // Five shorter ticks end the catch-up but not the pressure, which needs a sixth. The tick
  // without recognition comes between them to show that it is not taken as the sixth.
  for (int i = 0; i < 5; ++i) tick(1000, true);
  EXPECT_TRUE(ocr_pressure());
  EXPECT_FALSE(ocr_catch_up());
  tick(1000, false);  // a fast tick without recognition does not count
  EXPECT_TRUE(ocr_pressure());
  tick(1000, true);
  EXPECT_FALSE(ocr_pressure());
}

}  // namespace
}  // namespace orvek::ocr
