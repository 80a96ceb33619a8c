// The capture chain over the real X11 back ends, against the stand-in game on
// an X server of the test's own (so no other test's window covers it, and the
// screen is exactly as large as asked).
#include <gtest/gtest.h>
#include <signal.h>
#include <stb_image_write.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "capture/capture_chain.h"
#include "capture/capture_source_fakes.h"
#include "core/log_backend.h"
#include "platform/linux/proc_process_probe.h"
#include "platform/linux/stand_in.h"
#include "platform/linux/x11_screen_capture.h"
#include "platform/linux/x11_window_capture.h"
#include "platform/linux/x11_window_finder.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace orvek::capture {
namespace {

using namespace std::chrono_literals;

// Large enough to count as the game window (at least 90000 pixels).
constexpr int kGameWidth = 400;
constexpr int kGameHeight = 240;
// The window spans 160 to 560 across and 120 to 360 down, inside the 640 × 480 screen with a
// margin on each side. A cut taken from the screen's corner therefore cannot pass for the game.
constexpr int kGameX = 160;
constexpr int kGameY = 120;
constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 480;

// Every channel depends on both x and y and wraps at 256, so a shifted cut or a wrong row length
// changes colours. The offsets differ too: the first pixel is 0, 17, 40, which exposes swapped
// channels.
std::uint8_t red_at(int x, int y) { return static_cast<std::uint8_t>(x * 3 + y); }
std::uint8_t green_at(int x, int y) { return static_cast<std::uint8_t>(y * 5 + 17 + (x >> 4)); }
std::uint8_t blue_at(int x, int y) { return static_cast<std::uint8_t>((x ^ y) * 2 + 40); }

/// Pixels of the w × h part at (x0, y0) of `rgba` (rows `stride` pixels) that
/// differ in colour from the game's picture.
std::size_t picture_mismatches(const std::vector<std::uint8_t>& rgba, std::uint32_t stride, int x0, int y0) {
  std::size_t wrong = 0;
  for (int y = 0; y < kGameHeight; ++y) {
    for (int x = 0; x < kGameWidth; ++x) {
      const std::size_t at = ((std::size_t(y0) + y) * stride + x0 + x) * 4;
      // A buffer that ends too early counts as wrong in all 96000 pixels, which also keeps the
      // reads below inside it.
      if (at + 3 >= rgba.size()) return kGameWidth * kGameHeight;
      if (rgba[at] != red_at(x, y) || rgba[at + 1] != green_at(x, y) || rgba[at + 2] != blue_at(x, y)) ++wrong;
    }
  }
  return wrong;
}

// Window capture that the platform refuses, so every tick takes the screen paths.
class RefusedWindowCapture final : public platform::WindowCaptureBackend {
 public:
  // Both the support check and create_item refuse, so the chain gets no window frame whichever of
  // them it asks.
  [[nodiscard]] Status check_supported() override { return fail("capture_not_supported", "switched off in the test"); }
  [[nodiscard]] tl::expected<std::unique_ptr<platform::WindowCaptureItem>, platform::WindowCaptureError> create_item(
      platform::WindowId) override {
    return tl::unexpected(platform::WindowCaptureError{platform::WindowCaptureStep::device, "refused"});
  }
  [[nodiscard]] std::optional<std::int64_t> clock_now_100ns() override { return std::nullopt; }
};

// The chain as the program wires it, over one window-capture back end.
struct RealChain {
  // The lambdas below hold this, so the object has to stay where it was built. The back ends are
  // passed by reference and must outlive it.
  RealChain(platform::WindowFinder& windows, platform::ProcessProbe& processes, platform::WindowCaptureBackend& window,
            platform::ScreenCaptureBackend& screen)
      : tracker(windows, processes),
        wgc(window, registry),
        dxgi(screen, DxgiHooks{{}, [this](std::string_view code) { state.record_capture_error(code); }}),
        chain({tracker, windows, screen, wgc, dxgi, state}) {
    // This link makes the state drop the client rectangle once the tracker loses the window; the
    // test that closes the game depends on it.
    tracker.set_window_lost_listener([this] { state.forget_client_rect(); });
    chain.reset_capture_state();
  }

  // Members are built in this order and destroyed in reverse: the registry comes before wgc, the
  // state before dxgi, whose hook writes to it, and the chain last because it is given all the
  // others.
  GameWindowTracker tracker;
  test::FakeRegistry registry;
  WgcCapture wgc;
  CaptureState state;
  DxgiCapture dxgi;
  CaptureChain chain;
};

// Each test gets its own X server, game process and back ends. Set-up starts them in the order
// they depend on each other, and tear-down ends them in reverse, with the server last.
class X11CaptureChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    const std::string screen = std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24";
    // With -displayfd 1 the server picks a free display number and writes it to its standard
    // output, so tests running at the same time do not clash over a number.
    server_ = std::make_unique<orvek::test::StandIn>(
        "/usr/bin/Xvfb", "Xvfb",
        std::vector<std::string>{"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"}, true);
    // Only a server that never comes up should end this wait: in a full
    // parallel test run on a loaded machine, one has needed over ten seconds.
    const auto number = server_->read_line(60s);
    ASSERT_TRUE(number && !number->empty()) << "Xvfb named no display";
    display_ = ":" + *number;
    // The stand-in connects to $DISPLAY; later tests in this process get theirs back.
    if (const char* outer = std::getenv("DISPLAY")) outer_display_ = outer;
    // This has to come before the game starts, because a child process takes its environment at
    // launch.
    setenv("DISPLAY", display_.c_str(), 1);

    std::vector<std::uint8_t> rgba(std::size_t{kGameWidth} * kGameHeight * 4);
    for (int y = 0; y < kGameHeight; ++y) {
      for (int x = 0; x < kGameWidth; ++x) {
        std::uint8_t* p = rgba.data() + (std::size_t(y) * kGameWidth + x) * 4;
        p[0] = red_at(x, y);
        p[1] = green_at(x, y);
        p[2] = blue_at(x, y);
        p[3] = 255;
      }
    }
    // PNG is lossless, so the colours the game shows can be compared exactly with the formulas.
    const std::string png = (dir_ / "game.png").string();
    ASSERT_NE(stbi_write_png(png.c_str(), kGameWidth, kGameHeight, 4, rgba.data(), kGameWidth * 4), 0);
    game_ = std::make_unique<orvek::test::StandIn>(ORVEK_FAKE_GAME_PATH, "VALORANT-Win64-Shipping.exe",
                                                   std::vector<std::string>{png}, true);
    const auto ready = game_->read_line(60s);
    ASSERT_TRUE(ready && ready->starts_with("ready 0x")) << ready.value_or("(nothing)");
    // Skipping the six characters of "ready " leaves the 0x number, whose prefix strtoull accepts
    // in base 16.
    window_ = std::strtoull(ready->c_str() + 6, nullptr, 16);

    connection_ = xcb_connect(display_.c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(connection_), 0);
    const std::uint32_t position[] = {kGameX, kGameY};
    // xcb only queues this request; the round trip in focus_game sends it and waits until the
    // server has handled it.
    xcb_configure_window(connection_, static_cast<xcb_window_t>(window_), XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y,
                         position);
    focus_game(true);

    auto finder = platform::linux_os::X11WindowFinder::open(display_.c_str());
    ASSERT_TRUE(finder) << describe(finder.error());
    windows_ = std::move(*finder);
    screens_ = std::make_unique<platform::x11::X11ScreenCapture>(display_);
    window_capture_ = std::make_unique<platform::x11::X11WindowCapture>(display_);
    // This comes last because it takes its pictures through screens_.
    wait_until_shown();
  }

  void TearDown() override {
    // Every connection goes before the server does: Xlib ends the process
    // when a connection's server vanishes under it.
    if (connection_ != nullptr) xcb_disconnect(connection_);
    windows_.reset();
    window_capture_.reset();
    screens_.reset();
    // The null checks matter because gtest runs TearDown even when SetUp stopped early.
    if (game_) game_->stop(SIGTERM);
    if (server_) server_->stop(SIGTERM);
    if (outer_display_) {
      setenv("DISPLAY", outer_display_->c_str(), 1);
    } else {
      unsetenv("DISPLAY");
    }
  }

  // Without focus on the game, the focus follows the pointer's root instead of going to another
  // window.
  void focus_game(bool focused) {
    const auto target =
        focused ? static_cast<xcb_window_t>(window_) : static_cast<xcb_window_t>(XCB_INPUT_FOCUS_POINTER_ROOT);
    xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, target, XCB_CURRENT_TIME);
    // Asking for the focus and waiting for the reply makes sure the change has reached the server
    // before the next capture. The caller owns the reply, so it is freed here.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

  // The stand-in repaints after the move; the screen paths need that picture.
  void wait_until_shown() {
    auto monitors = screens_->list_monitors();
    ASSERT_TRUE(monitors && !monitors->empty());
    const bool shown = test_support::wait_until(
        [&] {
          // The grab covers the whole display, so the picture is looked for at the game's offset,
          // with the display's width as the row length.
          auto grabbed = screens_->grab_display(monitors->front());
          return grabbed && picture_mismatches(grabbed->rgba, grabbed->width, kGameX, kGameY) == 0;
        },
        60s, 10ms);
    ASSERT_TRUE(shown) << "the stand-in never showed its picture at its place";
  }

  log::LogCapture logs_;
  orvek::test::TempDir dir_;
  std::unique_ptr<orvek::test::StandIn> server_;
  std::string display_;
  std::optional<std::string> outer_display_;
  std::unique_ptr<orvek::test::StandIn> game_;
  platform::WindowId window_ = 0;
  xcb_connection_t* connection_ = nullptr;
  std::unique_ptr<platform::linux_os::X11WindowFinder> windows_;
  platform::linux_os::ProcProcessProbe processes_;
  std::unique_ptr<platform::x11::X11ScreenCapture> screens_;
  std::unique_ptr<platform::x11::X11WindowCapture> window_capture_;
};

TEST_F(X11CaptureChainTest, WindowCaptureServesTheGameInFrontAndEveryThirdTickBehind) {
  RealChain rig(*windows_, processes_, *window_capture_, *screens_);
  auto front = rig.chain.capture_frame();
  ASSERT_TRUE(front) << front.error().detail;
  EXPECT_EQ(front->frame.width, static_cast<std::uint32_t>(kGameWidth));
  EXPECT_EQ(front->frame.height, static_cast<std::uint32_t>(kGameHeight));
  // A window frame starts at the game's own corner, hence offset 0, 0, while the client rectangle
  // below is in screen coordinates.
  EXPECT_EQ(picture_mismatches(front->frame.rgba, front->frame.width, 0, 0), 0u);
  EXPECT_TRUE(front->is_verified);
  EXPECT_TRUE(rig.state.last_frame_from_wgc());
  EXPECT_EQ(rig.state.client_rect(), (ClientRect{kGameX, kGameY, kGameWidth, kGameHeight}));

  focus_game(false);
  // Behind other windows the chain saves work: ticks 1 and 2 fail with the no-focus code, and tick
  // 3 delivers a full frame by window capture.
  for (int tick = 1; tick <= 3; ++tick) {
    SCOPED_TRACE(tick);
    auto behind = rig.chain.capture_frame();
    if (tick < 3) {
      ASSERT_FALSE(behind);
      EXPECT_EQ(behind.error().code, kCaptureNoFocus);
      EXPECT_TRUE(behind.error().detail.starts_with("[NOFOCUS] odak yok · maç yok — CPU seyreltme"));
    } else {
      ASSERT_TRUE(behind) << behind.error().detail;
      EXPECT_EQ(picture_mismatches(behind->frame.rgba, behind->frame.width, 0, 0), 0u);
      EXPECT_TRUE(rig.state.last_frame_from_wgc());
    }
  }
  focus_game(true);
  // The return of focus is noticed during a capture, so one has to run before the count is read.
  ASSERT_TRUE(rig.chain.capture_frame());
  EXPECT_EQ(rig.state.take_focus_returns(), 1);
}

TEST_F(X11CaptureChainTest, ScreenPathsCutTheGameOutOfItsDisplay) {
  for (const bool duplication : {true, false}) {
    SCOPED_TRACE(duplication ? "desktop duplication" : "screen grab");
    // Declared before the rig, which keeps a reference to it.
    RefusedWindowCapture refused;
    RealChain rig(*windows_, processes_, refused, *screens_);
    // Only an armed and initialised duplication is used; in the second round neither step is
    // taken, and the frame comes from the screen grab, as last_frame_from_gdi confirms.
    if (duplication) {
      rig.dxgi.arm();
      ASSERT_TRUE(rig.dxgi.init_dxgi_duplication(rig.dxgi.monitor_of(window_)));
    }
    auto shot = rig.chain.capture_frame();
    ASSERT_TRUE(shot) << shot.error().detail;
    EXPECT_EQ(shot->frame.width, static_cast<std::uint32_t>(kGameWidth));
    EXPECT_EQ(shot->frame.height, static_cast<std::uint32_t>(kGameHeight));
    // The display is 640 × 480, so a match at offset 0, 0 in a 400 × 240 frame proves that the cut
    // began at the game's corner.
    EXPECT_EQ(picture_mismatches(shot->frame.rgba, shot->frame.width, 0, 0), 0u);
    EXPECT_FALSE(rig.state.last_frame_from_wgc());
    EXPECT_EQ(rig.state.last_frame_from_gdi(), !duplication);
    rig.dxgi.release_dxgi_capture();
  }
}

TEST_F(X11CaptureChainTest, AfterTheGameClosesTheWholeScreenIsServedUnverified) {
  RealChain rig(*windows_, processes_, *window_capture_, *screens_);
  rig.dxgi.arm();
  ASSERT_TRUE(rig.dxgi.init_dxgi_duplication(std::nullopt));
  // One good capture first makes the rectangle known; otherwise finding it unknown at the end
  // would prove nothing.
  ASSERT_TRUE(rig.chain.capture_frame());
  ASSERT_TRUE(rig.state.client_rect().is_known());

  game_->stop(SIGTERM);
  // Declared outside the wait so that the last result, whether frame or error, is still there for
  // the assertions.
  std::optional<Result<CapturedFrame>> shot;
  test_support::wait_until(
      [&] {
        shot = rig.chain.capture_frame();
        // Failed captures and frames that still count as verified are both retried, since the
        // chain need not notice the closed window on its first call.
        return *shot && !(*shot)->is_verified;
      },
      60s, 10ms);
  ASSERT_TRUE(*shot) << (*shot).error().detail;
  EXPECT_FALSE((*shot)->is_verified);
  EXPECT_EQ((*shot)->frame.width, static_cast<std::uint32_t>(kScreenWidth));
  EXPECT_EQ((*shot)->frame.height, static_cast<std::uint32_t>(kScreenHeight));
  // The tracker's listener, set when the chain was wired, has cleared the rectangle; a stale one
  // would cut the game's old place out of the screen.
  EXPECT_FALSE(rig.state.client_rect().is_known());
  EXPECT_TRUE(logs_.contains("[CAPTURE] Valorant HWND not found"));
}

}  // namespace
}  // namespace orvek::capture
