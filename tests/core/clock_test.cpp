/*
 * Checks the time readings and the sleeps, first against the real clock and then under
 * ScopedTestClock, which puts a fake time behind the same functions. By default a sleep moves the
 * fake time forward at once, so long waits take almost no real time. In manual mode a sleeper
 * blocks until the test advances the clock or requests a stop. The manual tests wait for the other
 * thread to be asleep before they advance, or the step could pass before the sleep began.
 */
#include "core/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/test_clock.h"

namespace orvek::core {
namespace {

using namespace std::chrono_literals;

TEST(ClockTest, MonotonicNeverZeroAndNeverGoesBack) {
  std::int64_t previous = monotonic_ms();
  EXPECT_GE(previous, 1);
  for (int i = 0; i < 10'000; ++i) {
    const std::int64_t now = monotonic_ms();
    // Equal neighbours are allowed, because many readings fall within the same millisecond.
    ASSERT_GE(now, previous);
    ASSERT_NE(now, 0);
    previous = now;
  }
  EXPECT_GE(boot_time_ms(), 1);
}

TEST(ClockTest, WallClockIsUnixMilliseconds) {
  // 2020-01-01 and 2100-01-01 bracket any machine this runs on.
  EXPECT_GT(wall_clock_ms(), 1'577'836'800'000);
  EXPECT_LT(wall_clock_ms(), 4'102'444'800'000);
}

TEST(ClockTest, RealSleepEndsAtOnceOnStop) {
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(sleep_for(10s, stop.get_token()));
  // The stop comes after about 20 ms and the full wait is 10 s. The 5 s bound tells them apart and
  // leaves room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(TestClockTest, AutoAdvanceRunsLongWaitsInstantly) {
  ScopedTestClock clock;
  const std::int64_t start = monotonic_ms();
  const std::int64_t wall_start = wall_clock_ms();
  // steady_clock is read directly because the test clock does not replace it, so it shows the real
  // time spent.
  const auto real_start = std::chrono::steady_clock::now();
  EXPECT_TRUE(sleep_for(78s));
  EXPECT_EQ(monotonic_ms() - start, 78'000);
  EXPECT_EQ(wall_clock_ms() - wall_start, 78'000);
  EXPECT_LT(std::chrono::steady_clock::now() - real_start, 1s);
}

TEST(TestClockTest, SlicedWaitEndsWithinOneSliceOfTheFlagClearing) {
  struct Case {
    const char* name;
    std::int64_t clear_at_ms;  // relative to the start; -1 never
    bool expect_complete;
    std::int64_t expect_elapsed_ms;
  };
  // The flag is checked before each slice, and the expected times show slices of 100 ms. Clearing
  // at 250 passes the checks at 0, 100 and 200, and the check at 300 ends the wait. Clearing at 0
  // fails the first check, so no slice is slept.
  const Case cases[] = {
      {"never cleared runs the whole wait", -1, true, 1'000},
      {"cleared mid-slice ends at the next slice edge", 250, false, 300},
      {"cleared on a slice edge ends there", 400, false, 400},
      {"cleared before the wait ends it at once", 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTestClock clock;
    const std::int64_t start = monotonic_ms();
    auto keep_going = [&] { return c.clear_at_ms < 0 || monotonic_ms() - start < c.clear_at_ms; };
    EXPECT_EQ(sliced_sleep(1s, keep_going), c.expect_complete);
    EXPECT_EQ(monotonic_ms() - start, c.expect_elapsed_ms);
  }
}

TEST(TestClockTest, SlicedWaitUsesAtMostTheGivenSlice) {
  ScopedTestClock clock;
  int checks = 0;
  EXPECT_TRUE(sliced_sleep(
      1'050ms,
      [&] {
        ++checks;
        return true;
      },
      {}, 100ms));
  // 10 full slices and one of 50 ms, each preceded by a check, plus the final one.
  EXPECT_EQ(checks, 12);
}

TEST(TestClockTest, ManualModeBlocksUntilAdvancedAndWakesOnStop) {
  ScopedTestClock clock(TestClock::Mode::manual);
  std::atomic<bool> finished{false};
  std::atomic<bool> result{false};
  std::jthread sleeper([&](std::stop_token stop) {
    result = sleep_for(30s, stop);
    finished = true;
  });
  clock->wait_for_sleepers(1);
  // One millisecond short of the 30 s deadline, so the sleeper must still be blocked; the next
  // step reaches it exactly.
  clock->advance(29'999ms);
  EXPECT_FALSE(finished.load());
  clock->advance(1ms);
  sleeper.join();
  EXPECT_TRUE(finished.load());
  EXPECT_TRUE(result.load());

  // The result is still true from the first sleeper, so reading false afterwards proves this
  // thread wrote it. The clock is not advanced here, which leaves the stop request as the only way
  // out.
  std::jthread stopped([&](std::stop_token stop) { result = sleep_for(30s, stop); });
  clock->wait_for_sleepers(1);
  stopped.request_stop();
  stopped.join();
  EXPECT_FALSE(result.load());
}

TEST(TestClockTest, SlicedWaitOnAThreadEndsWithinOneSliceOfTheFlag) {
  ScopedTestClock clock(TestClock::Mode::manual);
  std::atomic<bool> watching{true};
  std::atomic<bool> completed{true};
  std::jthread waiter([&] { completed = sliced_sleep_while(3s, watching); });
  clock->wait_for_sleeps_started(1);
  clock->advance(100ms);
  // Once the second sleep has started, the waiter has already passed its flag check. Clearing the
  // flag any earlier could end the wait after 100 ms instead of the expected 200.
  clock->wait_for_sleeps_started(2);
  watching = false;
  clock->advance(100ms);  // the slice in progress ends; the flag is seen before the next
  waiter.join();
  EXPECT_FALSE(completed.load());
  EXPECT_EQ(clock->total_slept_ms(), 200);
}

TEST(TestClockTest, SuspendMovesBootClockButNotMonotonic) {
  ScopedTestClock clock;
  const std::int64_t mono = monotonic_ms();
  const std::int64_t boot = boot_time_ms();
  clock->suspend(3'600'000ms);
  // Time spent suspended counts for the boot clock only, so the two readings drift apart by the
  // full hour.
  EXPECT_EQ(monotonic_ms(), mono);
  EXPECT_EQ(boot_time_ms() - boot, 3'600'000);
}

}  // namespace
}  // namespace orvek::core
