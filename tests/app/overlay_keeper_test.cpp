/*
 * Runs the overlay keeper on a clock that moves only when told to. The keeper sleeps in slices of
 * 100 ms and after five of them restacks the overlay, first topmost and then top, if it is shown
 * and its window is known. The tests let slices run out one by one and wait for the next sleep to
 * start before they check anything, since that shows the keeper has finished the work in between.
 * The last tests cover the ways the thread ends.
 */
#include "app/overlay_keeper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "core/test_clock.h"
#include "core/thread.h"
#include "support/wait_until.h"

namespace orvek::app {
namespace {

using namespace std::chrono_literals;
using platform::StackStep;

// Records each restack with the thread it came from.
class RaiseLog {
 public:
  // The returned function keeps a pointer to this log, so the log must outlive any keeper thread
  // that was given it.
  RaiseOverlay raiser() {
    return [this](StackStep step) {
      std::lock_guard lock(mutex_);
      steps_.push_back(step);
      threads_.push_back(core::current_thread_name());
    };
  }
  std::vector<StackStep> steps() const {
    std::lock_guard lock(mutex_);
    return steps_;
  }
  std::vector<std::string> threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<StackStep> steps_;
  std::vector<std::string> threads_;
};

class OverlayKeeperTest : public ::testing::Test {
 protected:
  // The state is process-wide, so it is reset on both sides of a test: no shown flag, window or
  // shutdown flag may leak into the next one.
  void SetUp() override { app_state().reset_for_test(); }
  void TearDown() override { app_state().reset_for_test(); }

  /// Lets the keeper's sleeps numbered first..last (1-based, counted on this clock) run out.
  void run_slices(int first, int last) {
    // Each sleep must have started before the clock moves. Time advanced earlier would not count
    // towards that sleep, and the keeper would then wait for a step that never comes.
    for (int slice = first; slice <= last; ++slice) {
      clock_->wait_for_sleeps_started(slice);
      clock_->advance(100ms);
    }
  }

  core::ScopedTestClock clock_{core::TestClock::Mode::manual};
  RaiseLog raised_;
};

TEST_F(OverlayKeeperTest, OnePeriodRestacksOnlyAShownOverlayWithAKnownWindow) {
  // A window id of 0 stands for no known window, so being shown is not enough for a restack.
  const struct {
    bool shown;
    platform::WindowId window;
    bool restacks;
  } cases[] = {{false, 0, false}, {true, 0, false}, {false, 0x202, false}, {true, 0x202, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.shown) + " " + std::to_string(c.window));
    RaiseLog log;
    app_state().overlay_shown = c.shown;
    app_state().overlay_window = c.window;
    EXPECT_EQ(reassert_overlay_on_top(log.raiser()), c.restacks);
    const std::vector<StackStep> expected =
        c.restacks ? std::vector<StackStep>{StackStep::topmost, StackStep::top} : std::vector<StackStep>{};
    EXPECT_EQ(log.steps(), expected);
  }
}

TEST_F(OverlayKeeperTest, RestacksEveryFiveSlicesOnlyWhileShown) {
  app_state().overlay_window = 0x202;
  app_state().overlay_shown = true;
  std::jthread keeper = start_overlay_keeper(raised_.raiser());

  run_slices(1, 4);
  // The fifth sleep has begun but not run out: 400 ms have passed and the period needs 500.
  clock_->wait_for_sleeps_started(5);
  EXPECT_TRUE(raised_.steps().empty()) << "nothing before the period is over";
  run_slices(5, 5);
  clock_->wait_for_sleeps_started(6);
  EXPECT_EQ(raised_.steps(), (std::vector<StackStep>{StackStep::topmost, StackStep::top}));
  EXPECT_EQ(raised_.threads(), (std::vector<std::string>{"orvek-ovl-keeper", "orvek-ovl-keeper"}));

  app_state().overlay_shown = false;  // hidden: the next period leaves the window alone
  // Five slices make one whole period, so a keeper that ignored the flag would have added two more
  // steps by now.
  run_slices(6, 10);
  clock_->wait_for_sleeps_started(11);
  EXPECT_EQ(raised_.steps().size(), 2u);

  app_state().overlay_shown = true;
  run_slices(11, 15);
  clock_->wait_for_sleeps_started(16);
  EXPECT_EQ(raised_.steps().size(), 4u);
}

TEST_F(OverlayKeeperTest, ShutdownEndsTheLoopWithinOneSlice) {
  app_state().overlay_window = 0x202;
  app_state().overlay_shown = true;
  std::atomic<bool> ended{false};
  // Runs the loop directly instead of through start_overlay_keeper, so the test can set a flag
  // when it returns.
  std::jthread keeper([&](std::stop_token stop) {
    keep_overlay_topmost_loop(stop, raised_.raiser());
    ended = true;
  });

  run_slices(1, 2);
  clock_->wait_for_sleeps_started(3);  // in the middle of a period
  // Set while the keeper is in its third sleep. That sleep still has to run out, hence the advance
  // below; then the loop must leave without starting the remaining two.
  app_state().shutdown = true;
  const std::int64_t slept_before = clock_->total_slept_ms();
  clock_->advance(100ms);

  EXPECT_TRUE(test_support::wait_until([&] { return ended.load(); }));
  EXPECT_EQ(clock_->total_slept_ms() - slept_before, 100) << "one slice, not the rest of the period";
  EXPECT_TRUE(raised_.steps().empty()) << "no restack on the way out";
}

TEST_F(OverlayKeeperTest, AStopRequestEndsTheKeeperWithoutWaitingForTheClock) {
  std::jthread keeper = start_overlay_keeper(raised_.raiser());
  // Makes sure the request arrives during a sleep. The total of 0 ms then shows that the sleep was
  // cut short and not slept through.
  clock_->wait_for_sleepers(1);
  keeper.request_stop();
  keeper.join();
  EXPECT_EQ(clock_->total_slept_ms(), 0);
}

TEST_F(OverlayKeeperTest, TheSlotTakesTheKeeperOutForTheExitPath) {
  overlay_keeper_thread().store(start_overlay_keeper(raised_.raiser()));
  clock_->wait_for_sleepers(1);
  // A second keeper replaces the first, which is stopped and joined.
  overlay_keeper_thread().store(start_overlay_keeper(raised_.raiser()));
  std::optional<std::jthread> taken = overlay_keeper_thread().take();
  ASSERT_TRUE(taken.has_value());
  EXPECT_FALSE(overlay_keeper_thread().take().has_value()) << "the slot is empty once taken";
  // The first keeper was joined when it was replaced, so the one sleeper is the second, still
  // running after it left the slot.
  clock_->wait_for_sleepers(1);
  EXPECT_TRUE(taken->joinable());
  taken.reset();  // stopped and joined
  EXPECT_EQ(clock_->sleepers(), 0);
}

}  // namespace
}  // namespace orvek::app
