// gtest first: Xlib's None and Bool macros would rewrite its declarations.
#include <gtest/gtest.h>

#include "platform/linux/x11_screen_capture.h"

#include "capture/dxgi_capture.h"
#include "capture/gdi_grab.h"
#include "platform/linux/x11_test_display.h"

namespace orvek::platform::x11 {
namespace {

using test::pattern_mismatches;

// The private server is 800×600 with one 200×100 window at (120, 70) showing the pattern of seed
// 9; the tests use these numbers directly. A skip in SetUp also keeps the test body from running,
// so the bodies may rely on all three pointers.
class X11ScreenCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = test::PrivateXServer::start(800, 600);
    if (!server) GTEST_SKIP() << "Xvfb is not available";
    screen = std::make_unique<X11ScreenCapture>(server->name());
    game = std::make_unique<test::TestWindow>(server->name(), Rect{120, 70, 200, 100});
    game->draw_pattern(9);
  }

  // Members are destroyed in reverse order, so both clients disconnect before the server is
  // stopped. Xlib ends the process when a connection breaks under it.
  std::unique_ptr<test::PrivateXServer> server;
  std::unique_ptr<X11ScreenCapture> screen;
  std::unique_ptr<test::TestWindow> game;
};

TEST_F(X11ScreenCaptureTest, ListsTheScreenAsOnePrimaryMonitor) {
  auto monitors = screen->list_monitors();
  ASSERT_TRUE(monitors) << monitors.error().detail;
  ASSERT_EQ(monitors->size(), 1u);
  const MonitorInfo& monitor = monitors->front();
  EXPECT_EQ(monitor.rect, (Rect{0, 0, 800, 600}));
  EXPECT_TRUE(monitor.is_primary);
  EXPECT_NE(monitor.id, 0u);
  EXPECT_EQ(monitor.adapter_name, "X11 " + server->name());

  auto of_game = screen->monitor_for_window(game->id());
  ASSERT_TRUE(of_game);
  EXPECT_EQ(*of_game, monitor.id);
  // The id is copied first because destroy() sets it to 0. A window that is gone then gives a
  // successful but empty answer, not an error.
  const WindowId gone = game->id();
  game->destroy();
  auto of_gone = screen->monitor_for_window(gone);
  ASSERT_TRUE(of_gone);
  EXPECT_FALSE(*of_gone);
}

TEST_F(X11ScreenCaptureTest, DuplicationShowsTheGameAtItsPlaceOnTheMonitor) {
  capture::DxgiCapture dxgi(*screen, capture::DxgiHooks{[this] { return std::optional<WindowId>(game->id()); }, {}});
  dxgi.arm();
  ASSERT_TRUE(dxgi.init_dxgi_duplication(dxgi.monitor_of(game->id())));
  // The second seed changes every pixel of the window, so a stale frame from the first pass cannot
  // match.
  for (int seed : {9, 10}) {
    SCOPED_TRACE(seed);
    game->draw_pattern(seed);
    auto frame = dxgi.capture_dxgi_frame();
    // Two layers are checked: the call may fail, or succeed without a new frame.
    ASSERT_TRUE(frame && *frame) << (frame ? "no new frame" : frame.error().detail);
    const auto& captured = (*frame)->frame;
    ASSERT_EQ(captured.width, 800u);
    ASSERT_EQ(captured.height, 600u);
    EXPECT_EQ((*frame)->origin_x, 0);
    EXPECT_EQ(pattern_mismatches(captured.rgba, captured.width, 120, 70, 200, 100, seed), 0u);
  }
  dxgi.release_dxgi_capture();
}

TEST_F(X11ScreenCaptureTest, ScreenGrabShowsTheGameToo) {
  auto grab = capture::capture_gdi_fallback(*screen);
  ASSERT_TRUE(grab) << grab.error().detail;
  ASSERT_EQ(grab->frame.width, 800u);
  EXPECT_EQ(pattern_mismatches(grab->frame.rgba, grab->frame.width, 120, 70, 200, 100, 9), 0u);
}

TEST_F(X11ScreenCaptureTest, MonitorOutsideTheScreenCannotBeDuplicated) {
  // The rectangle spans x 700 to 1500 on a screen 800 wide, so even a monitor that partly overlaps
  // the screen must be refused.
  const MonitorInfo outside{7, "X11", 1, Rect{700, 0, 800, 600}, false};
  auto duplication = screen->duplicate(outside);
  ASSERT_FALSE(duplication);
  EXPECT_EQ(duplication.error().step, DuplicationStep::duplicate);
  auto grab = screen->grab_display(outside);
  EXPECT_FALSE(grab);
}

}  // namespace
}  // namespace orvek::platform::x11
