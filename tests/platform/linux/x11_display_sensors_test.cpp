// Against the X server of $DISPLAY (the test script starts a private Xvfb).
// gtest first: Xlib's None and Bool macros would rewrite its declarations.
#include <gtest/gtest.h>

#include "platform/linux/x11_display_sensors.h"

#include <cstdlib>

namespace orvek::platform::x11 {
namespace {

class X11DisplaySensorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') GTEST_SKIP() << "no display";
    auto opened = open_connection("");
    ASSERT_TRUE(opened.has_value());
    connection_ = std::move(*opened);
    Display* d = connection_.get();
    window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 40, 30, 320, 200, 0, 0, 0);
    XMapWindow(d, window_);
    XSync(d, False);
  }

  Connection connection_;
  Window window_ = None;
};

TEST_F(X11DisplaySensorsTest, ReadsTheMonitorsAndTheWindowsScaling) {
  X11DisplaySensors sensors;
  const auto monitors = sensors.monitor_count();
  ASSERT_TRUE(monitors.has_value()) << monitors.error().detail;
  EXPECT_GE(*monitors, 1);

  const auto dpi = sensors.window_dpi(window_);
  ASSERT_TRUE(dpi.has_value()) << dpi.error().detail;
  EXPECT_GE(*dpi, 1u);
  const auto monitor = sensors.monitor_of_window(window_);
  ASSERT_TRUE(monitor.has_value());
  EXPECT_TRUE(monitor->has_value());

  // A virtual screen may have a mode without timings; either way the answer is sound.
  for (const auto& rate : {sensors.refresh_rate_of_window(window_), sensors.primary_refresh_rate()}) {
    if (rate) {
      EXPECT_GE(*rate, 1u);
      EXPECT_LE(*rate, 1000u);
    } else {
      EXPECT_EQ(rate.error().code, "display_query_failed") << rate.error().detail;
    }
  }
}

TEST_F(X11DisplaySensorsTest, AGoneWindowIsNoError) {
  X11DisplaySensors sensors;
  XDestroyWindow(connection_.get(), window_);
  XSync(connection_.get(), False);
  EXPECT_EQ(sensors.window_dpi(window_).error().code, "window_gone");
  EXPECT_EQ(sensors.refresh_rate_of_window(window_).error().code, "window_gone");
  const auto monitor = sensors.monitor_of_window(window_);
  ASSERT_TRUE(monitor.has_value());
  EXPECT_FALSE(monitor->has_value());
}

}  // namespace
}  // namespace orvek::platform::x11
