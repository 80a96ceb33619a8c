/*
 * Runs the debug show loop on a manual clock, so its first wait of three seconds and its later
 * rounds of two seconds pass without real delay. The loop's thread reaches the test through ports:
 * it reads the shown and language flags, calls show, and emits overlay-status to a recording app
 * handle. Each test waits until that thread sleeps before it advances the clock or checks what was
 * recorded.
 */
#include "display/debug_show.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "../app/neighbour_fakes.h"
#include "core/log_capture.h"
#include "core/test_clock.h"
#include "wait_until.h"

namespace orvek::display {
namespace {

using namespace std::chrono_literals;

class DebugShowTest : public ::testing::Test {
 protected:
  // The tests change shown_ and english_ after start and expect the running loop to follow, so the
  // ports have to reach these members themselves.
  DebugShowPorts ports() {
    return {.app = app_,
            .window_shown = shown_,
            .show =
                [this] {
                  ++shows_;
                  shown_ = true;
                },
            .ui_english = english_};
  }
  std::size_t statuses() const { return app_.events_named("overlay-status").size(); }
  /// Lets the thread run to its next sleep after `sleeps` sleeps in all.
  void until_sleep(std::int64_t sleeps) {
    // The count is a running total for the clock, not per start. Waiting for a sleeper as well
    // keeps the next advance from coming before the thread is asleep.
    clock_->wait_for_sleeps_started(sleeps);
    clock_->wait_for_sleepers(1);
  }

  core::ScopedTestClock clock_{core::TestClock::Mode::manual};
  log::LogCapture log_;
  app::testing::CallLog calls_;
  app::testing::RecordingAppHandle app_{calls_};
  std::atomic<bool> shown_{false};
  std::atomic<bool> english_{false};
  std::atomic<int> shows_{0};
  // Declared last and so destroyed first, while the clock, app handle and flags its thread uses
  // still exist.
  DebugShow debug_show_;
};

TEST_F(DebugShowTest, ShowsAfterThreeSecondsThenSendsTheReadyStatusEveryTwo) {
  ASSERT_TRUE(debug_show_.start(ports()));
  until_sleep(1);
  // One millisecond short of three seconds must do nothing; the next millisecond completes the
  // wait.
  clock_->advance(2999ms);
  EXPECT_EQ(shows_.load(), 0);
  clock_->advance(1ms);
  until_sleep(2);
  EXPECT_TRUE(log_.contains("[DEBUG-SHOW] ORVEK_DEBUG_SHOW set — force-showing overlay without game"));
  EXPECT_EQ(shows_.load(), 1);
  ASSERT_EQ(statuses(), 1u);
  const app::testing::EmittedEvent first = app_.events_named("overlay-status")[0];
  EXPECT_EQ(first.window, "overlay");
  EXPECT_EQ(first.payload, (core::Json{{"active", true}, {"state", "ready"}, {"lang", "tr"}}));

  english_ = true;
  clock_->advance(2s);
  until_sleep(3);
  EXPECT_EQ(shows_.load(), 1) << "a shown window is not shown again";
  ASSERT_EQ(statuses(), 2u);
  EXPECT_EQ(app_.events_named("overlay-status")[1].payload.value("lang", ""), "en");

  // A hidden window (a watch stop) is shown again at the next round.
  shown_ = false;
  clock_->advance(2s);
  until_sleep(4);
  EXPECT_EQ(shows_.load(), 2);
  debug_show_.stop();
  EXPECT_FALSE(debug_show_.running());
}

TEST_F(DebugShowTest, AStopEndsAnyWaitAtOnceAndFailedSendsDoNotEndTheLoop) {
  struct Case {
    const char* name;
    int rounds;  // sends before the stop
  };
  const Case cases[] = {{"during the first wait", 0}, {"between two sends", 2}};
  app_.fail_emit = true;
  // Carried across both cases because the clock's count does not restart: the first case uses
  // sleep 1, the second sleeps 2, 3 and 4.
  std::int64_t sleeps = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shows_ = 0;
    shown_ = false;
    ASSERT_TRUE(debug_show_.start(ports()));
    ASSERT_TRUE(debug_show_.start(ports())) << "a second start keeps the one thread";
    until_sleep(++sleeps);
    for (int i = 0; i < c.rounds; ++i) {
      clock_->advance(i == 0 ? 3s : 2s);
      until_sleep(++sleeps);
    }
    debug_show_.stop();
    EXPECT_FALSE(debug_show_.running());
    // The first round sets shown_, so the second round sends a status without showing again.
    EXPECT_EQ(shows_.load(), c.rounds == 0 ? 0 : 1);
  }
  EXPECT_EQ(statuses(), 0u) << "every send failed";
  EXPECT_EQ(calls_.entries().size(), 2u) << "and both were tried";
}

}  // namespace
}  // namespace orvek::display
