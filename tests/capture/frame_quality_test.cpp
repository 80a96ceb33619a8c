/*
 * Pins frame_quality_score to exact scores on synthetic RGBA frames. A painter lambda colours one
 * pixel at a time, painted() runs it over a whole buffer, and the tests compare the score with the
 * value expected for that pattern. They cover the brightness, contrast and colour terms, the
 * sampling step that follows from the frame width, and the zero for frames without enough data.
 */
#include "capture/frame_quality.h"

#include <cstdint>
#include <functional>

#include <gtest/gtest.h>

namespace orvek::capture {
namespace {

using Painter = std::function<void(std::uint32_t x, std::uint32_t y, std::uint8_t* rgba)>;

// The buffer starts filled with 255 and the painters below write just the first three bytes of a
// pixel, so alpha stays 255.
CaptureFrame painted(std::uint32_t width, std::uint32_t height, const Painter& paint) {
  CaptureFrame frame{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, 255)};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) paint(x, y, frame.rgba.data() + (std::size_t{y} * width + x) * 4);
  }
  return frame;
}

Painter grey(std::uint8_t v) {
  return [v](std::uint32_t, std::uint32_t, std::uint8_t* p) { p[0] = p[1] = p[2] = v; };
}

Painter rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return [=](std::uint32_t, std::uint32_t, std::uint8_t* p) {
    p[0] = r;
    p[1] = g;
    p[2] = b;
  };
}

// Alternating columns of two greys: mean (a + b) / 2, deviation |a − b| / 2
// when every column is sampled.
Painter stripes(std::uint8_t a, std::uint8_t b) {
  return [=](std::uint32_t x, std::uint32_t, std::uint8_t* p) { p[0] = p[1] = p[2] = (x % 2 == 0) ? a : b; };
}

TEST(FrameQualityTest, ScoresTheBrightnessContrastAndColourTerms) {
  struct Case {
    const char* name;
    std::uint32_t width;
    std::uint32_t height;
    Painter paint;
    double score;
  };
  // The two stripe rows share the mean 128 and differ in deviation: |28 − 228| / 2 = 100 against
  // |98 − 158| / 2 = 30.
  const Case cases[] = {
      {"black", 64, 36, grey(0), 20},
      {"white", 64, 36, grey(255), 10},
      {"mid grey: flat penalty and mid bonus", 64, 36, grey(128), 35},
      {"dim 20: -15", 30, 30, grey(20), 35},
      {"bright 210: base 30", 30, 30, grey(210), 30},
      {"grey 45: mid bonus without flat penalty", 30, 30, grey(45), 60},
      {"strong contrast: +15, no flat penalty", 30, 30, stripes(28, 228), 75},
      {"some contrast: +5", 30, 30, stripes(98, 158), 65},
      {"colourful mid tone", 30, 30, rgb(200, 80, 60), 45},
      {"one pixel", 1, 1, grey(128), 35},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(frame_quality_score(painted(c.width, c.height, c.paint)), c.score);
  }
}

// The steps match the integer division width / 20: 39 / 20 = 1 and 40 / 20 = 2.
TEST(FrameQualityTest, SamplesEveryColumnBelowFortyAndEveryTwentiethAbove) {
  // Width 39: step 1, so the stripes are seen (contrast bonus, no flat penalty).
  EXPECT_DOUBLE_EQ(frame_quality_score(painted(39, 10, stripes(28, 228))), 75);
  // Width 40: step 2 lands on even columns only: a flat dark-grey frame.
  EXPECT_DOUBLE_EQ(frame_quality_score(painted(40, 10, stripes(28, 228))), 35);
}

TEST(FrameQualityTest, EmptyOrShortFramesScoreZero) {
  EXPECT_EQ(frame_quality_score(CaptureFrame{}), 0.0);
  CaptureFrame short_frame = painted(8, 8, grey(128));
  // 8 x 8 pixels need 256 bytes, so 255 is the closest length that must be refused.
  short_frame.rgba.resize(short_frame.rgba.size() - 1);
  EXPECT_EQ(frame_quality_score(short_frame), 0.0);
}

}  // namespace
}  // namespace orvek::capture
