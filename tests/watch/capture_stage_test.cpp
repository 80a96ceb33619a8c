#include "watch/capture_stage.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "../app/error_code_counts.h"
#include "../app/neighbour_fakes.h"
#include "core/log_capture.h"
#include "core/test_clock.h"
#include "services/test_env.h"
#include "watch_rig.h"

namespace orvek::watch {
namespace {

using namespace std::chrono_literals;
using app::testing::counted_error_codes;

/// What one tick's capture answers.
enum class Shot { failure, no_focus, no_new_frame, window, window_black, duplication, duplication_black, fallback };

capture::CaptureFrame frame(std::uint8_t level, std::uint32_t width = 8, std::uint32_t height = 6) {
  return {width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, level)};
}

class CaptureStageTest : public testing::WatchRigTest {
 protected:

  CaptureVerdict shoot(Shot shot) { return shoot(stage, shot); }
  CaptureVerdict shoot(CaptureStage& target, Shot shot) {
    switch (shot) {
      case Shot::failure: ports.skips.push_back("WGC: device lost"); break;
      case Shot::no_focus: ports.skips.push_back("[NOFOCUS] skip (unfocused=1)"); break;
      case Shot::no_new_frame: ports.skips.push_back("WGC: No new frame"); break;
      case Shot::window: queue(frame(200), {.from_window_capture = true}); break;
      case Shot::window_black: queue(frame(0), {.from_window_capture = true}); break;
      case Shot::duplication: queue(frame(200), {}); break;
      case Shot::duplication_black: queue(frame(0), {}); break;
      case Shot::fallback: queue(frame(200), {.from_desktop_fallback = true}); break;
    }
    if (shot == Shot::failure || shot == Shot::no_focus || shot == Shot::no_new_frame) {
      ports.side_flags.push_back({});
    }
    return target.run(services::PerfProbeMode::Off, ++tick);
  }

  void queue(capture::CaptureFrame f, CaptureSideFlags flags) {
    ports.frame_queue.push_back(std::move(f));
    ports.side_flags.push_back(flags);
  }

  /// "raise:<code>" for each warning announcement and "clear:<code>" for each clear, in order.
  std::vector<std::string> warning_events() const {
    std::vector<std::string> out;
    for (const auto& e : app.events_named("status-update")) {
      const std::string status = e.payload.value("status", "");
      if (status == "warning") out.push_back("raise:" + e.payload.value("code", ""));
      if (status == "warning_clear") out.push_back("clear:" + e.payload.value("code", ""));
    }
    return out;
  }

  CaptureStage stage{app, display, ports, 1};
  std::uint64_t tick = 0;
};

TEST_F(CaptureStageTest, WarningMatrix) {
  struct Case {
    const char* name;
    std::vector<Shot> shots;
    bool fso_flag;
    std::vector<std::string> warnings;
  };
  using S = Shot;
  const std::vector<Case> cases{
      {"four failures then a frame", {S::failure, S::failure, S::failure, S::failure, S::window}, false, {}},
      {"five failures warn, the next frame clears",
       {S::failure, S::failure, S::failure, S::failure, S::failure, S::window}, false,
       {"raise:capture_failed", "clear:capture_failed"}},
      {"a no-focus skip resets the failure count",
       {S::failure, S::failure, S::failure, S::failure, S::no_focus, S::failure, S::failure}, false, {}},
      {"no new frame never counts as a failure",
       {S::no_new_frame, S::no_new_frame, S::no_new_frame, S::no_new_frame, S::no_new_frame, S::no_new_frame},
       false, {}},
      {"third fallback frame: capture blocked, a window frame clears it",
       {S::fallback, S::fallback, S::fallback, S::window}, false, {"raise:capture_blocked", "clear:capture_blocked"}},
      {"with the compatibility flag: fso_disabled, never cleared", {S::fallback, S::fallback, S::fallback, S::window},
       true, {"raise:fso_disabled"}},
      {"two fallback frames stay silent", {S::fallback, S::fallback, S::duplication}, false, {}},
      {"third black frame warns, content clears",
       {S::duplication_black, S::duplication_black, S::duplication_black, S::duplication}, false,
       {"raise:black_frame", "clear:black_frame"}},
      {"a black window-capture frame is analysed", {S::window_black, S::window_black, S::window_black}, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::reset_watch_world();
    logs.clear();
    ports.fso_disabled = c.fso_flag;
    CaptureStage fresh(app, display, ports, 1);
    const std::vector<std::string> seen_before = warning_events();
    for (const Shot shot : c.shots) (void)shoot(fresh, shot);
    std::vector<std::string> now = warning_events();
    now.erase(now.begin(), now.begin() + static_cast<std::ptrdiff_t>(seen_before.size()));
    EXPECT_EQ(now, c.warnings);
  }
}

TEST_F(CaptureStageTest, EachSkipKindEndsTheTickWithItsWait) {
  struct Case {
    Shot shot;
    std::optional<std::chrono::milliseconds> wait;
    bool frame;
  };
  const std::array<Case, 6> cases{{
      {Shot::no_focus, 500ms, false},
      {Shot::no_new_frame, std::nullopt, false},
      {Shot::failure, std::nullopt, false},
      {Shot::fallback, 3000ms, false},
      {Shot::duplication_black, 3000ms, false},
      {Shot::duplication, std::nullopt, true},
  }};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.shot));
    const CaptureVerdict verdict = shoot(c.shot);
    EXPECT_EQ(verdict.wait, c.wait);
    EXPECT_EQ(verdict.frame.has_value(), c.frame);
  }
  auto& statics = CaptureStageStatics::instance();
  EXPECT_EQ(statics.nofocus_ticks.load(), 1u);
  EXPECT_EQ(statics.skipped_ticks.load(), 4u);
  EXPECT_EQ(statics.last_capture_path.load(), static_cast<std::uint8_t>(CapturePath::duplication));
}

TEST_F(CaptureStageTest, BlackFrameRunLogsOnceAtTheThirdAndReannouncesOnceAMinute) {
  std::vector<int> announced_at_s;
  for (int second = 0; second <= 150; second += 3) {
    const auto before = warning_events().size();
    (void)shoot(Shot::duplication_black);
    if (warning_events().size() > before) announced_at_s.push_back(second);
    clock->advance(3s);
  }
  EXPECT_EQ(announced_at_s, (std::vector<int>{6, 66, 126}));
  EXPECT_EQ(logs.count("[BLACK-FRAME] 3 ardisik siyah kare"), 1u);
  EXPECT_EQ(logs.count("[BLACK-FRAME]"), 1u) << "later black frames warn without a new line";
}

TEST_F(CaptureStageTest, SlowCaptureIsTornDownOnTheSecondSlowTickInARow) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> capture_ms;
    std::size_t teardowns;
  };
  const std::array<Case, 4> cases{{
      {"exactly 2500 ms is not slow", {2500, 2500, 2500}, 0},
      {"one slow capture only logs", {2501}, 0},
      {"two in a row tear the session down", {2501, 2600}, 1},
      {"a fast one in between resets the run", {2501, 100, 2501, 100}, 0},
  }};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::reset_watch_world();
    ports.calls.clear();
    CaptureStage fresh(app, display, ports, 1);
    for (const std::int64_t ms : c.capture_ms) {
      ports.on_capture = [&, ms] { clock->advance(std::chrono::milliseconds(ms)); };
      queue(frame(200), {.from_window_capture = true});
      (void)fresh.run(services::PerfProbeMode::Off, ++tick);
    }
    ports.on_capture = nullptr;
    EXPECT_EQ(ports.count("stop_wgc"), c.teardowns);
    EXPECT_EQ(counted_error_codes().size(), c.teardowns);
  }
}

TEST_F(CaptureStageTest, RigProfileOncePerSessionAndSizeLineOnEveryChange) {
  queue(frame(200, 1920, 1080), {.from_window_capture = true});
  queue(frame(200, 1920, 1080), {.from_window_capture = true});
  queue(frame(200, 1280, 1024), {.from_window_capture = true});
  for (int i = 0; i < 3; ++i) (void)stage.run(services::PerfProbeMode::Off, ++tick);
  EXPECT_EQ(ports.count("rig:1920x1080"), 1u);
  EXPECT_EQ(ports.count("rig:1280x1024"), 0u);
  EXPECT_EQ(logs.count("[ASPECT] kare 1920x1080"), 1u) << "the first frame of a session, once";
  EXPECT_EQ(logs.count("[ASPECT] kare 1280x1024"), 1u);

  CaptureStage next_session(app, display, ports, 2);
  queue(frame(200, 1280, 1024), {.from_window_capture = true});
  (void)next_session.run(services::PerfProbeMode::Off, ++tick);
  EXPECT_EQ(ports.count("rig:1280x1024"), 1u) << "a new session builds it again";
}

TEST_F(CaptureStageTest, BorderNoticeOncePerSession) {
  for (int i = 0; i < 3; ++i) queue(frame(200), {.from_window_capture = true, .border_last_resort = true});
  for (int i = 0; i < 3; ++i) (void)stage.run(services::PerfProbeMode::Off, ++tick);
  EXPECT_EQ(warning_events(), std::vector<std::string>{"raise:wgc_border_notice"});
}

}  // namespace
}  // namespace orvek::watch
