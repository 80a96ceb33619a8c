// The capture chain's window-capture step: the first-frame wait of a new
// session, the empty-answer toggle, the back-off after failed starts, black
// frames falling through, and the last resort when the border stays.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>

#include "capture/capture_chain_rig.h"

namespace orvek::capture {
namespace {

using namespace std::chrono_literals;
using test::ChainRig;
using test::expect_miss;
using test::kDuplicationShade;
using test::kGameWindow;
using test::kGrabShade;
using test::kWgcShade;

// SetUp gives the shared rig an armed DXGI fallback and a visible game window. The table-driven
// tests build a local ChainRig per case instead, so sessions, logs, clock totals and streaks don't
// carry over from one case to the next.
class CaptureWgcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rig.arm_dxgi();
    rig.show_game();
  }
  ChainRig rig;
};

TEST_F(CaptureWgcTest, NewSessionWaitsBoundedlyForItsFirstFrame) {
  struct Case {
    const char* name;
    int empty_polls;      // empty answers before the outcome
    const char* outcome;  // "frame", "error" or "none"
    const char* line;     // expected first-frame line, "" for none
    std::int64_t slept_ms;
  };
  // The expected times follow from a 15 ms pause between polls, not after the last one. A frame at
  // the third poll has two pauses before it, 2 x 15 = 30 ms, and 20 fruitless polls have 19
  // pauses, 19 x 15 = 285 ms.
  const Case cases[] = {
      {"frame at once", 0, "frame", "[ORVEK-WGC] ilk kare 1. yoklamada geldi (~0 ms)", 0},
      {"frame at the third poll", 2, "frame", "[ORVEK-WGC] ilk kare 3. yoklamada geldi (~30 ms)", 30},
      {"no frame in 20 polls", 25, "none",
       "[ORVEK-WGC] ilk kare 20 yoklamada (~285 ms) gelmedi — normal kaçırma serisine devredildi", 285},
      {"session dies while waiting", 1, "error", "", 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChainRig local;
    local.arm_dxgi();
    local.show_game();
    // The empty answers must be queued before the outcome, because the script serves its drains
    // oldest first. With 25 of them the bound of 20 polls is reached while the queue still holds
    // answers.
    for (int i = 0; i < c.empty_polls; ++i) local.queue_empty_drain();
    const std::string outcome = c.outcome;
    if (outcome == "frame") local.window_backend.script.queue_frame(kWgcShade);
    if (outcome == "error") local.window_backend.script.queue_error("window gone");

    auto result = local.tick();
    EXPECT_EQ(local.clock->total_slept_ms(), c.slept_ms);
    if (*c.line != '\0') {
      EXPECT_TRUE(local.logs.contains(c.line));
    } else {
      // Searching for the bare prefix rules out both the success line and the gave-up line when
      // the session dies during the wait.
      EXPECT_FALSE(local.logs.contains("ilk kare"));
    }
    if (outcome == "frame") {
      ASSERT_TRUE(result);
      EXPECT_EQ(result->frame.rgba[0], kWgcShade);
      EXPECT_TRUE(local.state.last_frame_from_wgc());
    } else if (outcome == "none") {
      // Running out of polls counts as an ordinary miss: the tick ends there, and duplication
      // isn't asked for a frame.
      expect_miss(result, kCaptureNoNewFrame, "[WGC] No new frame");
      EXPECT_EQ(local.screens.acquires_done, 0);
    } else {
      // A dead session falls through to duplication in the same tick.
      ASSERT_TRUE(result);
      EXPECT_EQ(result->frame.rgba[0], kDuplicationShade);
      EXPECT_TRUE(local.logs.contains(
          "[WGC] capture failed ([WGC] TryGetNextFrame failed: window gone (session dead)) — re-init + DXGI fallback"));
      EXPECT_EQ(local.window_backend.script.sessions_alive, 0);
    }
  }
}

TEST_F(CaptureWgcTest, SecondEmptyAnswerInARowDropsTheSessionAndFallsThrough) {
  // The first tick starts the session and takes this frame. Later ticks with nothing queued get an
  // empty answer from the same session.
  rig.window_backend.script.queue_frame(kWgcShade);
  ASSERT_TRUE(rig.tick());

  // A frame between two empty answers breaks the run.
  expect_miss(rig.tick(), kCaptureNoNewFrame, "[WGC] No new frame");
  rig.window_backend.script.queue_frame(kWgcShade);
  ASSERT_TRUE(rig.tick());
  // This is the second empty answer overall but only the first since the last frame, so it's still
  // a plain miss. The tick after it makes two in a row and drops the session.
  expect_miss(rig.tick(), kCaptureNoNewFrame, "[WGC] No new frame");
  EXPECT_EQ(rig.screens.acquires_done, 0) << "an empty answer is no reason to read the screen";

  auto fallen = rig.tick();
  ASSERT_TRUE(fallen);
  EXPECT_EQ(fallen->frame.rgba[0], kDuplicationShade);
  EXPECT_FALSE(rig.state.last_frame_from_wgc());
  EXPECT_TRUE(
      rig.logs.contains("[WGC] no frame 2x — session presumed stale (display-mode change?), re-init + DXGI fallback"));
  EXPECT_EQ(rig.window_backend.script.sessions_alive, 0);
  EXPECT_TRUE(rig.state.counters().wgc_dropped);
  // Dropping the session isn't yet a rebuild, so the signal stays down until a new session has
  // started.
  EXPECT_FALSE(rig.state.take_wgc_reinitialised());

  // The next tick starts afresh, without back-off, and signals the rebuild once.
  rig.window_backend.script.queue_frame(kWgcShade);
  auto renewed = rig.tick();
  ASSERT_TRUE(renewed);
  EXPECT_EQ(renewed->frame.rgba[0], kWgcShade);
  EXPECT_EQ(rig.sessions_started(), 2);
  EXPECT_FALSE(rig.state.counters().wgc_dropped);
  EXPECT_TRUE(rig.state.take_wgc_reinitialised());
  // Taking the signal also clears it, which is why the second call in a row must answer false.
  EXPECT_FALSE(rig.state.take_wgc_reinitialised());
}

TEST_F(CaptureWgcTest, FailedStartsBackOffPerWindow) {
  rig.window_backend.script.item_error =
      platform::WindowCaptureError{platform::WindowCaptureStep::item, "refused 0x80070005"};
  // The delay doubles from 2 s and is capped at 30 s: after 16 s the doubled value would be 32 s,
  // so the fifth and later failures wait 30 s.
  const std::int64_t delays_ms[] = {2000, 4000, 8000, 16000, 30000, 30000, 30000};
  int attempts = 0;
  for (const std::int64_t delay : delays_ms) {
    SCOPED_TRACE(attempts + 1);
    auto result = rig.tick();
    ++attempts;
    // Item creation is refused here, so no session object comes to exist. The count still has to
    // rise, because it stands for attempted starts.
    ASSERT_EQ(rig.sessions_started(), attempts);
    ASSERT_TRUE(result) << "a failed start falls through to duplication";
    EXPECT_EQ(result->frame.rgba[0], kDuplicationShade);
    EXPECT_TRUE(
        rig.logs.contains(fmt::format("[WGC] init failed ({}. deneme, sonraki deneme {} s): [WGC] "
                                      "CreateForWindow: refused 0x80070005",
                                      attempts, delay / 1000)));
    EXPECT_EQ(rig.state.counters().wgc_init_failures, static_cast<std::uint32_t>(attempts));

    // One millisecond before the deadline a tick must not retry. The further 1 ms below completes
    // the delay exactly, so the tick that opens the next round is expected to try again at once.
    rig.clock->advance(std::chrono::milliseconds(delay - 1));
    ASSERT_TRUE(rig.tick());
    EXPECT_EQ(rig.sessions_started(), attempts) << "retried before the back-off ended";
    rig.clock->advance(1ms);
  }
  // Seven failures with the same error lead to one report of each code, not seven.
  EXPECT_EQ(rig.telemetry.count("capture_init_failed:cfw:80070005"), 1u);
  EXPECT_EQ(rig.telemetry.count("capture_init_failed_persistent:cfw"), 1u);

  // Another game window is tried at once, counting from one again.
  rig.windows.remove(kGameWindow);
  rig.windows.set_window(
      platform::TopLevelWindow{test::kOtherWindow, test::kGamePid, {40, 30, 400, 240}, true, false, "VALORANT"});
  rig.windows.set_client(test::kOtherWindow, platform::Rect{40, 30, 400, 240});
  rig.windows.focus(test::kOtherWindow);
  ASSERT_TRUE(rig.tick());
  EXPECT_EQ(rig.sessions_started(), attempts + 1);
  EXPECT_EQ(rig.window_backend.script.windows.back(), test::kOtherWindow);
  // The item error is still set, so this start fails too. The counter reads 1 instead of 8, which
  // shows that the failure count belongs to the window.
  EXPECT_EQ(rig.state.counters().wgc_init_failures, 1u);
}

TEST_F(CaptureWgcTest, BlackFramesFallThroughToTheNextBackEnd) {
  struct Case {
    const char* name;
    bool window_capture;
    bool black_duplication;
    std::uint8_t shade;
    bool from_grab;
    // Expected count of black frames after the tick. Window capture and duplication add one each,
    // giving 2 when both are black. A good duplication frame brings it back to 0, while a good
    // screen grab leaves it standing.
    std::uint32_t black_streak;
  };
  const Case cases[] = {
      {"window capture black: duplication serves", true, false, kDuplicationShade, false, 0},
      {"both black: the screen grab serves", true, true, kGrabShade, true, 2},
      {"duplication black without window capture", false, true, kGrabShade, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChainRig local;
    if (!c.window_capture) local.window_backend.script.unsupported = "no Composite";
    local.arm_dxgi();
    local.show_game();
    // Shade 0 makes the window frame black. When window capture is unsupported no session drains
    // the queue, so this frame just stays there.
    local.window_backend.script.queue_frame(0);
    if (c.black_duplication) local.queue_black_duplication(3);

    auto result = local.tick();
    ASSERT_TRUE(result) << result.error().detail;
    EXPECT_EQ(result->frame.rgba[0], c.shade);
    EXPECT_EQ(result->frame.width, 400u) << "cut to the client area";
    EXPECT_FALSE(local.state.last_frame_from_wgc());
    EXPECT_EQ(local.state.last_frame_from_gdi(), c.from_grab);
    EXPECT_EQ(local.state.counters().black_streak, c.black_streak);
    EXPECT_EQ(local.logs.contains("[WGC] black frame — falling back to DXGI"), c.window_capture);
    EXPECT_EQ(local.logs.contains("[ORVEK-DXGI] WARNING: DXGI frame is black, falling back"), c.black_duplication);
    if (c.window_capture) {
      EXPECT_EQ(local.window_backend.script.sessions_alive, 1) << "a black frame keeps the session";
    }
  }
}

TEST_F(CaptureWgcTest, LongBlackStreakIsReportedOncePerWatch) {
  // Without window capture only duplication can add to the streak, so it grows by one per tick and
  // the tick number equals the streak.
  rig.window_backend.script.unsupported = "no Composite";
  for (int tick = 1; tick <= 20; ++tick) {
    SCOPED_TRACE(tick);
    rig.queue_black_duplication();
    ASSERT_TRUE(rig.tick());
    // The report is due at the eighth black tick. Ticks 9 to 20 prolong the same streak and must
    // not send it again.
    EXPECT_EQ(rig.telemetry.count("capture_black_frames"), tick < 8 ? 0u : 1u);
  }
  // The reset clears both the streak and the memory of reported codes. Without the second, the
  // eight black ticks below would stay unreported.
  rig.chain.reset_capture_state();
  EXPECT_EQ(rig.state.counters().black_streak, 0u);
  for (int tick = 1; tick <= 8; ++tick) {
    rig.queue_black_duplication();
    ASSERT_TRUE(rig.tick());
  }
  EXPECT_EQ(rig.telemetry.count("capture_black_frames"), 2u) << "once more in the new watch";
}

TEST_F(CaptureWgcTest, BorderThatStaysTurnsWindowCaptureBackOnAfterEightBlindTicks) {
  // Three sources are closed in turn: duplication is released, the border call is refused and the
  // screen grab fails. Each tick is then blind until a test step reopens one.
  rig.dxgi.release_dxgi_capture();
  rig.window_backend.script.border_api = false;
  rig.screens.grab_error = "BadMatch";
  // Each call runs a whole tick and so moves the chain on. The argument is the streak expected
  // after that tick.
  const auto expect_blind = [&](std::uint32_t streak) {
    expect_miss(rig.tick(), "capture_gdi_failed", "Failed to capture screen: BadMatch");
    EXPECT_EQ(rig.state.counters().blind_streak, streak);
  };

  expect_blind(1);
  EXPECT_TRUE(
      rig.logs.contains("[WGC] init failed: [WGC-BORDER] SetIsBorderRequired yok (Win10/<20348?): no border API"));
  EXPECT_EQ(rig.telemetry.count("capture_wgc_border_noapi"), 1u);
  EXPECT_EQ(rig.telemetry.count("capture_wgc_fallback"), 1u) << "the border keeps window capture off";
  EXPECT_EQ(rig.state.counters().wgc_retry_at_ms, 0) << "a refused border arms no back-off";
  EXPECT_EQ(rig.wgc.border_state(), BorderState::denied);

  expect_blind(2);
  rig.screens.grab_error.reset();
  ASSERT_TRUE(rig.tick());
  EXPECT_EQ(rig.state.counters().blind_streak, 0u) << "a usable grab ends the streak";
  rig.screens.grab_error = "BadMatch";
  for (std::uint32_t n = 1; n <= 7; ++n) expect_blind(n);
  // The one start is that of the first tick, whose session was given up when the border call
  // failed. The later blind ticks must not try again.
  EXPECT_EQ(rig.sessions_started(), 1) << "no session while the border is refused";
  EXPECT_FALSE(rig.wgc.border_last_resort());

  // The eighth blind tick in a row reaches the limit, so the streak reads 0 instead of 8. This
  // tick still fails: it only permits the border, and the next tick starts the session.
  expect_blind(0);
  EXPECT_TRUE(rig.logs.contains(
      "[WGC-BORDER] DXGI+GDI 8 tiktir kör — SON ÇARE: sarı çerçeveli WGC'ye dönülüyor (özel tam ekran?)"));
  EXPECT_EQ(rig.telemetry.count("capture_black_frames"), 1u);
  EXPECT_TRUE(rig.wgc.border_last_resort());

  // The border call is still refused by the script. The session is accepted now only because the
  // last resort is in force.
  rig.window_backend.script.queue_frame(kWgcShade);
  auto bordered = rig.tick();
  ASSERT_TRUE(bordered) << bordered.error().detail;
  EXPECT_EQ(bordered->frame.rgba[0], kWgcShade);
  EXPECT_EQ(rig.sessions_started(), 2);
  EXPECT_EQ(rig.telemetry.count("capture_wgc_fallback"), 1u);
}

}  // namespace
}  // namespace orvek::capture
