// Each capture back end against the stand-in game showing a known image.
// gtest first: Xlib's None and Bool macros would rewrite its declarations.
#include <gtest/gtest.h>

#include <stb_image_write.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "app/app_fakes.h"
#include "capture/capture_source_fakes.h"
#include "capture/dxgi_capture.h"
#include "capture/gdi_grab.h"
#include "capture/wgc_capture.h"
#include "platform/linux/stand_in.h"
#include "platform/linux/x11_screen_capture.h"
#include "platform/linux/x11_test_display.h"
#include "platform/linux/x11_window_capture.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace orvek::platform::x11 {
namespace {

using namespace std::chrono_literals;
using test::pattern_mismatches;

constexpr int kWidth = 160;
constexpr int kHeight = 120;
constexpr int kSeed = 21;

class FakeGameCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = test::PrivateXServer::start(640, 480);
    // The skip returns from SetUp and gtest then leaves out the test body, so no test runs with a
    // null server.
    if (!server) GTEST_SKIP() << "Xvfb is not available";
    // The stand-in connects to $DISPLAY; the tests after this one get theirs back.
    display_env.emplace("DISPLAY", server->name());
    std::vector<std::uint8_t> rgba(std::size_t{kWidth} * kHeight * 4);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const test::Rgb c = test::pattern_pixel(kSeed, x, y);
        // Rows are packed without padding, four bytes a pixel: x = 1, y = 2 starts at byte (2 *
        // 160 + 1) * 4 = 1284.
        std::uint8_t* p = rgba.data() + (std::size_t(y) * kWidth + x) * 4;
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
        p[3] = 255;
      }
    }
    const std::string png = (dir / "frame.png").string();
    ASSERT_NE(stbi_write_png(png.c_str(), kWidth, kHeight, 4, rgba.data(), kWidth * 4), 0);
    // DISPLAY and the PNG must both be in place by now, since the child gets the image path as its
    // argument.
    game = std::make_unique<test::StandIn>(ORVEK_FAKE_GAME_PATH, "VALORANT-Win64-Shipping.exe",
                                           std::vector<std::string>{png}, true);
    const auto line = game->read_line(60s);
    ASSERT_TRUE(line && line->starts_with("ready 0x")) << line.value_or("(nothing)");
    // Skips the six characters of "ready "; base 16 accepts the 0x prefix that is left.
    window = std::strtoull(line->c_str() + 6, nullptr, 16);
    screen = std::make_unique<X11ScreenCapture>(server->name());
    wait_until_drawn();
  }

  // The stand-in draws on its first expose, a moment after it says ready.
  void wait_until_drawn() {
    auto monitors = screen->list_monitors();
    ASSERT_TRUE(monitors && !monitors->empty());
    const bool drawn = test_support::wait_until(
        [&] {
          // A failed grab counts as not drawn yet and is tried again until the timeout.
          auto shown = screen->grab_display(monitors->front());
          return shown && pattern_mismatches(shown->rgba, shown->width, 0, 0, kWidth, kHeight, kSeed) == 0;
        },
        60s, 10ms);
    ASSERT_TRUE(drawn) << "the stand-in never showed its frame";
  }

  // Members are destroyed in reverse order: the screen capture and the game go before the server
  // and the image directory, and DISPLAY is restored last.
  std::optional<test::ScopedEnv> display_env;
  test::TempDir dir;
  std::unique_ptr<test::PrivateXServer> server;
  std::unique_ptr<test::StandIn> game;
  WindowId window = 0;
  std::unique_ptr<X11ScreenCapture> screen;
};

TEST_F(FakeGameCaptureTest, WindowCaptureReadsTheGameAlsoWhenCovered) {
  X11WindowCapture backend(server->name());
  capture::test::FakeRegistry registry;
  capture::WgcCapture wgc(backend, registry);
  ASSERT_TRUE(wgc.start_wgc_session(window));
  // One session serves both rounds, so the second one shows that covering the window leaves its
  // captured content unchanged.
  for (const bool covered : {false, true}) {
    SCOPED_TRACE(covered ? "covered" : "visible");
    std::unique_ptr<test::TestWindow> cover;
    if (covered) {
      // Spans x 10 to 310 and y 10 to 210, which hides all of the 160 by 120 game but a strip of
      // 10 pixels at the top and left. Yellow pixels in the frame would show up as mismatches.
      cover = std::make_unique<test::TestWindow>(server->name(), Rect{10, 10, 300, 200});
      cover->fill(test::Rgb{255, 255, 0});
    }
    auto frame = wgc.grab_wgc_frame();
    // The outer result carries an error, the inner one may be empty when there is no new frame;
    // both must be checked before the frame is read.
    ASSERT_TRUE(frame && *frame) << (frame ? "no new frame" : frame.error().detail);
    ASSERT_EQ((*frame)->width, static_cast<std::uint32_t>(kWidth));
    ASSERT_EQ((*frame)->height, static_cast<std::uint32_t>(kHeight));
    EXPECT_EQ(pattern_mismatches((*frame)->rgba, (*frame)->width, 0, 0, kWidth, kHeight, kSeed), 0u);
  }
}

TEST_F(FakeGameCaptureTest, DuplicationReadsTheGameOnItsMonitor) {
  capture::DxgiCapture dxgi(*screen, capture::DxgiHooks{[this] { return std::optional<WindowId>(window); }, {}});
  dxgi.arm();
  ASSERT_TRUE(dxgi.init_dxgi_duplication(dxgi.monitor_of(window)));
  auto frame = dxgi.capture_dxgi_frame();
  ASSERT_TRUE(frame && *frame) << (frame ? "no new frame" : frame.error().detail);
  // The frame covers the monitor, so its own width is the row length, while only the game's area
  // at the top left is compared.
  EXPECT_EQ(pattern_mismatches((*frame)->frame.rgba, (*frame)->frame.width, 0, 0, kWidth, kHeight, kSeed), 0u);
}

TEST_F(FakeGameCaptureTest, ScreenGrabReadsTheGame) {
  auto grab = capture::capture_gdi_fallback(*screen);
  ASSERT_TRUE(grab) << grab.error().detail;
  EXPECT_EQ(pattern_mismatches(grab->frame.rgba, grab->frame.width, 0, 0, kWidth, kHeight, kSeed), 0u);
}

}  // namespace
}  // namespace orvek::platform::x11
