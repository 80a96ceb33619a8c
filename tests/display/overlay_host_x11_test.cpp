// The native overlay host on a private X server: the real bridge serves the
// built page with a seeded card, the host shows it in a GTK window over the
// stand-in game at the top right, the card's pixels reach the screen, and a
// click on the card goes through to the game window beneath.

#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

// After gtest and before Xlib: X11 defines None and Status as macros.
#include "core/result.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "platform/linux/x11_headers.h"

#include "display/bridge_page.h"
#include "display/bridge_server.h"
#include "display/overlay_host.h"
#include "platform/linux/gtk_overlay_surface.h"
#include "platform/linux/gtk_ui_loop.h"
#include "platform/linux/stand_in.h"
#include "platform/linux/x11_test_display.h"
#include "x11_scenario.h"

namespace orvek::display {
namespace {

using namespace std::chrono_literals;

constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;
// Only a stuck host or web view reaches this bound: in a full parallel test
// run on a loaded machine, the card's first paint has come more than 20 s
// after the host started.
constexpr auto kWebViewLimit = 60s;

// GTK's main loop on a thread of its own, as the program runs it.
class UiThread {
 public:
  UiThread() {
    std::promise<platform::linux_os::GtkUiLoop*> opened;
    auto ready = opened.get_future();
    thread_ = std::thread([&opened] {
      auto loop = platform::linux_os::GtkUiLoop::open();
      if (!loop) {
        opened.set_value(nullptr);
        return;
      }
      opened.set_value(loop->get());
      (void)(*loop)->run();
      loop->reset();
      // The private X server goes when the test ends; a GTK connection left
      // open would then end the process from Xlib's error handler.
      if (GdkDisplay* display = gdk_display_get_default()) gdk_display_close(display);
    });
    loop_ = ready.get();
  }
  ~UiThread() {
    if (loop_ != nullptr) loop_->quit(0);
    thread_.join();
  }
  [[nodiscard]] platform::linux_os::GtkUiLoop* loop() const { return loop_; }

 private:
  std::thread thread_;
  platform::linux_os::GtkUiLoop* loop_ = nullptr;
};

struct Pixel {
  int r, g, b;
};

Pixel screen_pixel(Display* display, int x, int y) {
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return {-1, -1, -1};
  const unsigned long value = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return {static_cast<int>((value >> 16) & 0xff), static_cast<int>((value >> 8) & 0xff), static_cast<int>(value & 0xff)};
}

// The win colour of the card's result bar (#10b981), give or take blending.
bool is_win_green(Pixel p) { return std::abs(p.r - 16) < 40 && std::abs(p.g - 185) < 40 && std::abs(p.b - 129) < 40; }

// The scenario runs in a child process (see x11_scenario.h).
class OverlayHostX11Test : public ::testing::Test {
 protected:
  void prepare() {
    server_ = test::PrivateXServer::start(kScreenWidth, kScreenHeight);
    ASSERT_NE(server_, nullptr) << "Xvfb cannot run here";
    setenv("DISPLAY", server_->name().c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    display_ = XOpenDisplay(server_->name().c_str());
    ASSERT_NE(display_, nullptr);

    game_ = std::make_unique<test::StandIn>(
        ORVEK_FAKE_GAME_PATH, "VALORANT-Win64-Shipping.exe",
        std::vector<std::string>{"--size", std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight)}, true);
    const auto line = game_->read_line(60s);
    ASSERT_TRUE(line && line->starts_with("ready 0x")) << line.value_or("(nothing)");
    game_window_ = std::strtoull(line->c_str() + 6, nullptr, 16);
    XSelectInput(display_, static_cast<Window>(game_window_), ButtonPressMask);
    XSync(display_, False);

    BridgeSlots::instance().reset_for_test();
    set_bridge_slot(BridgeSlotKey::feedback,
                    R"({"round":7,"result":"win","score":"7-5","deathAnalysis":"Wide peek","enemyAnalysis":["Op mid"],)"
                    R"("nextRoundSuggestion":"Eco"})");
    BridgeConfig bridge;
    bridge.port = 0;
    bridge.page = bridge_page();
    ASSERT_FALSE(bridge.page.empty());
    bridge_ = std::make_unique<BridgeServer>(std::move(bridge));
    ASSERT_TRUE(bridge_->start_bridge());

    ui_ = std::make_unique<UiThread>();
    ASSERT_NE(ui_->loop(), nullptr);
    state_.reset_for_test();
    sentinel_state_.reset_for_test();
  }

  void card_over_the_game();

  void start_host() {
    platform::UiLoop& loop = *ui_->loop();
    const auto windows = [&loop] { return std::make_unique<platform::linux_os::GtkOverlaySurface>(loop); };
    OverlayHostConfig config;
    config.make_host_surface = windows;
    config.make_sentinel_surface = windows;
    config.note_unavailable = [this](std::string_view reason) { unavailable_ = std::string(reason); };
    config.register_webview = [](std::string_view) {};
    config.switches = {.fail_inject = [] { return false; },
                       .solid_fill = [] { return false; },
                       .no_layered = [] { return false; },
                       .no_force_compose = [] { return false; }};
    config.page_url = "http://127.0.0.1:" + std::to_string(bridge_->port()) + "/?mode=dcomp";
    config.state = &state_;
    config.sentinel_state = &sentinel_state_;
    host_ = std::make_unique<OverlayHost>(std::move(config));
    host_->spawn_overlay_host();
  }

  std::unique_ptr<test::PrivateXServer> server_;
  Display* display_ = nullptr;
  std::unique_ptr<test::StandIn> game_;
  platform::WindowId game_window_ = 0;
  std::unique_ptr<BridgeServer> bridge_;
  std::unique_ptr<UiThread> ui_;
  OverlayDisplayState state_;
  ForceComposeState sentinel_state_;
  std::string unavailable_;
  std::unique_ptr<OverlayHost> host_;
};

void OverlayHostX11Test::card_over_the_game() {
  prepare();
  if (HasFatalFailure()) return;
  state_.set_target_monitor({true, kScreenWidth, 0});
  state_.want_visible = true;
  start_host();
  ASSERT_TRUE(testing::within(kWebViewLimit, [&] { return state_.host_window.load() != 0; })) << unavailable_;

  // The card is 440 px wide at 20 px from the window's right edge, and the
  // window is 480 px wide at 20 px from the screen's: the result bar's
  // top border runs along y = 40 from x = 1440 to 1880.
  const int bar_y = 40;
  const auto bar_green = [&] {
    int green = 0;
    for (int x = 1460; x < 1860; x += 20) green += is_win_green(screen_pixel(display_, x, bar_y)) ? 1 : 0;
    return green >= 15;
  };
  EXPECT_TRUE(testing::within(kWebViewLimit, bar_green)) << "no card border on screen";
  EXPECT_FALSE(is_win_green(screen_pixel(display_, 1300, bar_y)));  // left of the window: the game

  // A click on the card reaches the game window beneath.
  XTestFakeMotionEvent(display_, -1, 1600, 120, CurrentTime);
  XTestFakeButtonEvent(display_, 1, True, CurrentTime);
  XTestFakeButtonEvent(display_, 1, False, CurrentTime);
  XSync(display_, False);
  XEvent event{};
  const bool clicked = testing::within(60s, [&] {
    return XCheckTypedWindowEvent(display_, static_cast<Window>(game_window_), ButtonPress, &event) != False;
  });
  ASSERT_TRUE(clicked) << "the click did not reach the game window";
  EXPECT_EQ(event.xbutton.x_root, 1600);
  EXPECT_EQ(event.xbutton.y_root, 120);

  state_.want_visible = false;
  EXPECT_TRUE(testing::within(kWebViewLimit, [&] { return !bar_green(); })) << "the card stayed on screen";
  EXPECT_TRUE(unavailable_.empty());
}

TEST_F(OverlayHostX11Test, ShowsTheCardAtTheTopRightAndLetsClicksThroughToTheGame) {
  // The X server stays up to the end (Xlib ends a process whose server went
  // away); it gets its parent's death signal when the child exits.
  testing::expect_scenario_passes_in_child([this] {
    card_over_the_game();
    game_.reset();
  });
}

}  // namespace
}  // namespace orvek::display
