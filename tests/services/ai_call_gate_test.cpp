#include "services/ai_call_gate.h"

#include <gtest/gtest.h>

#include <stop_token>
#include <thread>

#include "core/clock.h"
#include "core/log_capture.h"
#include "core/test_clock.h"

namespace orvek::services {
namespace {

class AiCallGateTest : public ::testing::Test {
 protected:
  void SetUp() override { gate().reset_for_test(); }
  void TearDown() override { gate().reset_for_test(); }
  static AiCallGate& gate() { return AiCallGate::instance(); }
};

TEST_F(AiCallGateTest, OneOwnerAtATimeAndOnlyTheOwnerReleases) {
  ASSERT_TRUE(gate().try_take(7, 1'000));
  EXPECT_FALSE(gate().try_take(8, 2'000));
  EXPECT_EQ(gate().owner(), 7u);
  EXPECT_EQ(gate().started_ms(), 1'000);

  EXPECT_FALSE(gate().release(8));
  EXPECT_TRUE(gate().is_held());
  EXPECT_TRUE(gate().release(7));
  EXPECT_FALSE(gate().is_held());
  EXPECT_EQ(gate().started_ms(), 0);
  EXPECT_FALSE(gate().release(7));
}

TEST_F(AiCallGateTest, StaleClearTakesTheGateAtItsBoundaryOnly) {
  struct Case {
    const char* name;
    std::int64_t started_ms;
    std::int64_t now_ms;
    bool cleared;
  };
  const Case cases[] = {
      {"70000 ms is not stuck yet", 100'000, 170'000, false},
      {"70001 ms is stuck", 100'000, 170'001, true},
      {"no start time is never stale", 0, 999'999, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gate().reset_for_test();
    ASSERT_TRUE(gate().try_take(3, c.started_ms));
    const auto taken = gate().clear_if_stale(c.now_ms, 70'001);
    EXPECT_EQ(taken.has_value(), c.cleared);
    EXPECT_EQ(gate().is_held(), !c.cleared);
    if (taken) {
      EXPECT_EQ(taken->owner, 3u);
      EXPECT_EQ(taken->age_ms, c.now_ms - c.started_ms);
    }
  }
}

TEST_F(AiCallGateTest, AbandonedDispatchDoesNotReleaseItsSuccessorsGate) {
  log::LogCapture logs;
  const auto first_gen = gate().enter_generation();
  ASSERT_TRUE(gate().try_take(1, 10'000));
  ASSERT_TRUE(gate().clear_if_stale(80'001, 70'001));  // the watchdog takes it away
  ASSERT_TRUE(gate().try_take(2, 80'001));
  const auto second_gen = gate().enter_generation();

  EXPECT_TRUE(clear_ai_call_in_flight(1, first_gen));  // was held, by dispatch 2
  EXPECT_TRUE(gate().is_held());
  EXPECT_EQ(gate().owner(), 2u);
  EXPECT_TRUE(logs.contains("[WATCHDOG-OVERLAP] dispatch 1 biterken kapi kusagi 1 → 2 ilerlemis"));

  logs.clear();
  EXPECT_TRUE(clear_ai_call_in_flight(2, second_gen));
  EXPECT_FALSE(gate().is_held());
  EXPECT_FALSE(logs.contains("WATCHDOG-OVERLAP"));
  EXPECT_FALSE(clear_ai_call_in_flight(2, second_gen));
}

TEST_F(AiCallGateTest, ForceClearFreesTheGateWhoeverHoldsIt) {
  ASSERT_TRUE(gate().try_take(5, 4'000));
  EXPECT_EQ(gate().started_ms(), 4'000);
  EXPECT_TRUE(gate().force_clear());
  EXPECT_EQ(gate().started_ms(), 0);
  EXPECT_FALSE(gate().force_clear());
  EXPECT_TRUE(gate().try_take(6, 0));
}

TEST_F(AiCallGateTest, IdleWaitOnTheTestClock) {
  struct Case {
    const char* name;
    bool held;
    std::int64_t start_age_ms;  // behind the wall clock; -1 = no start time
    std::int64_t waited_ms;
    bool held_after;
    const char* line;
  };
  const Case cases[] = {
      {"free gate returns at once and logs nothing", false, 0, 0, false, nullptr},
      {"no start time waits the full 78 s", true, -1, 78'000, true,
       "[FINALIZE] in-flight final-round AI still running after 78000ms — proceeding without it"},
      {"80 s old start time is cleared at once", true, 80'000, 0, false,
       "[FINALIZE] kapı 80000 ms'dir bayat (dispatch ölmüş olabilir) — zorla temizlendi"},
      {"start time ages past 78 s during the wait", true, 60'000, 18'000, false,
       "[FINALIZE] kapı 78000 ms'dir bayat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gate().reset_for_test();
    core::ScopedTestClock clock;
    log::LogCapture logs;
    if (c.held) {
      const auto started = c.start_age_ms < 0 ? 0 : core::wall_clock_ms() - c.start_age_ms;
      ASSERT_TRUE(gate().try_take(9, started));
    }
    const auto before = core::monotonic_ms();
    wait_ai_call_idle("FINALIZE");
    EXPECT_EQ(core::monotonic_ms() - before, c.waited_ms);
    EXPECT_EQ(gate().is_held(), c.held_after);
    if (c.line) {
      EXPECT_TRUE(logs.contains(c.line)) << ::testing::PrintToString(logs.lines());
    } else {
      EXPECT_TRUE(logs.lines().empty());
    }
  }
}

// The program's exit does not wait for a call the service may answer in a minute.
TEST_F(AiCallGateTest, AStopEndsTheIdleWaitAtOnce) {
  core::ScopedTestClock clock;
  log::LogCapture logs;
  ASSERT_TRUE(gate().try_take(9, core::wall_clock_ms()));
  std::stop_source exit;
  exit.request_stop();
  const auto before = core::monotonic_ms();
  wait_ai_call_idle("MATCHEND", exit.get_token());
  EXPECT_EQ(core::monotonic_ms() - before, 0);
  EXPECT_TRUE(gate().is_held()) << "the call itself is not touched";
  EXPECT_TRUE(logs.contains("[MATCHEND] in-flight final-round AI still running after 0ms"));
}

TEST_F(AiCallGateTest, IdleWaitEndsWhenTheDispatchReleases) {
  core::ScopedTestClock clock(core::TestClock::Mode::manual);
  log::LogCapture logs;
  ASSERT_TRUE(gate().try_take(4, 0));
  std::thread waiter([] { wait_ai_call_idle("MATCHEND"); });
  for (int slice = 0; slice < 3; ++slice) {
    clock->wait_for_sleepers(1);
    clock->advance(std::chrono::milliseconds(kIdleWaitSliceMs));
  }
  clock->wait_for_sleepers(1);
  ASSERT_TRUE(clear_ai_call_in_flight(4, 0));
  clock->advance(std::chrono::milliseconds(kIdleWaitSliceMs));
  waiter.join();
  EXPECT_TRUE(logs.contains("[MATCHEND] waited 600ms for in-flight final-round AI"));
}

}  // namespace
}  // namespace orvek::services
