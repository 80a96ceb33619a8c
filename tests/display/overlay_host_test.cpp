/*
 * Checks the pure placement sums first, then runs an OverlayHost on fake surfaces and watches it
 * from outside. A test sets fields of the shared display state, calls fire() on the fake window to
 * run one tick, and reads back the placements, the visibility and the log. The host and its
 * sentinel do their work on threads of their own, so results not tied to a tick are polled with
 * wait_until, wait_for or noted. Switches and prepare hooks have to be set before the spawn or the
 * tick that makes the surface they affect.
 */
#include "display/overlay_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <string>
#include <vector>

#include "core/log_capture.h"
#include "display/overlay_placement.h"
#include "fake_overlay_surface.h"
#include "wait_until.h"

namespace orvek::display {
namespace {

using testing::FakeSurface;
using testing::FakeSurfaces;

TEST(OverlayPlacement, SizeAndMarginFollowTheDpi) {
  struct Case {
    int dpi;
    HostSize size;
  };
  // Sizes grow by dpi / 96 and are rounded: at 100 the height is 760 * 100 / 96 = 791.67, so 792,
  // and the margin 20.83 becomes 21. A DPI below 96, 0 included, gives the size for 96.
  const Case cases[] = {
      {96, {480, 760, 20}},  {0, {480, 760, 20}},    {95, {480, 760, 20}},   {100, {500, 792, 21}},
      {120, {600, 950, 25}}, {144, {720, 1140, 30}}, {192, {960, 1520, 40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dpi);
    EXPECT_EQ(host_size(c.dpi), c.size);
  }
}

TEST(OverlayPlacement, FramesSitAtTheTopRightOfTheGameOrPrimaryScreen) {
  struct Case {
    const char* name;
    int dpi;
    MonitorEdges monitor;
    platform::Rect frame;
  };
  // x is the right edge less width and margin, y the top plus the margin. Above the primary screen
  // at 120 DPI that is 1920 - 600 - 25 = 1295 and -1080 + 25 = -1055. With the monitor marked
  // unknown its 4480 is ignored and the primary width counts: 1920 - 480 - 20 = 1420.
  const Case cases[] = {
      {"second monitor", 96, {true, 4480, 0}, {3980, 20, 480, 760}},
      {"monitor above", 120, {true, 1920, -1080}, {1295, -1055, 600, 950}},
      {"no monitor known", 96, {false, 4480, 0}, {1420, 20, 480, 760}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host_frame(c.dpi, c.monitor, 1920), c.frame);
  }
}

TEST(OverlayPlacement, SentinelCoversTheMonitorsTopRightPixel) {
  // The right edge is exclusive, so the last pixel column is one less: 4480 gives 4479, and an
  // edge at 0 gives -1.
  EXPECT_EQ(sentinel_origin({true, 4480, 0}), std::make_pair(4479, 0));
  EXPECT_EQ(sentinel_origin({true, 0, 0}), std::make_pair(-1, 0));
  // Taking one from INT_MIN would overflow, so the edge stays as it is; scaling INT_MAX likewise
  // stops at INT_MAX.
  EXPECT_EQ(sentinel_origin({true, INT_MIN, 5}), std::make_pair(INT_MIN, 5));
  EXPECT_EQ(scale_pixels(INT_MAX, 2.0F), INT_MAX);
}

// The callbacks in the host's config read these at each call. They are plain bools with no lock,
// so a test sets them before it spawns the host.
struct Switches {
  bool fail_inject = false;
  bool no_layered = false;
  bool no_force_compose = false;
};

class OverlayHostTest : public ::testing::Test {
 protected:
  // Tests that loop over cases call this again by hand, so that flags and window ids left by one
  // host do not reach the next.
  void SetUp() override {
    state_.reset_for_test();
    sentinel_state_.reset_for_test();
  }

  // The callbacks capture the fixture and the config points at its two state objects, so these
  // must outlive the host. Making a host only builds it; no window is asked for before
  // spawn_overlay_host.
  void make_host() {
    OverlayHostConfig config;
    config.make_host_surface = windows_.factory();
    config.make_sentinel_surface = sentinels_.factory();
    // The reason is copied into a string, because a string_view kept in the notes could outlive
    // its text.
    config.note_unavailable = [this](std::string_view reason) { note("unavailable:" + std::string(reason)); };
    config.register_webview = [this](std::string_view tag) { note("webview:" + std::string(tag)); };
    config.switches = {.fail_inject = [this] { return switches_.fail_inject; },
                       .solid_fill = [] { return false; },
                       .no_layered = [this] { return switches_.no_layered; },
                       .no_force_compose = [this] { return switches_.no_force_compose; }};
    config.state = &state_;
    config.sentinel_state = &sentinel_state_;
    host_ = std::make_unique<OverlayHost>(std::move(config));
  }

  /// Spawns the host and waits until its window ticks.
  FakeSurface& running_host() {
    make_host();
    // The fake list keeps the surfaces of earlier cases, so the count before the spawn is the
    // index of the window this spawn will make.
    const std::size_t made_before = windows_.count();
    host_->spawn_overlay_host();
    FakeSurface* window = windows_.wait_for(made_before);
    EXPECT_NE(window, nullptr);
    // A tick needs the timer, and starting it is a step of the host's init that can fail. Waiting
    // for it keeps a test from firing before the host is ready.
    EXPECT_TRUE(testing::wait_until([&] { return window->has_timer(); }));
    return *window;
  }

  // The host may call back from its own thread while the test thread reads, so both sides take the
  // mutex.
  void note(std::string what) {
    std::lock_guard lock(mutex_);
    notes_.push_back(std::move(what));
  }
  std::vector<std::string> notes() {
    std::lock_guard lock(mutex_);
    return notes_;
  }
  bool noted(const std::string& what) {
    return testing::wait_until([&] {
      // Each poll searches a fresh copy, so the lock is not held during the search and the host
      // can add its note between polls.
      const auto all = notes();
      return std::find(all.begin(), all.end(), what) != all.end();
    });
  }

  log::LogCapture log_;
  OverlayDisplayState state_;
  ForceComposeState sentinel_state_;
  Switches switches_;
  FakeSurfaces windows_;
  FakeSurfaces sentinels_;
  std::mutex mutex_;
  std::vector<std::string> notes_;
  // Declared last and so destroyed first, while the states, fakes, notes and mutex its callbacks
  // use still exist.
  std::unique_ptr<OverlayHost> host_;
};

TEST_F(OverlayHostTest, MakesAHiddenClickThroughWindowOfTheBridgePage) {
  FakeSurface& window = running_host();
  const platform::OverlayWindowSpec spec = window.spec();
  EXPECT_EQ(spec.url, "http://127.0.0.1:17893/?mode=dcomp");
  EXPECT_EQ(spec.width, 480);
  EXPECT_EQ(spec.height, 760);
  EXPECT_TRUE(spec.click_through);
  EXPECT_FALSE(window.is_visible());
  EXPECT_EQ(window.period(), std::chrono::milliseconds(100));
  EXPECT_EQ(state_.host_window.load(), window.id());
  // No monitor was set, so the frame falls back to the primary screen: 1920 - 480 - 20 = 1420.
  EXPECT_EQ(window.placements(), (std::vector<platform::Rect>{{1420, 20, 480, 760}}));
  EXPECT_TRUE(noted("webview:kart"));
  EXPECT_TRUE(log_.contains("[DCOMP] host window created hwnd=0x100 (layered=true)"));
  EXPECT_TRUE(log_.contains("[DCOMP] navigated to bridge http://127.0.0.1:17893/?mode=dcomp — overlay.html bridge-mode"));

  host_->spawn_overlay_host();  // a second spawn starts nothing
  host_->close_native_overlay_windows();
  EXPECT_TRUE(testing::wait_until([&] { return state_.host_window.load() == 0; }));
  // The window count and the final log line are read next without a wait; the test relies on the
  // host's thread having ended once the destructor returns.
  host_.reset();
  EXPECT_EQ(windows_.count(), 1u);
  EXPECT_TRUE(log_.contains("[DCOMP] host thread torn down"));
}

TEST_F(OverlayHostTest, WantVisibleBeforeInitShowsAtTheFirstTickOnly) {
  state_.want_visible = true;
  FakeSurface& window = running_host();
  // The request was there before the host started, yet init leaves the window hidden; showing is
  // the work of a tick.
  EXPECT_FALSE(window.is_visible());
  // The window is read right after fire() with no wait, so the tests count on the tick being over
  // when the call returns.
  window.fire();
  EXPECT_TRUE(window.is_visible());
  EXPECT_TRUE(log_.contains("[DCOMP] shown mon=(0,0) bilinen=false vis_after=true topmost=true"));
  ASSERT_TRUE(host_->describe_card_window_state().has_value());
  EXPECT_TRUE(host_->describe_card_window_state()->starts_with("[DCOMP] kart: istek=görünür pencere=görünür"));

  state_.want_visible = false;
  window.fire();
  EXPECT_FALSE(window.is_visible());
  EXPECT_EQ(log_.count("[DCOMP] hidden (görünürlük isteği düştü)"), 1u);
  // The window is already hidden, so this tick changes nothing and the count stays at one: the
  // line marks the change, not the state.
  window.fire();
  EXPECT_EQ(log_.count("[DCOMP] hidden (görünürlük isteği düştü)"), 1u);
}

TEST_F(OverlayHostTest, ReplacesOnRequestOrDpiChangeOnly) {
  FakeSurface& window = running_host();
  state_.want_visible = true;
  window.fire();
  window.fire();
  EXPECT_EQ(window.placements().size(), 1u);  // the placement at start only

  // The game now on a second monitor: the watch loop asks for a placement.
  state_.set_target_monitor({true, 4480, 0});
  state_.reposition_pending = true;
  window.fire();
  // The tick takes the request back as it serves it; a flag left set would place the window again
  // at each tick.
  EXPECT_FALSE(state_.reposition_pending.load());
  ASSERT_EQ(window.placements().size(), 2u);
  EXPECT_EQ(window.placements().back(), (platform::Rect{3980, 20, 480, 760}));

  // A display change at the same DPI, as the window system reports it.
  ASSERT_TRUE(window.spec().on_display_change);
  // Monitor and DPI are the same as before, so the third placement can come only from this
  // callback.
  window.spec().on_display_change();
  window.fire();
  EXPECT_EQ(window.placements().size(), 3u);

  // At 120 DPI the width is 600 and the margin 25, so x becomes 4480 - 600 - 25 = 3855. The next
  // tick finds the DPI unchanged and adds no placement.
  window.set_dpi(120);
  window.fire();
  ASSERT_EQ(window.placements().size(), 4u);
  EXPECT_EQ(window.placements().back(), (platform::Rect{4480 - 600 - 25, 25, 600, 950}));
  window.fire();
  EXPECT_EQ(window.placements().size(), 4u);
}

TEST_F(OverlayHostTest, RestoresALostTopmostPlaceAndLogsSparingly) {
  FakeSurface& window = running_host();
  state_.want_visible = true;
  for (int i = 0; i < 100; ++i) {
    // The place is taken away before each tick, so there are 100 losses to repair. The repair
    // happens each time, while the log gets four lines, the last with the running total.
    window.lose_topmost();
    window.fire();
  }
  EXPECT_TRUE(window.is_topmost());
  EXPECT_EQ(log_.count("[DCOMP] WS_EX_TOPMOST kaybolmus"), 4u);  // 1st, 2nd, 3rd and 100th
  EXPECT_TRUE(log_.contains("yeniden basildi (toplam 100)"));
}

TEST_F(OverlayHostTest, StartFailuresHandTheCardToTheWebViewWindow) {
  struct Case {
    const char* name;
    bool fail_inject;
    bool fail_create;
    bool fail_timer;
    const char* logged;
  };
  const Case cases[] = {
      {"fail inject", true, false, false,
       "[DCOMP] host thread init failed: ORVEK_DCOMP_FAIL_INJECT (tani) — init bilerek dusuruldu"},
      {"window refused", false, true, false, "[DCOMP] host thread init failed: window_create_failed"},
      {"no timer", false, false, true, "[DCOMP] host thread init failed: timer_create_failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    log_.clear();
    {
      // An old note would satisfy noted() at once and let a later case pass before its own host
      // had failed.
      std::lock_guard lock(mutex_);
      notes_.clear();
    }
    switches_.fail_inject = c.fail_inject;
    // The hook sets the faults on the fake surface itself, so the host meets them in its normal
    // start path, unlike the switch, which fails the init by itself.
    windows_.prepare = [&c](FakeSurface& surface) {
      surface.fail_create = c.fail_create;
      surface.fail_timer = c.fail_timer;
    };
    make_host();
    host_->spawn_overlay_host();
    EXPECT_TRUE(noted("unavailable:overlay_dcomp_failed"));
    // Ending the host first settles its state and log, so the checks below, one of them for a line
    // that must be absent, need no wait.
    host_.reset();
    EXPECT_EQ(state_.host_window.load(), 0u);
    EXPECT_TRUE(log_.contains(c.logged));
    EXPECT_FALSE(log_.contains("[DCOMP] host thread torn down"));
  }
}

TEST_F(OverlayHostTest, TheTimerFailureClosesTheWindowItMade) {
  windows_.prepare = [](FakeSurface& surface) { surface.fail_timer = true; };
  make_host();
  host_->spawn_overlay_host();
  FakeSurface* window = windows_.wait_for(0);
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(noted("unavailable:overlay_dcomp_failed"));
  // Read as soon as the note is seen, so the host has to close its window before it reports that
  // the overlay is unavailable.
  EXPECT_TRUE(window->closed());
  EXPECT_TRUE(log_.contains("[DCOMP] SetTimer id=0 (keepalive 100ms)"));
}

TEST_F(OverlayHostTest, SentinelRunsWhileWantedOnANonLayeredHost) {
  // Without the layered style the window is not click-through, and this is the kind of host that
  // gets a sentinel.
  switches_.no_layered = true;
  FakeSurface& window = running_host();
  EXPECT_FALSE(window.spec().click_through);
  state_.set_target_monitor({true, 4480, 0});
  state_.want_visible = true;
  window.fire();
  FakeSurface* sentinel = sentinels_.wait_for(0);
  ASSERT_NE(sentinel, nullptr);
  EXPECT_TRUE(testing::wait_until([&] { return sentinel_state_.window.load() == sentinel->id(); }));
  const platform::OverlayWindowSpec spec = sentinel->spec();
  // One pixel at the monitor's top right: the right edge 4480 gives x = 4479.
  EXPECT_EQ((platform::Rect{spec.x, spec.y, spec.width, spec.height}), (platform::Rect{4479, 0, 1, 1}));
  EXPECT_EQ(spec.alpha, 1);
  // The window is published before its re-assert timer is started.
  EXPECT_TRUE(testing::wait_until([&] { return sentinel->has_timer(); }));
  EXPECT_EQ(sentinel->period(), std::chrono::milliseconds(500));
  // Logged just after the window is published, on the sentinel's thread.
  EXPECT_TRUE(testing::wait_until(
      [&] { return log_.contains("[FORCE-COMPOSE] sentinel started hwnd=0x100 at (4479,0) alpha=1 reassert=500ms"); }));

  window.fire();  // still wanted: no second sentinel
  EXPECT_EQ(sentinels_.count(), 1u);

  state_.want_visible = false;
  window.fire();
  EXPECT_TRUE(sentinel->closed());
  // Closing the surface and the end of the sentinel's run are separate steps. The window id and
  // the log line are read straight after this wait, so both must be settled before running turns
  // false; a tick before that could still find the old sentinel running.
  EXPECT_TRUE(testing::wait_until([&] { return !sentinel_state_.running.load(); }));
  EXPECT_EQ(sentinel_state_.window.load(), 0u);
  EXPECT_TRUE(log_.contains("[FORCE-COMPOSE] sentinel stopped (independent-flip restored for performance)"));

  state_.want_visible = true;  // wanted again: a new one
  window.fire();
  EXPECT_NE(sentinels_.wait_for(1), nullptr);
}

TEST_F(OverlayHostTest, NoSentinelOnALayeredHostOrWithTheSwitch) {
  struct Case {
    const char* name;
    bool no_layered;
    bool no_force_compose;
  };
  // The second case would get a sentinel for its non-layered host, so there the no_force_compose
  // switch alone holds it back.
  for (const Case& c : {Case{"layered", false, false}, Case{"switch set", true, true}}) {
    SCOPED_TRACE(c.name);
    SetUp();
    switches_.no_layered = c.no_layered;
    switches_.no_force_compose = c.no_force_compose;
    FakeSurface& window = running_host();
    state_.want_visible = true;
    window.fire();
    window.fire();
    // The host goes first, so that a sentinel started late would still be counted.
    host_.reset();
    EXPECT_EQ(sentinels_.count(), 0u);
  }
}

TEST_F(OverlayHostTest, AFailingSentinelIsTriedAgainAtTheNextTick) {
  switches_.no_layered = true;
  sentinels_.prepare = [](FakeSurface& surface) { surface.fail_create = true; };
  FakeSurface& window = running_host();
  state_.want_visible = true;
  window.fire();
  ASSERT_NE(sentinels_.wait_for(0), nullptr);
  // A failed start has to clear running as well, or the next tick would take the sentinel as
  // present and not try again.
  EXPECT_TRUE(testing::wait_until([&] { return !sentinel_state_.running.load(); }));
  EXPECT_TRUE(log_.contains("[FORCE-COMPOSE] sentinel thread init failed: window_create_failed"));
  window.fire();
  EXPECT_NE(sentinels_.wait_for(1), nullptr);
}

}  // namespace
}  // namespace orvek::display
