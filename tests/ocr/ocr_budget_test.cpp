/*
 * Checks how the time spent on OCR is counted and how it holds back expensive probes. Tick
 * durations switch pressure and catch-up on and off; gate_expensive_probe then weighs these, the
 * time spent in the current tick and the time since the probe last ran. Recognition time is booked
 * to a category that a scope object sets for its thread. This state sits in one singleton, so
 * tests reset it and set up pressure, last run and spending in that order before asking the gate.
 */
#include "ocr/ocr_budget.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/log_capture.h"
#include "core/test_clock.h"

namespace orvek::ocr {
namespace {

using namespace std::chrono_literals;

class OcrBudgetTest : public ::testing::Test {
 protected:
  // Pressure, last runs and counters would otherwise carry over from one test to the next.
  void SetUp() override { OcrBudget::instance().reset_for_test(); }
  void TearDown() override { OcrBudget::instance().reset_for_test(); }
};

TEST_F(OcrBudgetTest, PressureFollowsTheTickDurations) {
  // One tick's input, its duration and whether anything was recognised in it, followed by the
  // state expected right after it.
  struct Tick {
    std::uint64_t ms;
    bool recognised;
    bool pressure;
    bool catch_up;
  };
  struct Case {
    const char* name;
    std::vector<Tick> ticks;
  };
  // From 2000 ms a tick is slow, up to 1500 ms it is fast, and between them it changes no count.
  // Thus 2100, 1700, 2200 holds two slow ticks and opens pressure, while 2000, 1500, 3999 does
  // not, as the fast tick resets the count. From 4000 ms a single tick opens pressure and sets
  // catch-up, which lasts until the next tick. Release takes six fast ticks with recognition and
  // no slow one between them.
  const Case cases[] = {
      {"two slow ticks with a middle tick between",
       {{2100, true, false, false}, {1700, true, false, false}, {2200, true, true, false}}},
      {"one very slow tick, then six fast ones",
       {{4500, true, true, true},
        {1000, true, true, false},
        {1000, true, true, false},
        {1000, true, true, false},
        {1000, true, true, false},
        {1000, true, true, false},
        {1000, true, false, false}}},
      {"fast ticks without recognition never release",
       {{4000, true, true, true}, {100, false, true, false}, {100, false, true, false}, {100, false, true, false},
        {100, false, true, false}, {100, false, true, false}, {100, false, true, false}, {100, false, true, false}}},
      {"a slow tick restarts the fast count",
       {{4000, true, true, true},
        {1500, true, true, false},
        {1500, true, true, false},
        {1500, true, true, false},
        {1500, true, true, false},
        {1500, true, true, false},
        {2000, true, true, false},
        {1500, true, true, false}}},
      {"a fast tick between two slow ones resets the slow count",
       {{2000, true, false, false}, {1500, true, false, false}, {3999, true, false, false}}},
      {"middle ticks change nothing", {{1501, true, false, false}, {1999, true, false, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The slow and fast counts run on from tick to tick, so a row has to start from zero.
    reset_ocr_budget();
    for (std::size_t i = 0; i < c.ticks.size(); ++i) {
      SCOPED_TRACE(i);
      update_ocr_pressure(c.ticks[i].ms, c.ticks[i].recognised);
      EXPECT_EQ(ocr_pressure(), c.ticks[i].pressure);
      EXPECT_EQ(ocr_catch_up(), c.ticks[i].catch_up);
    }
  }
}

TEST_F(OcrBudgetTest, PressureChangesAreLoggedOnce) {
  log::LogCapture logs;
  // The second slow tick opens pressure and is the one named in the line; the third finds it open
  // and logs nothing.
  update_ocr_pressure(2100, true);
  update_ocr_pressure(2200, true);
  update_ocr_pressure(2300, true);
  EXPECT_EQ(logs.count("[OCR-BUDGET] BASINC ACILDI — son tick 2200 ms (esik 2000 ms, 2 ardisik yavas): pahali "
                       "problar (match-end / combat-team / side) duvar-saati araligina alindi, skor serit denemeleri "
                       "kisaldi"),
            1u);
  // Counted again by its start only, since a repeated notice would name 2300 ms and escape the
  // full-text check above.
  EXPECT_EQ(logs.count("BASINC ACILDI"), 1u);
  // 900 ms is fast, and the sixth such tick closes pressure.
  for (int i = 0; i < 6; ++i) update_ocr_pressure(900, true);
  EXPECT_EQ(logs.count("[OCR-BUDGET] basinc kapandi — son tick 900 ms (6 ardisik hizli): tum problar bugunku "
                       "kadansa dondu"),
            1u);
}

// The gate's decision table, on the test clock.
TEST_F(OcrBudgetTest, GateDecisions) {
  // The first four inputs are put in place before the gate is asked; run and reason are its
  // expected answer.
  struct Case {
    const char* name;
    bool pressure;
    bool catch_up;
    // Microseconds spent in the current tick; the limit lies at 1,200,000, and reaching it exactly
    // already counts as spent.
    std::uint64_t spent_us;
    std::int64_t since_last_run_ms;  // -1: never ran
    bool enforce;
    bool run;
    const char* reason;
  };
  // Without pressure, an unenforced probe runs at once and an enforced one looks only at its
  // interval. Under pressure the enforce flag changes the order of the checks, which shows in the
  // reason: enforced, the interval comes first; otherwise catch-up, then budget, then interval.
  // Both limits are tested on their edges: 19,999 ms is too early and 20,000 ms is enough,
  // 1,199,999 µs still runs and 1,200,000 µs does not.
  const Case cases[] = {
      {"no pressure, not enforcing: always", false, false, 5'000'000, 10, false, true, ""},
      {"no pressure, enforcing: interval open", false, false, 0, 19'999, true, false, "duvar-saati araligi dolmadi"},
      {"no pressure, enforcing: interval passed", false, false, 0, 20'000, true, true, ""},
      {"no pressure, enforcing: never ran", false, false, 0, -1, true, true, ""},
      {"no pressure, enforcing: budget and catch-up ignored", false, true, 5'000'000, 30'000, true, true, ""},
      {"pressure, enforcing: interval first", true, true, 5'000'000, 100, true, false, "duvar-saati araligi dolmadi"},
      {"pressure, enforcing: catch-up", true, true, 0, 30'000, true, false, "catch-up (onceki tick cok uzun)"},
      {"pressure, enforcing: budget spent", true, false, 1'200'000, 30'000, true, false, "tick butcesi doldu"},
      {"pressure, enforcing: just under budget", true, false, 1'199'999, 30'000, true, true, ""},
      {"pressure, not enforcing: catch-up first", true, true, 5'000'000, 100, false, false,
       "catch-up (onceki tick cok uzun)"},
      {"pressure, not enforcing: budget before interval", true, false, 1'200'000, 100, false, false,
       "tick butcesi doldu"},
      {"pressure, not enforcing: interval", true, false, 0, 100, false, false, "duvar-saati araligi dolmadi"},
      {"pressure, not enforcing: all clear", true, false, 1'199'999, 20'000, false, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OcrBudget::instance().reset_for_test();
    core::ScopedTestClock clock;
    // A run with interval 0 stamps the current time, and moving the clock then gives the last run
    // exactly the wanted age. With -1 there is no earlier run at all.
    if (c.since_last_run_ms >= 0) {
      ASSERT_TRUE(gate_expensive_probe(ExpensiveProbe::match_end, 0, true));
      clock->advance(std::chrono::milliseconds(c.since_last_run_ms));
    }
    // One tick of 4000 ms opens pressure together with catch-up. For pressure alone two ticks of
    // 2500 ms are needed, since the first only starts the slow count.
    if (c.pressure) update_ocr_pressure(c.catch_up ? 4000 : 2500, true);
    if (c.pressure && !c.catch_up) update_ocr_pressure(2500, true);
    // In the tick table catch-up appears only along with pressure, so this combination is set
    // directly.
    if (!c.pressure && c.catch_up) OcrBudget::instance().catch_up = true;
    // Stops the test if the setup missed the wanted state; the gate's answer would then say
    // nothing about the row.
    ASSERT_EQ(ocr_pressure(), c.pressure);
    ASSERT_EQ(ocr_catch_up(), c.catch_up);
    // The tick begins before the time is booked, so that the amount counts as this tick's
    // spending.
    begin_ocr_tick();
    account_ocr_micros(c.spent_us);

    // Opened after the setup, so the pressure notices logged there are not captured.
    log::LogCapture logs;
    const std::int64_t now = core::monotonic_ms();
    EXPECT_EQ(gate_expensive_probe(ExpensiveProbe::match_end, 20'000, c.enforce), c.run);
    if (c.run) {
      // Slot 0 belongs to match_end. A permitted run is stamped by the gate itself, so callers
      // need no second call to record it.
      EXPECT_EQ(OcrBudget::instance().probe_last_run[0].load(), static_cast<std::uint64_t>(now));
      EXPECT_EQ(logs.count("atlandi"), 0u);
    } else {
      // The line gives the spending in whole milliseconds: 1,200,000 µs appears as 1200 ms.
      const std::string line = std::string("[OCR-BUDGET] prob 'match-end' atlandi — ") + c.reason +
                               " (tick harcamasi " + std::to_string(c.spent_us / 1000) + " ms)";
      EXPECT_TRUE(logs.contains(line)) << line;
    }
  }
}

TEST_F(OcrBudgetTest, IntervalCountsFromTheLastRunNotTheLastSkip) {
  core::ScopedTestClock clock;
  ASSERT_TRUE(gate_expensive_probe(ExpensiveProbe::side, 5000, true));
  clock->advance(4000ms);
  // Refused at 4000 ms, and this must not move the stored time: at 5000 ms the probe is due again,
  // although only 1000 ms have passed since the refusal.
  EXPECT_FALSE(gate_expensive_probe(ExpensiveProbe::side, 5000, true));
  clock->advance(1000ms);
  EXPECT_TRUE(gate_expensive_probe(ExpensiveProbe::side, 5000, true));
  // Probes keep their own times.
  EXPECT_TRUE(gate_expensive_probe(ExpensiveProbe::combat_team, 5000, true));
}

TEST_F(OcrBudgetTest, SkipLinesAreThrottledPerProbe) {
  core::ScopedTestClock clock;
  log::LogCapture logs;
  // For side, the line at 0 s is written, the one at 3 s held back and the one at 11 s written
  // again, which makes two. The combat-team line at 3 s passes because its throttle is separate.
  log_probe_skip(ExpensiveProbe::side, "r");  // 0 s
  clock->advance(3000ms);
  log_probe_skip(ExpensiveProbe::side, "r");  // 3 s: held back
  log_probe_skip(ExpensiveProbe::combat_team, "r");
  clock->advance(8000ms);
  log_probe_skip(ExpensiveProbe::side, "r");  // 11 s
  EXPECT_EQ(logs.count("prob 'side' atlandi"), 2u);
  EXPECT_EQ(logs.count("prob 'combat-team' atlandi"), 1u);
}

TEST_F(OcrBudgetTest, ResetClearsPressureHistoryAndExemption) {
  core::ScopedTestClock clock;
  ASSERT_TRUE(gate_expensive_probe(ExpensiveProbe::side, 60'000, true));
  update_ocr_pressure(5000, true);
  // The run above was stamped at this same clock value, so the interval is still closed. The clock
  // does not move again, so when the gate opens after the reset, it is because the last run was
  // forgotten.
  ASSERT_FALSE(gate_expensive_probe(ExpensiveProbe::side, 60'000, true));
  open_score_strip_exemption();
  // The exemption is stored as an end time, 60,000 ms after now, and 0 stands for none.
  EXPECT_EQ(score_strip_exempt_until(), static_cast<std::uint64_t>(core::monotonic_ms()) + 60'000);
  account_ocr_micros(2'000'000);

  reset_ocr_budget();

  EXPECT_FALSE(ocr_pressure());
  EXPECT_FALSE(ocr_catch_up());
  EXPECT_EQ(score_strip_exempt_until(), 0u);
  EXPECT_EQ(ocr_tick_spent_us(), 0u);  // counted from the reset on
  EXPECT_TRUE(gate_expensive_probe(ExpensiveProbe::side, 60'000, true));
}

TEST_F(OcrBudgetTest, CountersPerTickAndCategory) {
  account_ocr_micros(100);  // no reader: other
  {
    // Score gets 400,000 + 12,000 = 412,000 µs in two calls, because the nested banner scope does
    // not take over. Once score has ended, a banner scope counts for itself. With the 100 µs
    // booked outside any scope, the tick comes to 507,100 µs in four calls.
    ScopedOcrCategory score(OcrProbeCategory::score);
    account_ocr_micros(400'000);
    {
      // An inner reader does not take over the outer reader's count.
      ScopedOcrCategory banner(OcrProbeCategory::banner);
      account_ocr_micros(12'000);
    }
  }
  {
    ScopedOcrCategory banner(OcrProbeCategory::banner);
    account_ocr_micros(95'000);
  }
  const auto tick = take_ocr_tick_counters();
  EXPECT_EQ(tick.calls, 4u);
  EXPECT_EQ(tick.micros, 507'100u);
  EXPECT_EQ(tick.categories[0], (OcrCallPair{2, 412'000}));
  EXPECT_EQ(tick.categories[1], (OcrCallPair{1, 95'000}));
  // Slot 5 takes what is booked while no category is set.
  EXPECT_EQ(tick.categories[5], (OcrCallPair{1, 100}));

  // Taken means zeroed; the totals stay.
  EXPECT_EQ(take_ocr_tick_counters().calls, 0u);
  EXPECT_EQ(ocr_total_counters()[0], (OcrCallPair{2, 412'000}));
}

TEST_F(OcrBudgetTest, CategoryIsPerThread) {
  ScopedOcrCategory score(OcrProbeCategory::score);
  // The score scope belongs to the main thread, so a call booked on this one falls under other.
  // The join comes before the counters are read, which makes sure the booking is finished.
  std::thread other([] { account_ocr_micros(10); });
  other.join();
  EXPECT_EQ(take_ocr_tick_counters().categories[5].calls, 1u);
}

TEST_F(OcrBudgetTest, AccountMeasuresTheStopwatch) {
  // Moving the start back by 1500 ms stands in for a slow call without a sleep. Real time still
  // passes on top, hence a range and not an exact value.
  account_ocr_call(start_ocr_stopwatch() - 1500ms);
  const auto tick = take_ocr_tick_counters();
  EXPECT_GE(tick.micros, 1'500'000u);
  EXPECT_LT(tick.micros, 60'000'000u);
}

TEST(OcrClassLabelTest, Format) {
  OcrCategoryPairs pairs{};
  // Microseconds are cut to whole milliseconds, not rounded: 412,999 becomes 412ms.
  pairs[0] = {3, 412'999};
  pairs[1] = {1, 95'000};
  pairs[5] = {2, 160'000};
  // The label starts with a blank so that it can be appended to a log line, and categories without
  // calls are still printed as 0/0ms, which keeps the fields in fixed places.
  EXPECT_EQ(format_ocr_class_label(pairs),
            " ocr_sinif=skor:3/412ms,banner:1/95ms,konum:0/0ms,izleyici:0/0ms,macsonu:0/0ms,diger:2/160ms");
  EXPECT_EQ(format_kind_pairs_ocr(pairs)[3], "izleyici:0/0ms");
  EXPECT_EQ(category_label(OcrProbeCategory::match_end), "macsonu");
  EXPECT_EQ(probe_name(ExpensiveProbe::combat_team), "combat-team");
}

}  // namespace
}  // namespace orvek::ocr
