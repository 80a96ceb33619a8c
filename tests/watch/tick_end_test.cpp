#include "watch/tick_end.h"

#include <gtest/gtest.h>

#include <array>

#include "round_fakes.h"
#include "watch_fakes.h"

namespace orvek::watch::testing {
namespace {

using namespace std::chrono_literals;

class TickEndTest : public ::testing::Test {
 protected:
  TickEndTest() { reset_round_world(); }
  ~TickEndTest() override { reset_round_world(); }

  /// A tick that began `duration` ago and made `calls` recognitions of `micros_each`.
  std::chrono::milliseconds end_tick(std::chrono::milliseconds duration, std::uint64_t tick_no, int calls = 0,
                                     std::uint64_t micros_each = 0) {
    const std::int64_t started = core::monotonic_ms();
    for (int i = 0; i < calls; ++i) ocr::account_ocr_micros(micros_each);
    clock->advance(duration);
    return flush_frame_budget_stats(watch, rounds, started, tick_no);
  }

  static std::size_t budget_events() {
    std::size_t n = 0;
    for (const auto& e : services::telemetry_queue().snapshot()) {
      if (e.type == services::EventType::OcrFrameBudgetMs) ++n;
    }
    return n;
  }

  core::ScopedTestClock clock{core::TestClock::Mode::manual};
  services::ScopedTestEnv env;
  log::LogCapture logs;
  FakeWatchPorts watch;
  FakeRoundPorts rounds;
};

TEST_F(TickEndTest, PacingFollowsTheConfirmedMatch) {
  EXPECT_EQ(end_tick(10ms, 1), 3000ms);
  detection::detection_statics().match_confirmed.store(true);
  EXPECT_EQ(end_tick(10ms, 2), 1000ms);
  EXPECT_EQ(capture::HealthCounters::instance().tick_ms_count.load(), 2u);
  EXPECT_EQ(capture::HealthCounters::instance().tick_cpu_ms_sum.load(), 14u);
  EXPECT_FALSE(logs.contains("[OCR-BUDGET]")) << "a tick without recognition logs no budget line";
  EXPECT_EQ(FrameBudgetStats::instance().budget_ticks.load(), 0u);
}

TEST_F(TickEndTest, HangingTickIsReportedAbove2000Ms) {
  struct Case {
    std::chrono::milliseconds duration;
    bool logged;
  };
  for (const Case c : std::array<Case, 2>{{{2000ms, false}, {2001ms, true}}}) {
    SCOPED_TRACE(c.duration.count());
    logs.clear();
    (void)end_tick(c.duration, 7);
    EXPECT_EQ(logs.contains("[WATCH-HANG] tick 7 isi 2001 ms surdu (uyku HARIC, esik 2000 ms)"), c.logged);
  }
  EXPECT_EQ(capture::HealthCounters::instance().tick_ms_max.load(), 2001u);
}

TEST_F(TickEndTest, BudgetLineAndTheMinuteEvent) {
  (void)end_tick(10ms, 10, 3, 33'334);
  EXPECT_TRUE(logs.contains("[OCR-BUDGET] frame_calls=3 total=100ms avg=33ms tick=10 cap=0ms proc=0ms cpu=0ms pcpu=0ms "
                            "ocr_sinif="));
  EXPECT_EQ(budget_events(), 0u) << "the first tick only stores the flush time";
  EXPECT_EQ(capture::HealthCounters::instance().ocr_ticks.load(), 1u);

  (void)end_tick(59'000ms, 11, 1, 50'000);
  EXPECT_EQ(budget_events(), 0u);
  (void)end_tick(1'000ms, 12, 1, 30'000);
  ASSERT_EQ(budget_events(), 1u);
  const auto event = services::telemetry_queue().snapshot().back();
  EXPECT_EQ(event.value, (100u + 50u + 30u) / 3u) << "averaged over every tick since";
  EXPECT_EQ(FrameBudgetStats::instance().budget_ticks.load(), 0u);
}

TEST_F(TickEndTest, BacklogOfMoreThanTwoQueuedRoundsIsReported) {
  for (std::uint32_t r = 1; r <= 3; ++r) {
    coach::RoundSnapshot snapshot;
    snapshot.round = r;
    ASSERT_TRUE(round_queue().push(std::move(snapshot)));
    logs.clear();
    (void)end_tick(10ms, r);
    EXPECT_EQ(logs.contains("[QUEUE] backlog 3 snapshot (esik 2)"), r == 3);
  }
}

TEST_F(TickEndTest, PreMatchTailWaitsOnlyWhileIdle) {
  EXPECT_EQ(prematch_tick_tail(watch, rounds, 1), 0ms);
  watch.idle = true;
  EXPECT_EQ(prematch_tick_tail(watch, rounds, 2), 2500ms);
  EXPECT_EQ(FrameBudgetStats::instance().prematch_ticks_without_ocr.load(), 2u);
  ocr::account_ocr_micros(600'000);
  EXPECT_EQ(prematch_tick_tail(watch, rounds, 3), 2500ms);
  EXPECT_TRUE(logs.contains("[OCR-BUDGET] prematch frame_calls=1 total=600ms tick=3"));
  EXPECT_EQ(capture::HealthCounters::instance().tick_ms_count.load(), 0u) << "no duration accounting before a match";
}

}  // namespace
}  // namespace orvek::watch::testing
