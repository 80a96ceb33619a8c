// gtest first: Xlib's None and Bool macros would rewrite its declarations.
#include <gtest/gtest.h>

#include "platform/linux/x11_display_sensors.h"

namespace orvek::platform::x11 {
namespace {

TEST(X11DisplaySensorsPartsTest, XftDpiFromTheResourceText) {
  struct Case {
    const char* resources;
    std::optional<std::uint32_t> dpi;
  };
  // The value is rounded to the nearest whole number, so 120.4 gives 120 and 96.5 gives 97. The
  // key has to be exactly Xft.dpi, which is why the entry with a leading asterisk yields nothing.
  // Text that is not a number, a zero and an empty resource string also give nullopt.
  const Case cases[] = {
      {"Xft.antialias:\t1\nXft.dpi:\t144\nXft.hinting:\t1\n", 144},
      {"Xft.dpi: 120.4", 120},
      {"Xft.dpi:\t96.5\n", 97},
      {"Xcursor.size:\t24\n", std::nullopt},
      {"*Xft.dpi:\t144\n", std::nullopt},
      {"Xft.dpi:\tbig\n", std::nullopt},
      {"Xft.dpi:\t0\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.resources);
    EXPECT_EQ(parse_xft_dpi(c.resources), c.dpi);
  }
}

TEST(X11DisplaySensorsPartsTest, RefreshRateOfModeTimings) {
  struct Case {
    const char* name;
    std::uint64_t dot_clock;
    std::uint32_t h_total, v_total;
    bool double_scan, interlaced;
    std::optional<std::uint32_t> hz;
  };
  // The rate is the dot clock over the product of both totals: 148'500'000 / (2200 * 1125) = 60.
  // Interlacing turns 30 into 60, and double scan turns 59.94 into 29.97, which rounds to 30. A
  // zero clock or a zero total gives nullopt.
  const Case cases[] = {
      {"1080p60", 148'500'000, 2200, 1125, false, false, 60},
      {"59.94 rounds to 60", 148'351'648, 2200, 1125, false, false, 60},
      {"1440p165", 645'000'000, 2720, 1437, false, false, 165},
      {"interlaced doubles", 74'250'000, 2200, 1125, false, true, 60},
      {"double scan halves", 25'175'000, 800, 525, true, false, 30},
      {"no timings", 0, 2200, 1125, false, false, std::nullopt},
      {"empty totals", 148'500'000, 0, 1125, false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refresh_hz_of_mode(c.dot_clock, c.h_total, c.v_total, c.double_scan, c.interlaced), c.hz);
  }
}

}  // namespace
}  // namespace orvek::platform::x11
