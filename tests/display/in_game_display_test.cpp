/*
 * Tests the object that ties the in-game display together: bridge slots, bridge server, overlay
 * host, web-view overlay window and widget starters. The first group runs without a window system,
 * so the host fails to start and the fallback to the web-view window can be watched through the
 * log and the app state. The card tests attach a fake window and follow show, hide, raise and
 * paint-ping requests down to it. Much of the state is process-wide, so the fixtures reset it
 * around each test. The last test compares the page the bridge serves with the embedded shell
 * page.
 */
#include "display/in_game_display.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_state.h"
#include "core/embedded_assets.h"
#include "core/log_capture.h"
#include "core/test_clock.h"
#include "display/bridge_page.h"
#include "services/telemetry_queue.h"
#include "fake_overlay_window.h"
#include "wait_until.h"

namespace orvek::display {
namespace {

// Port 0 lets the system pick a free port, so a running bridge or a parallel test does not get in
// the way.
BridgeConfig test_config() {
  BridgeConfig config;
  config.port = 0;
  config.page = "<html></html>\r\n";
  return config;
}

// No window system: the host's start fails as it does without a display.
OverlayHostConfig windowless_host() {
  OverlayHostConfig config = program_overlay_host_config({}, {});
  // Replaces all switches with fixed answers, so the result does not depend on settings of the
  // machine running the test.
  config.switches = {.fail_inject = [] { return false; },
                     .solid_fill = [] { return false; },
                     .no_layered = [] { return false; },
                     .no_force_compose = [] { return false; }};
  return config;
}

class InGameDisplayTest : public ::testing::Test {
 protected:
  // Both objects outlive a single test. Without the reset, a sequence number or want_visible flag
  // left by one test would break the next one's expectations.
  void SetUp() override {
    BridgeSlots::instance().reset_for_test();
    OverlayDisplayState::instance().reset_for_test();
  }
  void TearDown() override { SetUp(); }
};

TEST_F(InGameDisplayTest, EachAppSlotWritesItsOwnBridgeSlot) {
  struct Case {
    app::BridgeSlot slot;
    BridgeSlotKey key;
  };
  const Case cases[] = {
      {app::BridgeSlot::status, BridgeSlotKey::status},
      {app::BridgeSlot::feedback, BridgeSlotKey::feedback},
      {app::BridgeSlot::match_info, BridgeSlotKey::match_info},
      {app::BridgeSlot::toast, BridgeSlotKey::toast},
  };
  InGameDisplay display(test_config(), windowless_host());
  std::uint64_t seq = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.slot));
    const std::string text = R"({"slot":)" + std::to_string(static_cast<int>(c.slot)) + "}";
    display.set_bridge_slot(c.slot, text);
    EXPECT_EQ(read_bridge_slot(c.key), text);
    // Each text is new for its slot, so the number rises by exactly one per write, from 1 to 4. A
    // write that touched a second slot would show here as an extra rise.
    EXPECT_EQ(BridgeSlots::instance().seq(), ++seq);
  }
}

TEST_F(InGameDisplayTest, TheBridgeTheHostAndItsFallbackToTheWindowAreServedHere) {
  app::app_state().reset_for_test();
  services::reset_telemetry_for_test();
  log::LogCapture log;
  InGameDisplay display(test_config(), windowless_host());
  ASSERT_TRUE(display.start_bridge());
  EXPECT_NE(display.bridge_port(), 0);

  BridgeConfig taken = test_config();
  // Asks for the port the first bridge is already listening on, so the second start has to report
  // failure.
  taken.port = display.bridge_port();
  InGameDisplay second(std::move(taken), windowless_host());
  EXPECT_FALSE(second.start_bridge());

  display.set_overlay_want_visible(true);
  EXPECT_TRUE(OverlayDisplayState::instance().want_visible.load());
  display.register_webview_process(0, 0);
  EXPECT_TRUE(log.contains("[WV2] orvek-webview panel ortamı: süreç listesi API'si yok (0x80004002)"));

  // Without windows the host cannot start, and the web-view overlay window
  // becomes the display, once.
  app::app_state().dcomp_host_active = true;
  // The active flag had to be set first: the fallback switches only away from a host that counts
  // as active. The log line is polled for, as it need not be there when this call returns.
  display.spawn_overlay_host();
  ASSERT_TRUE(testing::wait_until([&] {
    return log.contains("[OVERLAY] DComp host kullanilamiyor (overlay_dcomp_failed) — webview overlay yedek yuzey "
                        "olarak yeniden acildi");
  }));
  EXPECT_FALSE(app::app_state().dcomp_host_active.load());
  EXPECT_TRUE(app::app_state().dcomp_notice_pending.load());
  // The switch has cleared the active flag, so this second report takes the refusing path: it logs
  // zaten_acik=true and opens nothing again.
  display.note_dcomp_host_unavailable("overlay_bridge_bind_failed");
  EXPECT_EQ(log.count("[OVERLAY] DComp host kullanilamiyor (overlay_bridge_bind_failed) — webview yedegi acilmadi "
                      "(widget_only=false, zaten_acik=true)"),
            1u);
  app::app_state().reset_for_test();
  services::reset_telemetry_for_test();
}

TEST_F(InGameDisplayTest, TheWidgetStartersRunOnlyOnceAttached) {
  InGameDisplay display(test_config(), windowless_host());
  // Before the program attaches the widget there is nothing to start.
  display.start_widget_retry_thread();
  display.start_widget_click_through_loop();

  std::vector<std::string> started;
  // Each starter is stored under its own name and records itself, so a mix-up of the two would
  // change the list compared below. The calls made before this point must leave no trace in it.
  display.attach_widget({.start_configuration = [&] { started.push_back("configuration"); },
                         .start_click_through = [&] { started.push_back("click-through"); }});
  display.start_widget_retry_thread();
  display.start_widget_click_through_loop();
  EXPECT_EQ(started, (std::vector<std::string>{"configuration", "click-through"}));
}

// The web-view overlay window as the display: the fallback has happened and
// the window has its handle.
class CardDisplayTest : public InGameDisplayTest {
 protected:
  void SetUp() override {
    InGameDisplayTest::SetUp();
    app::app_state().reset_for_test();
    // Any handle other than zero will do: zero means the window's set-up has not stored one yet,
    // and requests would not reach the fake.
    app::app_state().overlay_window = 0x42;
  }
  void TearDown() override {
    app::app_state().reset_for_test();
    InGameDisplayTest::TearDown();
  }

  /// Attaches a fake window and keeps a view of it.
  testing::FakeOverlayWindow& attach(InGameDisplay& display) {
    auto window = std::make_unique<testing::FakeOverlayWindow>();
    testing::FakeOverlayWindow& view = *window;
    display.attach_overlay_window(std::move(window));
    return view;
  }

  core::ScopedTestClock clock_{core::TestClock::Mode::manual};
  log::LogCapture log_;
};

TEST_F(CardDisplayTest, ShowRequestsNeedTheWindowThenFollowThePaintPingAndTheHide) {
  InGameDisplay display(test_config(), windowless_host());
  display.show_overlay_when_painted();
  display.overlay_ready();
  // Two requests were made without a window, yet the line is expected once.
  EXPECT_EQ(log_.count("[OVERLAY] overlay show not available in this build"), 1u);
  EXPECT_FALSE(app::app_state().overlay_shown.load()) << "no window, nothing claims to be shown";

  testing::FakeOverlayWindow& window = attach(display);
  display.show_overlay_when_painted();
  EXPECT_TRUE(window.shows.empty()) << "the page has not painted since the window came";
  // The earlier show request is still pending, so the paint ping alone completes it; no second
  // request is made.
  display.overlay_ready();
  ASSERT_EQ(window.shows.size(), 1u);
  // With no game monitor known, the primary width of 1920 is used at 96 dpi: 1920 - 500 = 1420 for
  // the left edge, which leaves 20 pixels to the right of the 480 wide window.
  EXPECT_EQ(window.shows[0], (platform::Rect{1420, 0, 480, 760}));
  EXPECT_TRUE(app::app_state().overlay_shown.load());

  // Set by hand so that the hide has something to clear: hiding must also withdraw the wish to be
  // visible, not just hide the window.
  OverlayDisplayState::instance().want_visible = true;
  display.hide_overlay_window();
  EXPECT_EQ(window.hides, 1);
  EXPECT_FALSE(app::app_state().overlay_shown.load());
  EXPECT_FALSE(OverlayDisplayState::instance().want_visible.load());
}

TEST_F(CardDisplayTest, TheWatchStepDrivesTheHostWhileItRunsAndOtherwiseTheWindow) {
  struct Case {
    const char* name;
    platform::WindowId host_window;
    std::optional<platform::Rect> game_monitor;
    bool already_shown;
    CardDisplayUp up;
    MonitorEdges recorded;
    bool reposition;
    std::size_t window_shows;
  };
  // A host_window other than zero stands for a running host. In the first case the recorded right
  // edge is 1920 + 2560 = 4480. The window cases record no monitor, since that record is kept for
  // the host.
  const Case cases[] = {
      {"host, game on the second monitor", 7, platform::Rect{1920, 0, 2560, 1440}, false, {true, true},
       {true, 4480, 0}, true, 0},
      {"host, game monitor unknown", 7, std::nullopt, false, {true, true}, {}, false, 0},
      {"window hidden", 0, platform::Rect{1920, 0, 2560, 1440}, false, {false, true}, {}, false, 1},
      {"window already shown", 0, std::nullopt, true, {false, true}, {}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Repeated for each row, because the recorded monitor and pending flag of one case would
    // otherwise decide the next.
    SetUp();
    InGameDisplay display(test_config(), windowless_host());
    testing::FakeOverlayWindow& window = attach(display);
    window.monitor = c.game_monitor;
    // The ping comes before the first tick, so the hidden-window case can show at once instead of
    // waiting for a paint.
    display.overlay_ready();
    OverlayDisplayState& state = OverlayDisplayState::instance();
    state.host_window = c.host_window;
    app::app_state().overlay_shown = c.already_shown;

    const CardDisplayUp up = display.show_in_game_display();
    EXPECT_EQ(up.host_running, c.up.host_running);
    EXPECT_EQ(up.visible, c.up.visible);
    // Only the host is driven through this flag; the window is shown by a direct call.
    EXPECT_EQ(state.want_visible.load(), c.host_window != 0);
    EXPECT_EQ(state.target_monitor().known, c.recorded.known);
    EXPECT_EQ(state.target_monitor().right, c.recorded.right);
    EXPECT_EQ(state.target_monitor().top, c.recorded.top);
    // Reading with exchange also takes the request, so the check after the second tick can only
    // see a newly made one.
    EXPECT_EQ(state.reposition_pending.exchange(false), c.reposition);
    EXPECT_EQ(window.shows.size(), c.window_shows);
    if (c.window_shows == 1) {
      // The frame follows the game to the second monitor: 4480 - 500 = 3980, beyond the primary
      // screen's 1920.
      EXPECT_EQ(window.shows[0], (platform::Rect{1920 + 2560 - 500, 0, 480, 760}));
    }

    // The next tick on the same monitor asks for no new placement.
    (void)display.show_in_game_display();
    EXPECT_FALSE(state.reposition_pending.load());
  }
}

TEST_F(CardDisplayTest, TheLoopsRaiseReachesOnlyAnAttachedWindowThatHasItsHandle) {
  struct Case {
    const char* name;
    bool attached;
    platform::WindowId handle;
    int raises;
  };
  const Case cases[] = {
      {"no window attached", false, 0x42, 0},
      {"attached, before the set-up stored its handle", true, 0, 0},
      {"attached with its handle", true, 0x42, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    app::app_state().overlay_window = c.handle;
    InGameDisplay display(test_config(), windowless_host());
    // Null in the case without a window, where the test asks only that the raise returns and
    // leaves overlay_shown false.
    testing::FakeOverlayWindow* window = c.attached ? &attach(display) : nullptr;
    display.raise_overlay_window();
    if (window != nullptr) {
      EXPECT_EQ(window->raises, c.raises);
      EXPECT_TRUE(window->shows.empty()) << "a raise neither shows nor moves the window";
    }
    EXPECT_FALSE(app::app_state().overlay_shown.load());
  }
}

TEST_F(CardDisplayTest, AWindowUnpaintedForFiveSecondsIsShownAnyway) {
  InGameDisplay display(test_config(), windowless_host());
  testing::FakeOverlayWindow& window = attach(display);
  // This first request starts the paint wait, so it has to come before the clock moves.
  EXPECT_FALSE(display.show_in_game_display().visible);
  // Advances by exactly the limit, so reaching it is enough. The paint ping is not sent in this
  // test.
  clock_->advance(std::chrono::milliseconds(kPaintWaitMs));
  EXPECT_TRUE(display.show_in_game_display().visible);
  EXPECT_EQ(window.shows.size(), 1u);
  EXPECT_TRUE(log_.contains("[OVERLAY] paint ping never arrived after 5000 ms"));
}

// Puts a carriage return before each line feed, so "a\nb" grows from three characters to four.
// Text that already has CRLF would get a second one, which is why the test first asserts that the
// shell page has none.
std::string with_crlf(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST(BridgePage, IsTheShellPageWithCrLfLineEnds) {
  const core::EmbeddedAsset* shell_page = core::find_embedded_asset("/overlay.html");
  ASSERT_NE(shell_page, nullptr);
  const std::string_view shell_text(reinterpret_cast<const char*>(shell_page->bytes.data()), shell_page->bytes.size());
  ASSERT_EQ(shell_text.find('\r'), std::string_view::npos);

  const std::string page = bridge_page();
  EXPECT_EQ(page, with_crlf(shell_text));
  EXPECT_TRUE(page.starts_with("<!doctype html>\r\n<html lang=\"tr\">\r\n<head>\r\n")) << page.substr(0, 80);
  // The bridge serves nothing but the page and its state: no script or style may come from elsewhere.
  EXPECT_EQ(page.find("<script type=\"module\""), std::string::npos);
  // Together with the module and link checks this keeps the page self-contained: an outside
  // script, image or style would ask the bridge for something it does not serve.
  EXPECT_EQ(page.find(" src="), std::string::npos);
  EXPECT_EQ(page.find("<link"), std::string::npos);
  EXPECT_NE(page.find("id=\"statusBar\""), std::string::npos);
  EXPECT_NE(page.find("ORVEK_GB_WIDGET"), std::string::npos);
}

}  // namespace
}  // namespace orvek::display
