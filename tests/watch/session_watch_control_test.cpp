/*
 * Drives SessionWatchControl through a start, a stop and a join with a real watch thread, while
 * display, ports and files are fakes. The thread registry and session state are shared by the
 * whole process, so the fixture resets them before and after each test.
 */
#include "watch/session_watch_control.h"

#include <gtest/gtest.h>

#include "../app/app_fakes.h"
#include "../app/neighbour_fakes.h"
#include "app/auth_session.h"
#include "app/debug_log.h"
#include "core/log_backend.h"
#include "core/test_clock.h"
#include "services/test_env.h"
#include "support/temp_dir.h"
#include "watch/stop_watching.h"
#include "watch/watch_threads.h"
#include "watch_fakes.h"

namespace orvek::watch {
namespace {

class SessionWatchControlTest : public ::testing::Test {
 protected:
  SessionWatchControlTest() { testing::reset_watch_world(); }
  ~SessionWatchControlTest() override {
    // Joined before the reset and before the members go, so that a loop still running cannot touch
    // cleared state or destroyed fakes.
    WatchThreads::instance().stop_and_join_all();
    testing::reset_watch_world();
  }

  core::ScopedTestClock clock;
  services::ScopedTestEnv switches;
  log::LogCapture logs;
  app::testing::CallLog calls;
  app::testing::RecordingAppHandle app{calls};
  app::testing::FakeDisplay display{calls};
  test::FakeRawFiles files;
  app::DebugLog debug{files};
  test::TempDir temp;
  testing::FakeWatchPorts ports;
  SessionWatchControl control{{display, app::auth_session(), debug, ports, [this] { return temp.path(); }}};
};

TEST_F(SessionWatchControlTest, StartRunsARealWatchThreadThatTheStopEndsAndTheExitJoins) {
  ports.idle = true;
  ASSERT_EQ(control.start_watching(app, std::string(testing::kToken), false), std::string(kWatchingStarted));
  EXPECT_EQ(WatchThreads::instance().live_count(), 1u);
  // A "button" stop right after the start is ignored as stale; two seconds of session age make
  // this one count.
  clock->advance(std::chrono::seconds(2));
  ASSERT_EQ(control.stop_watching(app, std::string("button")), std::string(kWatchingStopped));
  WatchThreads::instance().stop_and_join_all();
  EXPECT_EQ(WatchThreads::instance().live_count(), 0u);
  EXPECT_EQ(ports.count("finish:1"), 1u) << "the loop left through its way out";
  EXPECT_EQ(ports.count("lower_priority"), 1u);
  EXPECT_EQ(testing::stopped_events().size(), 1u);
}

TEST_F(SessionWatchControlTest, EndingAMatchOnDemandIsNotAvailableYet) {
  const auto answer = control.end_match_now(app);
  ASSERT_FALSE(answer.has_value());
  // The refusal must also leave no match pending.
  EXPECT_EQ(answer.error().detail, "end_match_now is not available yet");
  EXPECT_FALSE(control.pending_match().has_value());
}

}  // namespace
}  // namespace orvek::watch
