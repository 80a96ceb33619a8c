// The capture chain's focus gate: what happens while the game is minimised,
// in the background or unknown, and when it comes back to the foreground.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "capture/capture_chain_rig.h"

namespace orvek::capture {
namespace {

using test::ChainRig;
using test::expect_miss;
using test::kGameWindow;
using test::kOtherWindow;
using test::kWgcShade;

// The complete miss text for a background tick that the chain skips. `n` is the number of
// unfocused ticks in a row, counted from 1. As every third tick is processed, the text is expected
// for 1, 2, 4 and 5 but not for 3 or 6. `expect_miss` compares the whole string, so any change of
// wording in the chain has to be repeated here.
std::string thinned(std::uint32_t n) {
  return fmt::format("[NOFOCUS] odak yok · maç yok — CPU seyreltme, 3 tikte bir işlenir (üst üste {}. tik)", n);
}
// The miss text when only the screen paths are left. Unlike the thinned text it is expected on
// each background tick, the third included.
std::string screen_only(std::uint32_t n) {
  return fmt::format("[NOFOCUS] odak yok · yol=DXGI/GDI (ekran-tabanlı, kirlenme riski) — atlandı (üst üste {}. tik)",
                     n);
}

// GoogleTest builds a new fixture for each test, so counters and logs start empty. Tests that loop
// over a table build a rig per case instead, because the fixture's rig would carry the streak of
// one case into the next.
class CaptureFocusTest : public ::testing::Test {
 protected:
  ChainRig rig;
};

TEST_F(CaptureFocusTest, MinimisedGameTouchesNoBackEndAndCountsItsTicks) {
  rig.arm_dxgi();
  rig.show_game();
  rig.window_backend.script.queue_frame(kWgcShade);
  ASSERT_TRUE(rig.tick());
  EXPECT_TRUE(rig.state.last_frame_from_wgc());

  // This sets only the minimised flag. The rig still reports the game as the foreground window, so
  // the misses below come from the minimised state and not from another window being in front.
  rig.windows.set_minimised(kGameWindow, true);
  // Baselines taken after the one good tick. Duplication is armed too, so unchanged counts mean
  // that the back ends were left alone, not that they were unavailable.
  const auto reads = rig.window_backend.script.frames->reads.size();
  const int acquires = rig.screens.acquires_done;
  for (std::uint32_t n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    expect_miss(rig.tick(), kCaptureNoFocus,
                fmt::format("[NOFOCUS] oyun simge durumunda (küçültülmüş, IsIconic) — ekran-tabanlı DXGI/GDI yoluna "
                            "düşülmedi (üst üste {}. tik)",
                            n));
    EXPECT_EQ(rig.state.unfocused_ticks(), n);
    EXPECT_FALSE(rig.state.last_frame_from_wgc()) << "cleared at the start of every call";
  }
  EXPECT_EQ(rig.sessions_started(), 1);
  EXPECT_EQ(rig.window_backend.script.frames->reads.size(), reads);
  EXPECT_EQ(rig.screens.acquires_done, acquires);
  EXPECT_TRUE(rig.screens.grabbed.empty());

  // Restored: one return line, one focus return for the watch loop to take.
  rig.windows.set_minimised(kGameWindow, false);
  // The restored tick goes through window capture again, so it needs a frame of its own; the first
  // one was used up before the game was minimised.
  rig.window_backend.script.queue_frame(kWgcShade);
  ASSERT_TRUE(rig.tick());
  EXPECT_EQ(rig.logs.count("[FOCUS] Valorant tekrar önde — odaksız 3 tik geçti"), 1u);
  EXPECT_EQ(rig.state.unfocused_ticks(), 0u);
  // Taking the count also clears it, so the second call gives 0 and one return cannot be handled
  // twice.
  EXPECT_EQ(rig.state.take_focus_returns(), 1);
  EXPECT_EQ(rig.state.take_focus_returns(), 0);
}

TEST_F(CaptureFocusTest, FocusReturnCountsOnlyAfterUnfocusedTicks) {
  // Without window capture the ticks in front are served from the screen, so no frames have to be
  // queued here.
  rig.window_backend.script.unsupported = "no Composite";
  rig.arm_dxgi();
  rig.show_game();
  // First tick of a watch, already in front: nothing came back.
  ASSERT_TRUE(rig.tick());
  EXPECT_FALSE(rig.logs.contains("[FOCUS]"));
  EXPECT_EQ(rig.state.take_focus_returns(), 0);

  rig.windows.focus(kOtherWindow);
  // The results are ignored; what matters is that each of the seven calls adds one to the streak.
  for (int i = 0; i < 7; ++i) (void)rig.tick();
  EXPECT_EQ(rig.state.unfocused_ticks(), 7u);
  rig.windows.focus(kGameWindow);
  ASSERT_TRUE(rig.tick());
  ASSERT_TRUE(rig.tick());
  EXPECT_EQ(rig.logs.count("[FOCUS] Valorant tekrar önde — odaksız 7 tik geçti"), 1u);
  // Counting the bare prefix as well shows that the second tick in front logged no return line of
  // any wording.
  EXPECT_EQ(rig.logs.count("[FOCUS]"), 1u);
  EXPECT_EQ(rig.state.take_focus_returns(), 1);
}

TEST_F(CaptureFocusTest, BackgroundTicksCaptureEveryThirdTickUnlessAMatchIsConfirmed) {
  struct Case {
    const char* name;
    bool match_confirmed;
    // Entry i describes tick i + 1. A processed tick does not restart the streak: after the
    // capture on tick 3, ticks 4 and 5 miss with the numbers 4 and 5 in their text, and tick 6
    // captures again.
    std::vector<bool> captures;  // per tick
  };
  const Case cases[] = {
      {"no match", false, {false, false, true, false, false, true}},
      {"match confirmed", true, {true, true, true, true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChainRig local;
    local.arm_dxgi();
    local.show_game();
    // The focus moves away before the first tick, so the streak is already 1 on that tick.
    local.windows.focus(kOtherWindow);
    local.match_confirmed = c.match_confirmed;
    for (std::size_t i = 0; i < c.captures.size(); ++i) {
      SCOPED_TRACE(i + 1);
      if (c.captures[i]) local.window_backend.script.queue_frame(kWgcShade);
      auto result = local.tick();
      if (c.captures[i]) {
        ASSERT_TRUE(result) << result.error().detail;
        EXPECT_EQ(result->frame.rgba[0], kWgcShade);
        EXPECT_TRUE(result->is_verified);
      } else {
        expect_miss(result, kCaptureNoFocus, thinned(static_cast<std::uint32_t>(i + 1)));
      }
    }
    // One session serves all six ticks; the skipped ones neither end it nor start another.
    EXPECT_EQ(local.sessions_started(), 1);
    EXPECT_EQ(local.screens.acquires_done, 0) << "the screen is never read for a game in the background";
    EXPECT_TRUE(local.screens.grabbed.empty());
  }
}

TEST_F(CaptureFocusTest, BackgroundWithoutUsableWindowCaptureNeverReadsTheScreen) {
  struct Case {
    const char* name;
    // Lambdas without captures convert to this plain function pointer. It runs before the first
    // tick, so the limitation holds from the start.
    void (*arrange)(test::WindowScript&);
  };
  const Case cases[] = {
      {"window capture unsupported", [](test::WindowScript& s) { s.unsupported = "no Composite"; }},
      {"capture border cannot be suppressed", [](test::WindowScript& s) { s.border_api = false; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChainRig local;
    c.arrange(local.window_backend.script);
    local.arm_dxgi();
    local.show_game();
    // A confirmed match turns thinning off, so the misses below are due to the lack of a usable
    // window capture alone.
    local.match_confirmed = true;
    ASSERT_TRUE(local.tick()) << "in front, the screen paths serve";
    // The tick in front may have used the screen, so the background ticks are measured against
    // these values rather than against zero.
    const int acquires = local.screens.acquires_done;
    const int sessions = local.sessions_started();

    local.windows.focus(kOtherWindow);
    for (std::uint32_t n = 1; n <= 3; ++n) expect_miss(local.tick(), kCaptureNoFocus, screen_only(n));
    EXPECT_EQ(local.screens.acquires_done, acquires);
    EXPECT_TRUE(local.screens.grabbed.empty());
    EXPECT_EQ(local.sessions_started(), sessions);
  }
}

TEST_F(CaptureFocusTest, BackgroundTickWhoseWindowCaptureGaveNothingStopsThere) {
  rig.arm_dxgi();
  rig.show_game();
  rig.windows.focus(kOtherWindow);
  rig.match_confirmed = true;
  // A new session with no first frame, then a second empty answer: the
  // session is dropped, and in the background the screen is not the fallback.
  expect_miss(rig.tick(), kCaptureNoNewFrame, "[WGC] No new frame");
  expect_miss(rig.tick(), kCaptureNoFocus,
              "[NOFOCUS] odak yok · WGC kare vermedi — ekran-tabanlı DXGI/GDI yoluna düşülmedi");
  // Duplication was armed and ready, so zero acquires shows that it was passed over on purpose.
  EXPECT_EQ(rig.screens.acquires_done, 0);
  EXPECT_EQ(rig.window_backend.script.sessions_alive, 0);
  // Both misses count as unfocused ticks, although the first carries the no-new-frame code and not
  // the focus code.
  EXPECT_EQ(rig.state.unfocused_ticks(), 2u);
}

TEST_F(CaptureFocusTest, WithoutAGameWindowTheWholeScreenIsServedUnverified) {
  rig.arm_dxgi();
  // A game seen once, then gone: its old client area must not cut the screen.
  rig.show_game();
  rig.window_backend.script.queue_frame(kWgcShade);
  ASSERT_TRUE(rig.tick());
  // The area has to be known at this point, or the later check that it was forgotten would prove
  // nothing.
  ASSERT_TRUE(rig.state.client_rect().is_known());
  // `remove` leaves the window's client area in the fake, so the state forgets it only because the
  // tracker reports the window as lost.
  rig.windows.remove(kGameWindow);
  rig.windows.focus(kOtherWindow);

  // Two ticks, so that the single log line counted below shows the message is not repeated on each
  // one.
  for (int i = 0; i < 2; ++i) {
    auto result = rig.tick();
    ASSERT_TRUE(result) << result.error().detail;
    EXPECT_FALSE(result->is_verified);
    // 640 × 360 is the whole left monitor; a cut with the old client area would give 400 × 240.
    EXPECT_EQ(result->frame.width, 640u);
    EXPECT_EQ(result->frame.height, 360u);
  }
  EXPECT_FALSE(rig.state.client_rect().is_known());
  EXPECT_EQ(
      rig.logs.count("[CAPTURE] Valorant HWND not found — proceeding without rect-crop (foreground gate skipped)"), 1u);
  EXPECT_EQ(rig.sessions_started(), 1) << "no window capture without a window";
  // With no game window the gate counts as open, even though another window has the focus, and no
  // unfocused streak builds up.
  EXPECT_TRUE(rig.state.counters().game_foreground);
  EXPECT_EQ(rig.state.unfocused_ticks(), 0u);

  // With duplication gone too, the screen grab takes the first display.
  rig.dxgi.release_dxgi_capture();
  auto grabbed = rig.tick();
  ASSERT_TRUE(grabbed) << grabbed.error().detail;
  EXPECT_FALSE(grabbed->is_verified);
  EXPECT_EQ(rig.screens.grabbed, (std::vector<platform::MonitorId>{test::kLeftMonitor}));
  EXPECT_TRUE(rig.state.last_frame_from_gdi());
}

}  // namespace
}  // namespace orvek::capture
