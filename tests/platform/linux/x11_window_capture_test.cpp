// gtest first: Xlib's None and Bool macros would rewrite its declarations.
#include <gtest/gtest.h>

#include "platform/linux/x11_window_capture.h"

#include "capture/capture_source_fakes.h"
#include "capture/wgc_capture.h"
#include "core/log_capture.h"
#include "platform/linux/x11_screen_capture.h"
#include "platform/linux/x11_test_display.h"

namespace orvek::platform::x11 {
namespace {

using capture::CaptureFrame;
using test::pattern_mismatches;

// A 96×64 window at (40, 30) shows the pattern of seed 1, and the capture object is built on the
// X11 back end and a fake registry. Tests start the session themselves, because several need the
// window changed or destroyed first.
class X11WindowCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = test::PrivateXServer::start(640, 480);
    if (!server) GTEST_SKIP() << "Xvfb is not available";
    backend = std::make_unique<X11WindowCapture>(server->name());
    wgc = std::make_unique<capture::WgcCapture>(*backend, registry);
    game = std::make_unique<test::TestWindow>(server->name(), Rect{40, 30, 96, 64});
    game->draw_pattern(1);
  }

  // Unwraps both layers, a failed call and a success without a frame, and records either as a test
  // failure. It uses EXPECT and ADD_FAILURE because ASSERT macros cannot return from a function
  // that has a value.
  CaptureFrame grab() {
    auto frame = wgc->grab_wgc_frame();
    EXPECT_TRUE(frame) << frame.error().detail;
    if (!frame || !*frame) {
      ADD_FAILURE() << "no frame";
      return {};
    }
    return std::move(**frame);
  }

  // Declaration order matters: destruction runs backwards, so the capture object goes before the
  // back end and registry it was built from, and the server goes last.
  std::unique_ptr<test::PrivateXServer> server;
  capture::test::FakeRegistry registry;
  std::unique_ptr<X11WindowCapture> backend;
  std::unique_ptr<capture::WgcCapture> wgc;
  std::unique_ptr<test::TestWindow> game;
};

TEST_F(X11WindowCaptureTest, CapturesTheWindowPixelExactly) {
  EXPECT_TRUE(wgc->wgc_supported());
  ASSERT_TRUE(wgc->start_wgc_session(game->id()));
  EXPECT_EQ(wgc->current_wgc_hwnd(), game->id());
  const CaptureFrame frame = grab();
  ASSERT_EQ(frame.width, 96u);
  ASSERT_EQ(frame.height, 64u);
  ASSERT_TRUE(frame.is_consistent());
  EXPECT_EQ(pattern_mismatches(frame.rgba, frame.width, 0, 0, 96, 64, 1), 0u);

  // Every grab reads the current content.
  game->draw_pattern(2);
  const CaptureFrame next = grab();
  EXPECT_EQ(pattern_mismatches(next.rgba, next.width, 0, 0, 96, 64, 2), 0u);
}

TEST_F(X11WindowCaptureTest, CapturesTheWindowWhileAnotherCoversIt) {
  ASSERT_TRUE(wgc->start_wgc_session(game->id()));
  // The cover spans (20, 20) to (220, 170) and the game (40, 30) to (136, 94), so no game pixel
  // stays visible.
  test::TestWindow cover(server->name(), Rect{20, 20, 200, 150});
  cover.fill(test::Rgb{0, 255, 0});

  // The screen shows the cover...
  X11ScreenCapture screen(server->name());
  auto monitors = screen.list_monitors();
  ASSERT_TRUE(monitors && !monitors->empty());
  auto shown = screen.grab_display(monitors->front());
  ASSERT_TRUE(shown);
  // The game's top-left pixel on the screen, at byte (30 * 640 + 40) * 4 = 76960. The game's own
  // colour there is (1, 3, 11), so green 255 with red 0 can only come from the cover.
  const std::uint8_t* at_game = shown->rgba.data() + (std::size_t{30} * shown->width + 40) * 4;
  EXPECT_EQ(at_game[1], 255);
  EXPECT_EQ(at_game[0], 0);

  // ...the capture still shows the game, also what it draws while covered.
  CaptureFrame frame = grab();
  EXPECT_EQ(pattern_mismatches(frame.rgba, frame.width, 0, 0, 96, 64, 1), 0u);
  game->draw_pattern(3);
  frame = grab();
  EXPECT_EQ(pattern_mismatches(frame.rgba, frame.width, 0, 0, 96, 64, 3), 0u);
}

TEST_F(X11WindowCaptureTest, SmallResizeIsCroppedLargeResizeNeedsANewSession) {
  ASSERT_TRUE(wgc->start_wgc_session(game->id()));
  // One column wider and one row shorter than the session's 96×64: the frame keeps the smaller of
  // each, 96×63. The pattern does not depend on the window's size, so the cropped image still
  // matches.
  game->resize(97, 63);
  game->draw_pattern(4);
  CaptureFrame frame = grab();
  ASSERT_EQ(frame.width, 96u);
  ASSERT_EQ(frame.height, 63u);
  EXPECT_EQ(pattern_mismatches(frame.rgba, frame.width, 0, 0, 96, 63, 4), 0u);

  // Growing by 24 columns and 16 rows is too much for the running session, which reports an error
  // instead of a cropped frame.
  game->resize(120, 80);
  game->draw_pattern(5);
  auto resized = wgc->grab_wgc_frame();
  ASSERT_FALSE(resized);
  EXPECT_EQ(resized.error().code, "capture_wgc_resized");

  // Starting again on the same window picks up the new size, with no stop call in between.
  ASSERT_TRUE(wgc->start_wgc_session(game->id()));
  frame = grab();
  ASSERT_EQ(frame.width, 120u);
  EXPECT_EQ(pattern_mismatches(frame.rgba, frame.width, 0, 0, 120, 80, 5), 0u);
}

TEST_F(X11WindowCaptureTest, HiddenWindowGivesNothingAndShowsFreshContentWhenBack) {
  ASSERT_TRUE(wgc->start_wgc_session(game->id()));
  (void)grab();
  // The session has already delivered a frame by now, so handing out that old one again would be
  // noticed. A hidden window must give success with no frame.
  game->unmap();
  auto hidden = wgc->grab_wgc_frame();
  ASSERT_TRUE(hidden) << hidden.error().detail;
  EXPECT_FALSE(*hidden);

  game->map();
  // Drawn after mapping, because the server discards drawing to an unmapped window.
  game->draw_pattern(6);
  const CaptureFrame frame = grab();
  EXPECT_EQ(pattern_mismatches(frame.rgba, frame.width, 0, 0, 96, 64, 6), 0u);
}

TEST_F(X11WindowCaptureTest, DestroyedWindowEndsTheSession) {
  ASSERT_TRUE(wgc->start_wgc_session(game->id()));
  game->destroy();
  auto dead = wgc->grab_wgc_frame();
  ASSERT_FALSE(dead);
  EXPECT_EQ(dead.error().code, "capture_wgc_session_dead");
  EXPECT_TRUE(dead.error().detail.starts_with("[WGC] TryGetNextFrame failed: ")) << dead.error().detail;
  // Stopping must also work after the session has died with its window.
  wgc->stop_wgc_capture();
}

TEST_F(X11WindowCaptureTest, UnknownWindowFailsAtTheItemStep) {
  // Saved before destroy() resets it to 0, so the session is asked for a real id that no longer
  // exists.
  const WindowId gone = game->id();
  game->destroy();
  log::LogCapture logs;
  auto started = wgc->start_wgc_session(gone);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().code, "capture_init_failed:cfw");
  EXPECT_TRUE(started.error().detail.starts_with("[WGC] CreateForWindow: XGetWindowAttributes: BadWindow"))
      << started.error().detail;
  // The BadWindow error must arrive in the result, without an "untrapped" line in the log.
  EXPECT_FALSE(logs.contains("untrapped"));
}

TEST_F(X11WindowCaptureTest, StopFromAnotherThreadReleasesTheSession) {
  ASSERT_TRUE(wgc->start_wgc_session(game->id()));
  (void)grab();
  std::thread stopper([&] { wgc->stop_wgc_capture(); });
  // Joining first means the stop has finished before the state is checked from this thread.
  stopper.join();
  EXPECT_EQ(wgc->current_wgc_hwnd(), 0u);
  auto after = wgc->grab_wgc_frame();
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().detail, "[WGC] not initialized");
  // A new session on the same window works after the old one let go.
  ASSERT_TRUE(wgc->start_wgc_session(game->id()));
  (void)grab();
}

}  // namespace
}  // namespace orvek::platform::x11
