/*
 * Tests thread lifetime with real threads: one started through start_watching and ended by
 * stop_watching, and bare bodies handed straight to WatchThreads. The tests share the object
 * behind WatchThreads::instance(), so each must leave it empty or the next one's live_count()
 * checks would be off. Results are read only after the threads have been joined.
 */
#include "watch/watch_threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "watch/start_watching.h"
#include "watch/stop_watching.h"
#include "support/wait_until.h"
#include "watch_rig.h"

namespace orvek::watch {
namespace {

class WatchThreadTest : public testing::WatchRigTest {
 protected:
  // Runs before env and the base fixture are destroyed, so a thread left behind by a failed ASSERT
  // is joined while they still exist.
  ~WatchThreadTest() override { WatchThreads::instance().stop_and_join_all(); }

  WatchEnv env = env_with(watch_thread_spawner(display, ports));
};

TEST_F(WatchThreadTest, StartRunsARealWatchThreadThatTheStopEndsAndTheExitJoins) {
  ports.idle = true;
  ASSERT_EQ(start_watching(env, testing::kToken, false), std::string(kWatchingStarted));
  EXPECT_EQ(WatchThreads::instance().live_count(), 1u);
  clock->advance(std::chrono::seconds(2));
  ASSERT_EQ(stop_watching(env, std::string("button")), std::string(kWatchingStopped));
  // Joining comes before the counts below, so whatever the loop records on its way out is already
  // there.
  WatchThreads::instance().stop_and_join_all();
  EXPECT_EQ(WatchThreads::instance().live_count(), 0u);
  EXPECT_EQ(ports.count("finish:1"), 1u) << "the loop left through its way out";
  EXPECT_EQ(ports.count("lower_priority"), 1u);
  EXPECT_EQ(testing::stopped_events().size(), 1u);
}

TEST_F(WatchThreadTest, FinishedThreadsAreJoinedAtTheNextStartEvenWhenTheirBodyThrew) {
  auto& threads = WatchThreads::instance();
  std::atomic<int> ran{0};
  ASSERT_TRUE(threads.start([&](std::stop_token) { ran.fetch_add(1); }));
  ASSERT_TRUE(threads.start([&](std::stop_token) {
    // Counted before the throw, so a total of 2 proves that both bodies ran.
    ran.fetch_add(1);
    throw std::runtime_error("stage failed");
  }));
  // A body that has returned is marked done as it leaves; wait for both
  // marks with a ceiling that a loaded machine cannot reach.
  test_support::wait_until(
      [&] {
        // Repeated on each poll, since a body still running at one call can only be collected by a
        // later one.
        threads.join_finished();
        return threads.live_count() == 0;
      },
      std::chrono::seconds(30));
  EXPECT_EQ(ran.load(), 2);
  EXPECT_EQ(threads.live_count(), 0u);
}

TEST_F(WatchThreadTest, ExitStopsAThreadThatIsStillWaiting) {
  auto& threads = WatchThreads::instance();
  std::atomic<bool> stopped{false};
  // The body captures a local by reference, so it must be joined before the test returns.
  ASSERT_TRUE(threads.start([&](std::stop_token stop) {
    while (!stop.stop_requested()) std::this_thread::yield();
    stopped.store(true);
  }));
  threads.stop_and_join_all();
  EXPECT_TRUE(stopped.load());
  EXPECT_EQ(threads.live_count(), 0u);
}

}  // namespace
}  // namespace orvek::watch
