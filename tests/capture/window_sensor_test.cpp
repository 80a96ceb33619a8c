/*
 * Checks how WindowSensor charges elapsed time to window state, page and screen visibility, and
 * how WindowStateSampler finds the window state to feed it. Each operation that marks a change
 * first closes the running interval under the old values, then the new ones apply. Taking the text
 * closes the last interval and empties the totals. Time comes from a test clock that moves only
 * when a test advances it.
 */
#include "capture/window_sensor.h"

#include <gtest/gtest.h>

#include "capture/sensor_fakes.h"
#include "core/test_clock.h"

namespace orvek::capture {
namespace {

using std::chrono::milliseconds;

// The clock is declared first, so the sensor is built, used and destroyed while the test clock is
// in force.
class WindowSensorTest : public ::testing::Test {
 protected:
  void advance(std::int64_t ms) { clock_->advance(milliseconds(ms)); }

  core::ScopedTestClock clock_;
  WindowSensor sensor_;
};

// Three totals run side by side over the same time, so each list adds up to the full 35.3 s before
// rounding.
TEST_F(WindowSensorTest, ChargesEachIntervalToTheStatesThatHeld) {
  sensor_.record_window_state(WindowState::focused);  // only starts timing
  advance(10'000);
  sensor_.note_ui_state(page_label_for_screen("dashboard"), true);
  advance(4'400);
  sensor_.record_window_state(WindowState::minimised);
  advance(20'600);
  sensor_.note_ui_state(page_label_for_screen("watch-match"), false);
  advance(300);
  sensor_.count_card_delivery();
  sensor_.count_card_delivery();
  // Focus held for 10 + 4.4 = 14.4 s, shown as 14s, and minimised for 20.6 + 0.3 = 20.9 s, shown
  // as 21s. The dashboard had 4.4 + 20.6 = 25 s. The last 0.3 s went to the match page and to
  // hidden; it rounds to 0s but is still listed.
  EXPECT_EQ(sensor_.take_window_sensor_text(),
            "pencere=odak:14s,kucuk:21s sayfa=?:10s,ana-sayfa:25s,izle:0s ekran=gorunur:25s,gizli:0s,?:10s "
            "kart_teslim=2");
}

// Only the totals are cleared by a take. Page, visibility and window state carry on, so the next 3
// s are charged to them without a new note.
TEST_F(WindowSensorTest, ATakeStartsANewPeriodButKeepsThePageAndState) {
  sensor_.note_ui_state(page_label_for_screen("history"), true);
  sensor_.record_window_state(WindowState::hidden);
  advance(2'000);
  (void)sensor_.take_window_sensor_text();
  advance(3'000);
  EXPECT_EQ(sensor_.take_window_sensor_text(), "pencere=gizli:3s sayfa=gecmis:3s ekran=gorunur:3s kart_teslim=0");
  EXPECT_EQ(sensor_.take_window_sensor_text(), "pencere=- sayfa=- ekran=- kart_teslim=0")
      << "no time passed since the last take";
}

// Going back to settings adds to its first entry, 1 + 1 s. An unknown screen has no label, and
// noting it leaves the current page in place, so the last second also goes to settings, making 3
// s. The window state and the visibility were never given and count as "?".
TEST_F(WindowSensorTest, PagesKeepOneEntryAndUnknownScreensChangeNothing) {
  sensor_.note_ui_state(page_label_for_screen("settings"), std::nullopt);
  advance(1'000);
  sensor_.note_ui_state(page_label_for_screen("support"), std::nullopt);
  advance(1'000);
  sensor_.note_ui_state(page_label_for_screen("settings"), std::nullopt);
  advance(1'000);
  EXPECT_EQ(page_label_for_screen("admin-panel"), std::nullopt);
  sensor_.note_ui_state(page_label_for_screen("admin-panel"), std::nullopt);
  advance(1'000);
  EXPECT_EQ(sensor_.take_window_sensor_text(), "pencere=?:4s sayfa=ayarlar:3s,destek:1s ekran=?:4s kart_teslim=0");
}

// The reset discards the 9 s and the card. It also forgets the window state, which reads "?" until
// the next sample, while the page and its visibility stay known.
TEST_F(WindowSensorTest, ResetAtWatchStartDropsTheTimeButNotThePage) {
  sensor_.note_ui_state(page_label_for_screen("progress"), true);
  sensor_.record_window_state(WindowState::focused);
  advance(9'000);
  sensor_.count_card_delivery();
  sensor_.reset_window_sensor();
  advance(1'000);
  EXPECT_EQ(sensor_.take_window_sensor_text(), "pencere=?:1s sayfa=gelisim:1s ekran=gorunur:1s kart_teslim=0");
}

// A bucket is left out only when it is exactly 0 ms; 499 ms stays and shows as 0s. 1,500 rounds up
// to 2s and 2,499 down to 2s. For the largest value, adding 500 before the division would wrap
// around to 499 and show 0s, so the rounding has to avoid that sum.
TEST(WindowSensorFormatTest, RoundsHalfUpAndLeavesOutEmptyBuckets) {
  EXPECT_EQ(format_sensor_durations({{"odak", 499}, {"arka", 0}, {"kucuk", 1'500}, {"gizli", 2'499}}),
            "odak:0s,kucuk:2s,gizli:2s");
  EXPECT_EQ(format_sensor_durations({{"odak", 0}}), "-");
  EXPECT_EQ(format_sensor_durations({{"x", UINT64_MAX}}), "x:18446744073709552s");
}

// Starts one below the limit: the first delivery reaches it and the second must leave it there,
// where a plain increment would wrap to 0.
TEST(WindowSensorCardsTest, CardCountStopsAtItsMaximum) {
  WindowSensor sensor;
  sensor.set_cards_for_test(UINT32_MAX - 1);
  sensor.count_card_delivery();
  sensor.count_card_delivery();
  EXPECT_TRUE(sensor.take_window_sensor_text().ends_with("kart_teslim=4294967295"));
}

// Being minimised or hidden is decided before focus, since those cases also have the main window
// in the foreground. Behind another window, the monitors of the main and game windows are
// compared, but only if the game window exists; id 0 or the unknown id 99 gives plain behind. A
// destroyed main window gives no state at all.
TEST(WindowStateSamplerTest, ClassifiesTheMainWindow) {
  constexpr platform::WindowId kMain = 10, kGame = 20, kOther = 30;
  struct Case {
    const char* name;
    platform::WindowStatus main;
    platform::WindowId foreground;
    platform::WindowId game;
    platform::MonitorId game_monitor;
    std::optional<WindowState> expected;
  };
  const platform::WindowStatus shown{true, true, false, 1};
  const Case cases[] = {
      {"focused", shown, kMain, kGame, 1, WindowState::focused},
      {"behind on the game's monitor", shown, kGame, kGame, 1, WindowState::behind_on_game_monitor},
      {"behind on another monitor", shown, kGame, kGame, 2, WindowState::behind_on_other_monitor},
      {"no game window", shown, kOther, 0, 1, WindowState::behind},
      {"game window gone", shown, kOther, 99, 1, WindowState::behind},
      {"minimised wins over focus", {true, true, true, 1}, kMain, kGame, 1, WindowState::minimised},
      {"hidden", {true, false, false, 1}, kMain, kGame, 1, WindowState::hidden},
      {"main window destroyed", {}, kMain, kGame, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeWindowStates windows;
    test::FakeDisplaySensors displays;
    windows.windows[kMain] = c.main;
    windows.windows[kGame] = shown;
    windows.foreground = c.foreground;
    // The main window always sits on monitor 1, so the case's game monitor alone decides between
    // same and other.
    displays.monitor[kMain] = 1;
    displays.monitor[kGame] = c.game_monitor;
    WindowSensor sensor;
    WindowStateSampler sampler(sensor, windows, displays);
    EXPECT_EQ(sampler.classify(kMain, c.game), c.expected);
  }
}

// Until a main window is set, a sample does not even start the timing, so the 5 s here are charged
// to nothing.
TEST(WindowStateSamplerTest, TakesNoSampleWithoutAMainWindow) {
  core::ScopedTestClock clock;
  test::FakeWindowStates windows;
  test::FakeDisplaySensors displays;
  windows.windows[10] = {true, true, false, 1};
  windows.foreground = 10;
  WindowSensor sensor;
  WindowStateSampler sampler(sensor, windows, displays);
  sampler.sample_window_state(0);
  clock->advance(milliseconds(5'000));
  EXPECT_EQ(sensor.take_window_sensor_text(), "pencere=- sayfa=- ekran=- kart_teslim=0");

  sampler.set_main_window(10);
  // This first sample only starts the interval; the next one charges the 2 s to focus.
  sampler.sample_window_state(0);
  clock->advance(milliseconds(2'000));
  sampler.sample_window_state(0);
  EXPECT_TRUE(sensor.take_window_sensor_text().starts_with("pencere=odak:2s ")) << "the first interval after set-up "
                                                                                    "is charged by the next operation";
}

}  // namespace
}  // namespace orvek::capture
