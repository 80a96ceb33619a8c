// The web-view overlay window on a private X server: the shell's window
// "overlay", shown by the show pipeline at the top right of the monitor that
// shows the stand-in game once its page has painted, and hidden again.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

// After gtest and before Xlib: X11 defines None and Status as macros.
#include "capture/game_window.h"
#include "core/log_capture.h"
#include "core/result.h"
#include "display/overlay_window.h"
#include "display/shell_overlay_window.h"
#include "platform/linux/gtk_ui_loop.h"
#include "platform/linux/gtk_web_windows.h"
#include "platform/linux/proc_process_probe.h"
#include "platform/linux/x11_screen_capture.h"
#include "platform/linux/x11_window_finder.h"
#include "shell/shell.h"

#include <X11/Xlib.h>

#include "platform/linux/x11_headers.h"

#include "platform/linux/stand_in.h"
#include "platform/linux/x11_test_display.h"
#include "x11_scenario.h"

namespace orvek::display {
namespace {

using namespace std::chrono_literals;

constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;

// The default map_state of -1 matches none of X's map states, so a window that could not be read
// compares equal to neither a shown nor a hidden one.
struct SeenWindow {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int map_state = -1;

  friend bool operator==(const SeenWindow&, const SeenWindow&) = default;
};

SeenWindow look_at(Display* display, platform::WindowId id) {
  SeenWindow seen;
  XWindowAttributes attributes{};
  const auto window = static_cast<Window>(id);
  // Sends what this connection has queued and waits for the server to work through it before the
  // window is read.
  XSync(display, False);
  if (XGetWindowAttributes(display, window, &attributes) == 0) return seen;
  Window child = 0;
  // The attributes give a position relative to the parent window; translating the window's own
  // origin to the root gives screen coordinates whatever the parent is.
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &seen.x, &seen.y, &child);
  seen.width = attributes.width;
  seen.height = attributes.height;
  seen.map_state = attributes.map_state;
  return seen;
}

// The scenario runs in a child process (see x11_scenario.h).
class ShellOverlayWindowX11Test : public ::testing::Test {
 protected:
  void shown_over_the_game();
  void check_the_window(shell::Shell& shell, Display* display);

  std::unique_ptr<test::PrivateXServer> server_;
  std::unique_ptr<test::StandIn> game_;
  log::LogCapture log_;
};

// Runs on the checker thread while the shell's loop runs on the main one. A failed ASSERT leaves
// only this function, so the caller still closes its display and ends the shell.
void ShellOverlayWindowX11Test::check_the_window(shell::Shell& shell, Display* display) {
  auto finder = platform::linux_os::X11WindowFinder::open(server_->name().c_str());
  ASSERT_TRUE(finder) << describe(finder.error());
  platform::linux_os::ProcProcessProbe processes;
  capture::GameWindowTracker game(**finder, processes);
  platform::x11::X11ScreenCapture screens(server_->name());
  const GameMonitorLookup game_monitor = game_monitor_lookup(game, screens);
  // The game window is 1280x720, but the lookup answers with the bounds of the monitor it is on,
  // here the whole screen.
  EXPECT_EQ(game_monitor(), (platform::Rect{0, 0, kScreenWidth, kScreenHeight}));

  const auto handle = shell.native_handle("overlay");
  ASSERT_TRUE(handle) << describe(handle.error());
  // The pipeline shares these atomics with its caller, so they are declared before it and outlive
  // it. The handle must be nonzero and both flags false, or a show request would be dropped.
  std::atomic<bool> shutting_down{false};
  std::atomic<bool> host_active{false};
  std::atomic<platform::WindowId> window_handle{*handle};
  std::atomic<bool> shown{false};
  ShellOverlayWindow window(shell, game_monitor);
  OverlayWindowPipeline pipeline(window, {shutting_down, host_active, window_handle, shown});

  // This request only starts the wait; the ping sent below by the test then completes it without a
  // second request.
  pipeline.show_overlay_when_painted();
  EXPECT_EQ(look_at(display, *handle).map_state, IsUnmapped) << "not before the page has painted";
  pipeline.overlay_ready();
  // x = 1920 - 480 - 20 = 1420, with y at the monitor's top. Comparing the whole struct also
  // requires the window to be viewable, not just placed.
  const SeenWindow expected{kScreenWidth - 480 - 20, 0, 480, 760, IsViewable};
  // The X server and GTK's loop apply the change in their own time, so the window is polled until
  // it matches.
  EXPECT_TRUE(testing::within(60s, [&] { return look_at(display, *handle) == expected; }))
      << "at " << look_at(display, *handle).x << "," << look_at(display, *handle).y;
  EXPECT_TRUE(shown.load());
  EXPECT_TRUE(log_.contains("[OVERLAY-DIAG] shown: visible=true rect=(")) << "the window reads back as shown";

  OverlayDisplayState state;
  state.want_visible = true;
  pipeline.hide_overlay(state);
  // Hiding unmaps the window and does not destroy it, so its handle can still be read here.
  EXPECT_TRUE(testing::within(60s, [&] { return look_at(display, *handle).map_state == IsUnmapped; }));
  EXPECT_FALSE(shown.load());
}

void ShellOverlayWindowX11Test::shown_over_the_game() {
  server_ = test::PrivateXServer::start(kScreenWidth, kScreenHeight);
  ASSERT_NE(server_, nullptr) << "Xvfb cannot run here";
  // Set before GTK opens, since GTK picks its X server from DISPLAY at that point.
  setenv("DISPLAY", server_->name().c_str(), 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  game_ = std::make_unique<test::StandIn>(ORVEK_FAKE_GAME_PATH, "VALORANT-Win64-Shipping.exe",
                                          std::vector<std::string>{"--size", "1280x720"}, true);
  const auto line = game_->read_line(60s);
  ASSERT_TRUE(line && line->starts_with("ready 0x")) << line.value_or("(nothing)");

  auto loop = platform::linux_os::GtkUiLoop::open();
  ASSERT_TRUE(loop) << describe(loop.error());
  platform::linux_os::GtkWebWindows windows;
  shell::Shell shell(shell::builtin_shell_config(), {}, **loop, &windows);
  ASSERT_TRUE(shell.start());
  // The main thread is busy in run() until the shell exits, so the checks need a thread of their
  // own, with their own X connection. Declared after the shell and the loop, the thread is joined
  // before either is destroyed.
  std::jthread checker([&] {
    Display* display = XOpenDisplay(server_->name().c_str());
    EXPECT_NE(display, nullptr);
    if (display != nullptr) {
      check_the_window(shell, display);
      XCloseDisplay(display);
    }
    // Reached on failure too; without it run() would not return and the scenario would hang.
    shell.exit(0);
  });
  EXPECT_EQ(shell.run().exit_code, 0);
}

TEST_F(ShellOverlayWindowX11Test, ShownAtTheTopRightOfTheGamesMonitorOnceThePageHasPainted) {
  testing::expect_scenario_passes_in_child([this] {
    shown_over_the_game();
    game_.reset();
  });
}

}  // namespace
}  // namespace orvek::display
