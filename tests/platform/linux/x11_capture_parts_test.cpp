// gtest first: Xlib's None and Bool macros would rewrite its declarations.
#include <gtest/gtest.h>

#include "platform/linux/bgra_rows.h"
#include "platform/linux/x11_screen_capture.h"

namespace orvek::platform {
namespace {

TEST(BgraRowsTest, SwapsRedAndBluePacksRowsAndSetsAlpha) {
  // Two rows of two pixels with a pitch of 12 bytes (4 bytes of padding).
  const std::vector<std::uint8_t> source = {
      1, 2, 3, 4,  5, 6, 7, 8,  0xEE, 0xEE, 0xEE, 0xEE,
      9, 10, 11, 12, 13, 14, 15, 16, 0xEE, 0xEE, 0xEE, 0xEE,
  };
  struct Case {
    AlphaSource alpha;
    std::vector<std::uint8_t> expected;
  };
  const Case cases[] = {
      {AlphaSource::opaque, {3, 2, 1, 255, 7, 6, 5, 255, 11, 10, 9, 255, 15, 14, 13, 255}},
      {AlphaSource::keep, {3, 2, 1, 4, 7, 6, 5, 8, 11, 10, 9, 12, 15, 14, 13, 16}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.alpha));
    std::vector<std::uint8_t> out(3, 0);  // resized by the call
    bgra_rows_to_rgba(source.data(), 12, 2, 2, c.alpha, out);
    EXPECT_EQ(out, c.expected);
  }
  // The top-left crop reads only what it needs.
  std::vector<std::uint8_t> crop;
  bgra_rows_to_rgba(source.data(), 12, 1, 2, AlphaSource::keep, crop);
  EXPECT_EQ(crop, (std::vector<std::uint8_t>{3, 2, 1, 4, 11, 10, 9, 12}));
}

TEST(NearestMonitorTest, LargestOverlapElseClosest) {
  const std::vector<MonitorInfo> monitors = {
      {1, "gpu", 0, Rect{0, 0, 1920, 1080}, true},
      {2, "gpu", 1, Rect{1920, 0, 1920, 1080}, false},
  };
  struct Case {
    const char* name;
    Rect window;
    std::optional<MonitorId> expected;
  };
  const Case cases[] = {
      {"inside the left one", {100, 100, 800, 600}, 1},
      {"mostly on the right one", {1800, 0, 1000, 500}, 2},
      {"off screen, nearer the right one", {4000, 100, 50, 50}, 2},
      {"above the left one", {100, -500, 50, 50}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(x11::nearest_monitor(c.window, monitors), c.expected);
  }
  EXPECT_EQ(x11::nearest_monitor(Rect{0, 0, 10, 10}, {}), std::nullopt);
}

}  // namespace
}  // namespace orvek::platform
