// Cutting captured images: a screen image to the game's client area, a
// window image to its client area inside title bar and borders, and the
// black-frame test that makes a back end count as blind.
#include "capture/frame_crop.h"

#include <gtest/gtest.h>

#include <limits>

#include "capture/black_frame.h"
#include "capture/capture_chain_rig.h"
#include "capture/window_geometry.h"

namespace orvek::capture {
namespace {

using platform::Rect;

// Every pixel tells where it came from.
CaptureFrame pattern_frame(std::uint32_t width, std::uint32_t height) {
  // Four bytes per pixel. Widening to size_t before multiplying keeps the byte count out of 32-bit
  // arithmetic.
  CaptureFrame frame{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = frame.rgba.data() + (std::size_t{y} * width + x) * 4;
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      // Red and green hold only the low 8 bits of x and y, so blue carries the next bits: x in the
      // low half, y in the high half. Pixel (1900,1000) gives 108, 232 and 7 | 3 << 4 = 55.
      // Positions stay distinct up to 4095 on both axes.
      p[2] = static_cast<std::uint8_t>((x >> 8) | (y >> 8) << 4);
      p[3] = 255;
    }
  }
  return frame;
}

/// True when `cut` is the w × h part of the pattern at (left, top).
::testing::AssertionResult is_pattern_part(const CaptureFrame& cut, std::uint32_t left, std::uint32_t top,
                                           std::uint32_t width, std::uint32_t height) {
  // Must come before the row comparison, which reads width × height × 4 bytes from the cut and
  // would run past a shorter buffer.
  if (cut.width != width || cut.height != height || !cut.is_consistent()) {
    return ::testing::AssertionFailure() << "size " << cut.width << "x" << cut.height;
  }
  // A pixel's value depends on its position alone, not on the frame size, so a pattern just large
  // enough to contain the part can stand in for the original frame.
  const CaptureFrame source = pattern_frame(left + width, top + height);
  for (std::uint32_t y = 0; y < height; ++y) {
    const auto* from = source.rgba.data() + ((std::size_t{top} + y) * source.width + left) * 4;
    if (!std::equal(from, from + std::size_t{width} * 4, cut.rgba.data() + std::size_t{y} * width * 4)) {
      return ::testing::AssertionFailure() << "row " << y << " differs";
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(FrameCropTest, ScreenImagesAreCutToTheClientArea) {
  // With the 32-bit ends, client minus origin does not fit in 32 bits: kMin - kMax would overflow.
  // The expected outcome is the whole frame.
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  struct Case {
    const char* name;
    std::uint32_t frame_w, frame_h;
    ClientRect client;
    std::int32_t origin_x, origin_y;
    std::uint32_t left, top, width, height;  // the expected part
  };
  // The origin is subtracted from the client's position: 2000 - 1920 = 80. The result is then
  // clamped to the frame: from (500,200) in 640 × 360 only 140 × 160 remain. Where the client is
  // unknown, too small or off the frame, the whole image is expected. The limit applies after
  // clamping too: 101 wide at x 560 leaves only 80.
  const Case cases[] = {
      {"client area is the whole monitor", 1920, 1080, {0, 0, 1920, 1080}, 0, 0, 0, 0, 1920, 1080},
      {"monitor right of a 1920 primary", 1920, 1080, {2000, 100, 800, 600}, 1920, 0, 80, 100, 800, 600},
      {"windowed game on the primary", 640, 360, {40, 30, 400, 240}, 0, 0, 40, 30, 400, 240},
      {"reaching past the frame is clamped", 640, 360, {500, 200, 400, 300}, 0, 0, 500, 200, 140, 160},
      {"client area unknown", 640, 360, {}, 0, 0, 0, 0, 640, 360},
      {"100 pixels wide is too narrow", 640, 360, {10, 10, 100, 200}, 0, 0, 0, 0, 640, 360},
      {"101 wide, but under 100 inside the frame", 640, 360, {560, 10, 101, 200}, 0, 0, 0, 0, 640, 360},
      {"on another monitor entirely", 640, 360, {700, 10, 400, 200}, 0, 0, 0, 0, 640, 360},
      {"coordinates at the 32-bit ends", 640, 360, {kMin, kMin, kMax, kMax}, kMax, kMax, 0, 0, 640, 360},
      {"origin far negative", 640, 360, {kMax - 300, 0, 300, 300}, kMin, 0, 0, 0, 640, 360},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CaptureFrame cut = crop_to_client(pattern_frame(c.frame_w, c.frame_h), c.client, c.origin_x, c.origin_y);
    EXPECT_TRUE(is_pattern_part(cut, c.left, c.top, c.width, c.height));
  }
}

class WindowGeometryTest : public ::testing::Test {
 protected:
  void set(Rect bounds, Rect client) {
    bounds_ = bounds;
    windows_.set_client(test::kGameWindow, client);
  }
  CaptureFrame apply(std::uint32_t w, std::uint32_t h) {
    return geometry_.apply_window_geometry(test::kGameWindow, pattern_frame(w, h));
  }

  log::LogCapture logs_;
  test::ChainWindows windows_;
  std::optional<Rect> bounds_;
  // Declared after windows_ and bounds_, which it uses. The lambda reads bounds_ on each call, so
  // a test can move the window between two frames without rebuilding this object.
  WindowGeometry geometry_{windows_, [this](platform::WindowId) { return bounds_; }};
};

TEST_F(WindowGeometryTest, WindowedGameLosesTitleBarAndBordersLoggedOncePerGeometry) {
  set(Rect{100, 100, 1616, 939}, Rect{108, 139, 1600, 892});
  // The offset is the client corner minus the bounds corner: 108 - 100 = 8 and 139 - 100 = 39. The
  // same call follows again to show that an unchanged geometry is cut each time but logged once.
  EXPECT_TRUE(is_pattern_part(apply(1616, 939), 8, 39, 1600, 892));
  EXPECT_TRUE(is_pattern_part(apply(1616, 939), 8, 39, 1600, 892));
  const char* line =
      "[GEOM] pencereli mod: WGC karesi 1616x939, client 1600x892 ofset (8,39) — başlık/kenarlık kırpıldı";
  EXPECT_EQ(logs_.count(line), 1u);

  set(Rect{100, 100, 1616, 939}, Rect{108, 131, 1600, 900});
  EXPECT_TRUE(is_pattern_part(apply(1616, 939), 8, 31, 1600, 900));
  EXPECT_EQ(logs_.count("[GEOM] pencereli mod"), 2u) << "a new geometry is logged";
  // Forgets which geometry was logged, as at the start of a new watch; the unchanged window
  // therefore produces a third line.
  geometry_.reset();
  (void)apply(1616, 939);
  EXPECT_EQ(logs_.count("[GEOM] pencereli mod"), 3u) << "and the next watch logs it again";
}

TEST_F(WindowGeometryTest, FramesThatNeedNoCutOrCannotBeCutStayWhole) {
  struct Case {
    const char* name;
    std::optional<Rect> bounds;
    std::optional<Rect> client;
    std::uint32_t frame_w, frame_h;
    bool warns;
  };
  // Cases that do not warn are either normal, with a client that fills the bounds to within two
  // pixels, or lack a rectangle to judge by. Those that warn have both rectangles, but they
  // contradict the frame or each other, or the client is too small. In the sixth, the client
  // starts at 90, left of the bounds at 100.
  const Case cases[] = {
      {"borderless or full screen", Rect{0, 0, 640, 360}, Rect{0, 0, 640, 360}, 640, 360, false},
      {"bounds two pixels off", Rect{0, 0, 642, 362}, Rect{0, 0, 640, 360}, 642, 362, false},
      {"bounds unreadable", std::nullopt, Rect{8, 31, 800, 600}, 816, 639, false},
      {"client area unreadable", Rect{0, 0, 816, 639}, std::nullopt, 816, 639, false},
      {"frame of another size than the bounds", Rect{0, 0, 816, 639}, Rect{8, 31, 800, 600}, 640, 480, true},
      {"client area outside the bounds", Rect{100, 100, 816, 639}, Rect{90, 131, 800, 600}, 816, 639, true},
      {"client area too small to be the game", Rect{0, 0, 216, 139}, Rect{8, 31, 99, 99}, 216, 139, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Log and warning state are cleared before a case, not after it, so the last case's warning is
    // still there for the check below the loop. Its corners are 8 + 99 = 107 and 31 + 99 = 130.
    logs_.clear();
    geometry_.reset();
    bounds_ = c.bounds;
    windows_.set_client(test::kGameWindow, c.client);
    EXPECT_TRUE(is_pattern_part(apply(c.frame_w, c.frame_h), 0, 0, c.frame_w, c.frame_h));
    // The second identical frame would raise the count to 2 if the warning were repeated.
    EXPECT_TRUE(is_pattern_part(apply(c.frame_w, c.frame_h), 0, 0, c.frame_w, c.frame_h));
    EXPECT_EQ(logs_.count("[GEOM] bilinmeyen pencere geometrisi"), c.warns ? 1u : 0u) << "warned once per watch";
    EXPECT_FALSE(logs_.contains("[GEOM] pencereli mod"));
  }
  // The warning names frame, bounds and client area as corners.
  EXPECT_TRUE(
      logs_.contains("[GEOM] bilinmeyen pencere geometrisi — kare 216x139, sınır (0,0,216,139), client "
                     "(8,31,107,130); kırpma YOK (tam kare, oturumda tek uyarı)"));
}

TEST(BlackFrameTest, MeanLumaOfAtMostAHundredSamplesDecides) {
  const auto solid = [](std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    CaptureFrame frame{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, 255)};
    for (std::size_t i = 0; i < frame.rgba.size(); i += 4) {
      frame.rgba[i] = r;
      frame.rgba[i + 1] = g;
      frame.rgba[i + 2] = b;
    }
    return frame;
  };
  // Takes the frame by value, so calls can be nested to light several pixels.
  const auto with_pixel = [](CaptureFrame frame, std::uint32_t x, std::uint32_t y) {
    std::uint8_t* p = frame.rgba.data() + (std::size_t{y} * frame.width + x) * 4;
    p[0] = p[1] = p[2] = 255;
    return frame;
  };
  // 255 bytes where 8 × 8 pixels need 256. The pixels are bright, so a black verdict can only come
  // from the size check.
  CaptureFrame short_buffer = solid(8, 8, 200, 200, 200);
  short_buffer.rgba.pop_back();
  // 100 × 100 samples rows and columns 0, 11, 22, … 99.
  CaptureFrame three_lit = with_pixel(with_pixel(with_pixel(solid(100, 100, 0, 0, 0), 0, 0), 11, 0), 99, 99);
  struct Case {
    const char* name;
    CaptureFrame frame;
    bool black;
  };
  // A mean of exactly 5 still counts as black. Blue weighs 0.114, so 50 gives 5.7 and 40 gives
  // 4.56. On the 10 × 10 sample grid one white pixel adds 255 / 100 = 2.55, so three are needed to
  // pass 5. Pixel (5,5) lies between the sampled rows and columns. An empty frame has no samples
  // to average and counts as black.
  const Case cases[] = {
      {"all black", solid(64, 32, 0, 0, 0), true},
      {"luma exactly 5", solid(64, 32, 5, 5, 5), true},
      {"luma 6", solid(64, 32, 6, 6, 6), false},
      {"weights: pure blue 50 is luma 5.7", solid(64, 32, 0, 0, 50), false},
      {"weights: pure blue 40 is luma 4.56", solid(64, 32, 0, 0, 40), true},
      {"one lit sample of 100 is 2.55", with_pixel(solid(100, 100, 0, 0, 0), 0, 0), true},
      {"three lit samples are 7.65", std::move(three_lit), false},
      {"bright pixels off the grid are not seen", with_pixel(solid(100, 100, 0, 0, 0), 5, 5), true},
      {"one pixel", solid(1, 1, 9, 9, 9), false},
      {"no pixels", CaptureFrame{}, true},
      {"buffer shorter than the size", std::move(short_buffer), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_black_frame(c.frame), c.black);
  }
}

}  // namespace
}  // namespace orvek::capture
