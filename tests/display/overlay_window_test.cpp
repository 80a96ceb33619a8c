/*
 * Drives the show pipeline of the web-view overlay window with a fake port and a hand-moved clock,
 * so nothing here waits or runs on a second thread. A show request goes through at once if the
 * page's paint ping has come; otherwise the pipeline notes when the wait began, and the ping, or a
 * request at least 5000 ms later, completes it. The fake port records the frames shown and the
 * hides, and the atomics stand for state the pipeline shares with the rest of the program.
 */
#include "display/overlay_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log_capture.h"
#include "core/test_clock.h"
#include "fake_overlay_window.h"

namespace orvek::display {
namespace {

using namespace std::chrono_literals;

using FakePort = testing::FakeOverlayWindow;

class OverlayWindowTest : public ::testing::Test {
 protected:
  // The pipeline works on the fixture's own port and atomics, so a test steers it by storing to
  // them. They are declared before it, and so are built first and destroyed last.
  OverlayWindowTest() : pipeline_(port_, {shutting_down_, dcomp_active_, handle_, shown_}) {}

  // In manual mode time moves only by advance(), which makes the 4999 ms and 5000 ms steps exact.
  core::ScopedTestClock clock_{core::TestClock::Mode::manual};
  log::LogCapture log_;
  FakePort port_;
  std::atomic<bool> shutting_down_{false};
  std::atomic<bool> dcomp_active_{false};
  std::atomic<platform::WindowId> handle_{0x42};
  std::atomic<bool> shown_{false};
  OverlayWindowPipeline pipeline_;
};

TEST(OverlayWindowFrame, ScalesWithDpiAndSitsAtTheMonitorsTopRight) {
  struct Case {
    const char* name;
    int dpi;
    std::optional<platform::Rect> monitor;
    platform::Rect frame;
  };
  // The margin counts at the right edge only, and y stays at the monitor's top. On the second
  // monitor x = 1920 + 2560 - 480 - 20 = 3980; at 144 DPI sizes grow by 1.5, so x = 1920 - 720 -
  // 30 = 1170.
  const Case cases[] = {
      {"primary at 96", 96, std::nullopt, {1420, 0, 480, 760}},
      {"unreadable dpi", 0, std::nullopt, {1420, 0, 480, 760}},
      {"144 dpi", 144, std::nullopt, {1920 - 720 - 30, 0, 720, 1140}},
      {"second monitor", 96, platform::Rect{1920, 0, 2560, 1440}, {3980, 0, 480, 760}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(overlay_window_frame(c.dpi, c.monitor, 1920), c.frame);
  }
}

TEST_F(OverlayWindowTest, PingBeforeAnyRequestShowsTheNextOneAtOnce) {
  pipeline_.overlay_ready();
  EXPECT_TRUE(pipeline_.painted());
  EXPECT_TRUE(port_.shows.empty());
  pipeline_.show_overlay_when_painted();
  EXPECT_EQ(port_.shows.size(), 1u);
  EXPECT_TRUE(shown_.load());
  EXPECT_TRUE(log_.contains("[OVERLAY-DIAG] shown: visible=true rect=(1420,0 480x760) exstyle=0x88 dwm_cloaked=0"));
}

TEST_F(OverlayWindowTest, RequestsWaitForThePingWhichCompletesThem) {
  pipeline_.show_overlay_when_painted();
  clock_->advance(3000ms);
  // A repeated request keeps the first one's start time, so this one reports 3000 ms pending.
  pipeline_.show_overlay_when_painted();
  EXPECT_TRUE(port_.shows.empty());
  EXPECT_TRUE(log_.contains("[OVERLAY] show deferred — webview not painted yet (0 ms pending)"));
  EXPECT_TRUE(log_.contains("[OVERLAY] show deferred — webview not painted yet (3000 ms pending)"));
  clock_->advance(1000ms);
  pipeline_.overlay_ready();
  EXPECT_EQ(port_.shows.size(), 1u);
  EXPECT_EQ(pipeline_.show_pending_since(), 0);
  EXPECT_TRUE(log_.contains("[ORVEK] Completing deferred overlay show (paint ping arrived)"));
}

TEST_F(OverlayWindowTest, WithoutAPingTheRequestFiveSecondsLaterShows) {
  pipeline_.show_overlay_when_painted();
  clock_->advance(4999ms);
  pipeline_.show_overlay_when_painted();
  EXPECT_TRUE(port_.shows.empty());
  // The limit is inclusive: 4999 ms still waits, 5000 ms shows. It is checked when a request
  // comes, so passing time alone shows nothing.
  clock_->advance(1ms);
  pipeline_.show_overlay_when_painted();
  EXPECT_EQ(port_.shows.size(), 1u);
  EXPECT_TRUE(log_.contains("[OVERLAY] paint ping never arrived after 5000 ms — force-showing"));
}

TEST_F(OverlayWindowTest, AHideClearsTheWaitSoTheNextRequestWaitsAfresh) {
  OverlayDisplayState display;
  display.want_visible = true;
  pipeline_.show_overlay_when_painted();
  clock_->advance(4000ms);
  pipeline_.hide_overlay(display);
  EXPECT_FALSE(display.want_visible.load());
  EXPECT_EQ(port_.hides, 1);
  EXPECT_EQ(pipeline_.show_pending_since(), 0);
  clock_->advance(2000ms);
  // This is 6000 ms after the first request. Had the hide kept the old start time, the window
  // would be forced up here.
  pipeline_.show_overlay_when_painted();
  EXPECT_TRUE(port_.shows.empty());
  EXPECT_TRUE(log_.contains("(0 ms pending)"));
}

TEST_F(OverlayWindowTest, NothingChangesWhileTheHostIsTheDisplayOrWithoutAWindow) {
  struct Case {
    const char* name;
    bool dcomp_active;
    platform::WindowId handle;
    bool shutting_down;
  };
  for (const Case& c : {Case{"host active", true, 0x42, false}, Case{"no window", false, 0, false},
                        Case{"exiting", false, 0x42, true}}) {
    SCOPED_TRACE(c.name);
    dcomp_active_ = c.dcomp_active;
    handle_ = c.handle;
    shutting_down_ = c.shutting_down;
    pipeline_.show_overlay_when_painted();
    // Such a request must not start the wait either, or its time would count towards a forced show
    // later.
    EXPECT_EQ(pipeline_.show_pending_since(), 0);
    EXPECT_TRUE(port_.shows.empty());
  }
}

TEST_F(OverlayWindowTest, EveryShowPlacesAgainOnTheGamesCurrentMonitor) {
  pipeline_.overlay_ready();
  port_.monitor = platform::Rect{1920, 0, 2560, 1440};
  pipeline_.show_overlay_when_painted();
  // With no game monitor the frame falls back to the 1920 px primary screen, at the new DPI.
  port_.monitor.reset();
  port_.dpi_value = 144;
  pipeline_.show_overlay_when_painted();
  EXPECT_EQ(port_.shows, (std::vector<platform::Rect>{{3980, 0, 480, 760}, {1170, 0, 720, 1140}}));
}

}  // namespace
}  // namespace orvek::display
