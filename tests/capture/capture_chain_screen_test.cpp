// The capture chain's screen paths: following the game to its monitor, the
// screen grab of the game's own display, the cut to the client area, and the
// state a new watch starts from.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "capture/capture_chain_rig.h"

namespace orvek::capture {
namespace {

using platform::MonitorId;
using platform::Rect;
using test::ChainRig;
using test::kGameWindow;
using test::kLeftMonitor;
using test::kRightMonitor;
using test::kWgcShade;

// Absent from the rig's monitor list, which holds 0x1 and 0x2, so it can be named as the game's
// monitor but never duplicated.
constexpr MonitorId kUnpluggedMonitor = 0x9;

// Each row sets up duplication on some monitor, then ticks twice with the game on `game_monitor`.
// The fake's record of duplicated monitors shows whether the chain moved, and in which order.
TEST(CaptureScreenTest, DuplicationFollowsTheGameToItsMonitor) {
  struct Case {
    const char* name;
    MonitorId game_monitor;
    bool arm;
    // Empty asks for no particular monitor: the log then shows `any`, and the left monitor is the
    // one chosen.
    std::optional<MonitorId> initial_target;
    // A refused request is still recorded by the fake. That row therefore lists the left monitor
    // as duplicated while the log says that none was selected.
    bool initial_fails;
    const char* retarget_line;  // "" for none
    std::vector<MonitorId> duplicated;
  };
  const Case cases[] = {
      {"duplicating another monitor",
       kRightMonitor,
       true,
       std::nullopt,
       false,
       "[ORVEK-DXGI] retarget: istenen=any seçili=0x1 → oyun monitörü 0x2",
       {kLeftMonitor, kRightMonitor}},
      {"already on the game's monitor", kRightMonitor, true, kRightMonitor, false, "", {kRightMonitor}},
      {"the game's monitor is not an output", kUnpluggedMonitor, true, kUnpluggedMonitor, false, "", {kLeftMonitor}},
      {"no duplication after a failed request elsewhere",
       kRightMonitor,
       true,
       kLeftMonitor,
       true,
       "[ORVEK-DXGI] retarget: istenen=0x1 seçili=none → oyun monitörü 0x2",
       {kLeftMonitor, kRightMonitor}},
      {"not armed", kRightMonitor, false, std::nullopt, false, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChainRig rig;
    // Rules window capture out, so the tick has to go through duplication, where the move to
    // another monitor happens.
    rig.window_backend.script.unsupported = "no Composite";
    // The window's monitor is set apart from its area, which lets a row name a monitor that does
    // not exist while the area stays the same.
    rig.show_game(Rect{700, 50, 400, 240}, c.game_monitor);
    if (c.arm) {
      rig.dxgi.arm();
      if (c.initial_fails) rig.screens.duplicate_error = platform::DuplicationError{};
      (void)rig.dxgi.init_dxgi_duplication(c.initial_target);
      // Only the first request may fail; with the error left in place the move to the right
      // monitor would be refused too.
      rig.screens.duplicate_error.reset();
    }

    auto result = rig.tick();
    ASSERT_TRUE(result) << result.error().detail;
    (void)rig.tick();
    const bool retargets = *c.retarget_line != '\0';
    if (retargets) {
      EXPECT_TRUE(rig.logs.contains(c.retarget_line));
    }
    // Covers both ticks, so a second move while the game stays put would raise the count to 2.
    EXPECT_EQ(rig.logs.count("retarget:"), retargets ? 1u : 0u) << "at most once while nothing moves";
    EXPECT_EQ(rig.telemetry.count("capture_dxgi_retarget"), retargets ? 1u : 0u);
    EXPECT_EQ(rig.screens.duplicated, c.duplicated);
    // The area starts at x = 700, which is 700 − 640 = 60 within the right monitor. It spans x 60
    // to 460 and y 50 to 290, fits in 640 × 360 and keeps its full size.
    if (retargets) {
      // Cut at the client area's place on the right monitor, whose origin is (640, 0).
      EXPECT_EQ(result->frame.width, 400u);
      EXPECT_EQ(result->frame.height, 240u);
      EXPECT_FALSE(rig.state.last_frame_from_gdi());
    }
  }
}

TEST(CaptureScreenTest, ScreenGrabTakesTheDisplayThatShowsTheGame) {
  struct Case {
    const char* name;
    Rect area;
    MonitorId window_monitor;
    bool client_known;
    MonitorId grabbed;
    // The expected size is the part of the client area on the chosen display. An area from x = 600
    // to 1000 has 40 columns on the left display and 360 on the right, so the right one is grabbed
    // and the frame is 360 wide, even though the window system names the left monitor.
    std::uint32_t width, height;
  };
  const Case cases[] = {
      {"game on the right display", {700, 50, 400, 240}, kRightMonitor, true, kRightMonitor, 400, 240},
      {"game on the primary display", {40, 30, 400, 240}, kLeftMonitor, true, kLeftMonitor, 400, 240},
      {"game across both, mostly right", {600, 0, 400, 240}, kLeftMonitor, true, kRightMonitor, 360, 240},
      {"client area unknown: the window's display, uncut",
       {700, 50, 400, 240},
       kRightMonitor,
       false,
       kRightMonitor,
       640,
       360},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChainRig rig;
    rig.window_backend.script.unsupported = "no Composite";
    rig.show_game(c.area, c.window_monitor);
    // Has to follow `show_game`, which sets the client area itself.
    if (!c.client_known) rig.windows.set_client(kGameWindow, std::nullopt);

    auto result = rig.tick();
    ASSERT_TRUE(result) << result.error().detail;
    // Duplication is never armed in this test, so it reports that it is not initialised and the
    // grab takes over.
    EXPECT_TRUE(rig.logs.contains("[ORVEK] DXGI capture failed ([DXGI] Not initialized), falling back"));
    EXPECT_EQ(rig.screens.grabbed, (std::vector<MonitorId>{c.grabbed}));
    EXPECT_EQ(result->frame.width, c.width);
    EXPECT_EQ(result->frame.height, c.height);
    // Each fake back end paints its own shade, so the first byte tells which one made the frame.
    EXPECT_EQ(result->frame.rgba[0], test::kGrabShade);
    EXPECT_TRUE(result->is_verified);
    EXPECT_TRUE(rig.state.last_frame_from_gdi());
  }
}

TEST(CaptureScreenTest, ScreenGrabFailuresAreReturnedAsTheirTexts) {
  struct Case {
    const char* name;
    // The generic lambdas in the table convert to this pointer type, which fixes their `auto&`
    // parameter as the fake screen back end.
    void (*arrange)(test::FakeScreenBackend&);
    const char* code;
    const char* text;
  };
  const Case cases[] = {
      {"no display list", [](auto& s) { s.list_error = "no RandR"; }, "capture_gdi_no_screens",
       "Failed to get screens: no RandR"},
      {"no display", [](auto& s) { s.monitors.clear(); }, "capture_gdi_no_screens", "No screen found"},
      {"grab refused", [](auto& s) { s.grab_error = "BadMatch"; }, "capture_gdi_failed",
       "Failed to capture screen: BadMatch"},
      {"short image", [](auto& s) { s.grab_short = true; }, "capture_gdi_failed",
       "Failed to create image from capture"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChainRig rig;
    rig.window_backend.script.unsupported = "no Composite";
    rig.show_game();
    // Runs after the rig's constructor has filled the monitor list; clearing it any earlier would
    // have no effect.
    c.arrange(rig.screens);
    // Window capture and duplication are both out of play, so the grab is the last path and its
    // error becomes the result of the tick.
    test::expect_miss(rig.tick(), c.code, c.text);
    EXPECT_FALSE(rig.state.last_frame_from_gdi());
  }
}

TEST(CaptureScreenTest, WindowCaptureOfAWindowedGameLosesTitleBarAndBorders) {
  ChainRig rig;
  rig.window_backend.script.item_size = platform::PixelSize{1616, 939};
  // Set by hand because `show_game` makes the outer bounds equal to the client area. Here the
  // client area starts at (108 − 100, 139 − 100) = (8, 39) inside the window, leaving borders of 8
  // pixels at the right and the bottom.
  rig.windows.set_window(
      platform::TopLevelWindow{kGameWindow, test::kGamePid, Rect{100, 100, 1616, 939}, true, false, "VALORANT"});
  rig.windows.set_client(kGameWindow, Rect{108, 139, 1600, 892});
  rig.windows.focus(kGameWindow);
  // Both frames have to be cut, while the geometry line may be logged only once.
  for (int i = 0; i < 2; ++i) {
    rig.window_backend.script.queue_frame(kWgcShade);
    auto result = rig.tick();
    ASSERT_TRUE(result) << result.error().detail;
    EXPECT_EQ(result->frame.width, 1600u);
    EXPECT_EQ(result->frame.height, 892u);
  }
  EXPECT_EQ(rig.logs.count("[GEOM] pencereli mod: WGC karesi 1616x939, client 1600x892 ofset (8,39) — başlık/kenarlık "
                           "kırpıldı"),
            1u);
}

TEST(CaptureScreenTest, NewWatchStartsFromCleanStreaksButKeepsFocusAndClientArea) {
  ChainRig rig;
  rig.arm_dxgi();
  rig.show_game();
  // Creating the capture item fails, which counts one start failure and sets a retry time. The
  // same tick then falls back to duplication, whose queued black frame starts the black streak and
  // is still returned as a result.
  rig.window_backend.script.item_error =
      platform::WindowCaptureError{platform::WindowCaptureStep::item, "refused 0x80070005"};
  rig.queue_black_duplication();
  ASSERT_TRUE(rig.tick());
  rig.windows.focus(test::kOtherWindow);
  (void)rig.tick();
  (void)rig.tick();
  // The assertions that follow make sure each streak is non-zero first; otherwise the comparison
  // after the reset could pass without anything having been cleared.
  const CaptureCounters before = rig.state.counters();
  ASSERT_EQ(before.wgc_init_failures, 1u);
  ASSERT_NE(before.wgc_retry_at_ms, 0);
  ASSERT_EQ(before.black_streak, 1u);
  ASSERT_EQ(before.wgc_fallback_streak, 1u);
  ASSERT_EQ(before.unfocused_ticks, 2u);
  ASSERT_EQ(rig.telemetry.count("capture_init_failed:cfw:80070005"), 1u);

  rig.chain.reset_capture_state();
  // Starting from a copy means that equality also checks the fields not listed here: they must
  // come through the reset unchanged. A counter that the reset newly clears has to be added to
  // this list.
  CaptureCounters expected = before;
  expected.wgc_init_failures = 0;
  expected.wgc_retry_at_ms = 0;
  expected.wgc_failed_hwnd = 0;
  expected.black_streak = 0;
  expected.wgc_fallback_streak = 0;
  EXPECT_EQ(rig.state.counters(), expected) << "focus and the last frame's source are not the watch's";
  EXPECT_TRUE(rig.state.client_rect().is_known());

  // No back-off left: the next tick starts a session at once.
  rig.window_backend.script.item_error.reset();
  rig.window_backend.script.queue_frame(kWgcShade);
  rig.windows.focus(kGameWindow);
  auto result = rig.tick();
  ASSERT_TRUE(result) << result.error().detail;
  EXPECT_EQ(result->frame.rgba[0], kWgcShade);
  // The two unfocused ticks happened before the reset, so this return shows that the streak
  // survived it.
  EXPECT_EQ(rig.state.take_focus_returns(), 1);
  rig.state.record_capture_error("capture_init_failed:cfw:80070005");
  EXPECT_EQ(rig.telemetry.count("capture_init_failed:cfw:80070005"), 2u) << "reported again in the new watch";

  // The first reset had no session to stop, as creation had failed. This second one runs with a
  // live session whose border is suppressed.
  ASSERT_EQ(rig.wgc.border_state(), BorderState::suppressed);
  rig.chain.reset_capture_state();
  EXPECT_EQ(rig.window_backend.script.sessions_alive, 0) << "the session stops";
  EXPECT_EQ(rig.wgc.border_state(), BorderState::unknown);
  EXPECT_TRUE(rig.dxgi.dxgi_current_monitor().has_value()) << "duplication is left alone";
}

}  // namespace
}  // namespace orvek::capture
