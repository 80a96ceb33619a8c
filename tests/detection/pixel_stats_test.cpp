#include "detection/pixel_stats.h"

#include <array>
#include <functional>

#include <gtest/gtest.h>

namespace orvek::detection {
namespace {

using Rgb = std::array<std::uint8_t, 3>;

ocr::RgbaImage solid(std::uint32_t width, std::uint32_t height, Rgb colour) {
  ocr::RgbaImage image{width, height, {}};
  for (std::uint32_t i = 0; i < width * height; ++i) image.rgba.insert(image.rgba.end(), {colour[0], colour[1], colour[2], 255});
  return image;
}

void paint(ocr::RgbaImage& image, std::uint32_t pixel_index, Rgb colour) {
  std::copy(colour.begin(), colour.end(), image.rgba.begin() + pixel_index * 4);
}

TEST(PixelStatsTest, LumaMean) {
  EXPECT_EQ(region_luma_mean(ocr::RgbaImage{}), 128.0);
  EXPECT_EQ(region_luma_mean(ocr::RgbaImage{3, 2, {}}), 128.0);  // malformed
  EXPECT_NEAR(region_luma_mean(solid(4, 2, {255, 255, 255})), 255.0, 1e-9);
  EXPECT_NEAR(region_luma_mean(solid(4, 2, {100, 0, 0})), 29.9, 1e-9);
  auto half = solid(2, 1, {0, 0, 0});
  paint(half, 1, {0, 200, 0});
  EXPECT_NEAR(region_luma_mean(half), 0.587 * 200 / 2, 1e-9);
}

TEST(PixelStatsTest, SaturationSamplesEveryFourthPixelAboveTheFloor) {
  // 8 pixels: samples are pixels 0 and 4.
  auto image = solid(8, 1, {200, 0, 0});  // unsampled pixels fully saturated
  paint(image, 0, {100, 50, 50});          // (100 - 50) / 100
  paint(image, 4, {10, 0, 0});             // largest channel not above 10: skipped
  EXPECT_NEAR(region_saturation_mean(image), 0.5, 1e-9);
  EXPECT_EQ(region_saturation_mean(solid(4, 4, {5, 5, 5})), 0.0);
  EXPECT_EQ(region_saturation_mean(ocr::RgbaImage{}), 0.0);
}

TEST(PixelStatsTest, DarkAndBrightCounts) {
  auto image = solid(9, 1, {100, 100, 100});  // samples 0, 4, 8
  paint(image, 0, {10, 10, 10});
  paint(image, 4, {250, 250, 250});
  paint(image, 1, {0, 0, 0});  // not sampled
  EXPECT_EQ(region_dark_fraction(image), (DarkBrightCounts{1, 1, 3}));
  EXPECT_EQ(region_dark_fraction(ocr::RgbaImage{}), DarkBrightCounts{});
}

capture::CaptureFrame noise_frame(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  capture::CaptureFrame frame{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  for (auto& byte : frame.rgba) {
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(seed >> 16);
  }
  return frame;
}

// The top-left pixel of every `step` x `step` square.
capture::CaptureFrame every_square(const capture::CaptureFrame& frame, std::uint32_t step) {
  const std::uint32_t width = (frame.width + step - 1) / step;
  const std::uint32_t height = (frame.height + step - 1) / step;
  capture::CaptureFrame out{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t from = (std::size_t{y} * step * frame.width + std::size_t{x} * step) * 4;
      std::copy_n(frame.rgba.begin() + static_cast<std::ptrdiff_t>(from), 4,
                  out.rgba.begin() + static_cast<std::ptrdiff_t>((std::size_t{y} * width + x) * 4));
    }
  }
  return out;
}

// A frame of every shade: the measures of a patch taken where it lies must
// equal those of its copy to the last bit, whatever its width and place
// (samples then fall at row ends and starts of every phase).
TEST(PixelStatsTest, APatchMeasuredInPlaceMatchesItsCopyToTheBit) {
  constexpr std::uint32_t kWidth = 37;
  constexpr std::uint32_t kHeight = 23;
  const capture::CaptureFrame frame = noise_frame(kWidth, kHeight, 12345);
  const ocr::PixelRect rects[] = {{0, 0, kWidth, kHeight}, {3, 2, 1, 9},  {5, 1, 3, 7},
                                  {10, 4, 5, 5},           {1, 0, 6, 17}, {30, 20, 7, 3}};
  for (const ocr::PixelRect& rect : rects) {
    SCOPED_TRACE(testing::Message() << rect.x << "," << rect.y << " " << rect.width << "x" << rect.height);
    const ocr::RgbaImage copy = ocr::crop_frame(frame, rect);
    const PixelPatch patch = frame_patch(frame, rect);
    EXPECT_EQ(region_luma_mean(patch), region_luma_mean(copy));
    EXPECT_EQ(region_saturation_mean(patch), region_saturation_mean(copy));
    EXPECT_EQ(region_dark_fraction(patch), region_dark_fraction(copy));
    EXPECT_GT(region_dark_fraction(patch).sampled, 0u);
  }
}

// On a frame drawn for 2160 lines or more a patch is measured on one pixel
// of each 2x2 square, as many as the same patch has at 1080 lines; below
// that (1440 lines, a 16:10 frame of 1200) on every pixel. The frames here
// are random: any pixel taken or left wrongly changes the sums.
TEST(PixelStatsTest, LargeFramesAreMeasuredOnAPixelOfEachSquare) {
  struct Case {
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t step;
  } cases[] = {{3840, 2160, 2}, {3840, 2400, 2}, {2560, 1440, 1}, {1920, 1200, 1}, {4000, 2160, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    const capture::CaptureFrame frame = noise_frame(c.width, c.height, c.width + c.height);
    const capture::CaptureFrame reduced = every_square(frame, c.step);
    const ocr::PixelRect rects[] = {{0, 0, c.width, c.height},
                                    {c.width * 3 / 10, c.height * 3 / 10, c.width * 4 / 10, c.height * 4 / 10},
                                    {2, 4, 7, 9},
                                    {c.width - 6, 10, 6, 5}};
    for (const ocr::PixelRect& rect : rects) {
      SCOPED_TRACE(testing::Message() << rect.x << "," << rect.y << " " << rect.width << "x" << rect.height);
      const ocr::PixelRect small{rect.x / c.step, rect.y / c.step, (rect.width + c.step - 1) / c.step,
                                 (rect.height + c.step - 1) / c.step};
      const PixelPatch patch = frame_patch(frame, rect);
      const ocr::RgbaImage copy = ocr::crop_frame(reduced, small);
      EXPECT_EQ(patch.width, copy.width);
      EXPECT_EQ(patch.height, copy.height);
      EXPECT_EQ(region_luma_mean(patch), region_luma_mean(copy));
      EXPECT_EQ(region_saturation_mean(patch), region_saturation_mean(copy));
      EXPECT_EQ(region_dark_fraction(patch), region_dark_fraction(copy));
    }
  }
}

// The mean of a patch as large as a 3840x2160 frame's centre: within a
// millionth of a millionth of the exact mean, and a patch of one grey is
// exactly its level, so no check flips at a threshold it meets.
TEST(PixelStatsTest, LumaMeanOfALargePatchIsTheExactMean) {
  constexpr std::uint32_t kWidth = 1536;
  constexpr std::uint32_t kHeight = 864;
  ocr::RgbaImage image{kWidth, kHeight, std::vector<std::uint8_t>(std::size_t{kWidth} * kHeight * 4)};
  std::uint32_t seed = 777;
  std::uint64_t weighted = 0;  // 1000 times the luma, summed exactly
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    for (int c = 0; c < 4; ++c) {
      seed = seed * 1103515245u + 12345u;
      image.rgba[i + c] = static_cast<std::uint8_t>(seed >> 16);
    }
    weighted += 299u * image.rgba[i] + 587u * image.rgba[i + 1] + 114u * image.rgba[i + 2];
  }
  const double exact = static_cast<double>(weighted) / 1000.0 / (double{kWidth} * kHeight);
  EXPECT_NEAR(region_luma_mean(image), exact, exact * 1e-12);
  for (const std::uint8_t level : {0, 15, 25, 110, 215, 255}) {
    SCOPED_TRACE(static_cast<int>(level));
    EXPECT_EQ(region_luma_mean(solid(640, 360, {level, level, level})), level);
  }
}

/// A frame whose right-hand panel has the given shares of dark and red samples.
capture::CaptureFrame panel_frame(double dark_share, double red_share) {
  constexpr std::uint32_t kWidth = 80;
  constexpr std::uint32_t kHeight = 40;
  capture::CaptureFrame frame{kWidth, kHeight, std::vector<std::uint8_t>(kWidth * kHeight * 4, 200)};
  // Panel: x 60..79 (20 wide), y 8..25 (18 high): 360 pixels, 90 samples.
  const std::uint32_t samples = 90;
  const auto dark = static_cast<std::uint32_t>(dark_share * samples);
  const auto red = static_cast<std::uint32_t>(red_share * samples);
  for (std::uint32_t s = 0; s < samples; ++s) {
    const std::uint32_t i = s * 4;
    const std::uint32_t x = 60 + i % 20;
    const std::uint32_t y = 8 + i / 20;
    std::uint8_t* px = &frame.rgba[(y * kWidth + x) * 4];
    if (s < dark) {
      px[0] = px[1] = px[2] = 10;
    } else if (s < dark + red) {
      px[0] = 200;
      px[1] = px[2] = 60;
    }
  }
  return frame;
}

TEST(PixelStatsTest, CombatPanelScoreLevels) {
  struct Case {
    const char* name;
    double dark;
    double red;
    double score;
  } cases[] = {
      {"red on dark", 0.45, 0.03, 25},
      {"some red on dark", 0.38, 0.012, 15},
      {"dark only", 0.32, 0.0, 8},
      {"bright panel", 0.1, 0.2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CombatPanelScore got = combat_report_panel_score(panel_frame(c.dark, c.red));
    EXPECT_EQ(got.score, c.score);
    EXPECT_NEAR(got.dark_share, static_cast<std::uint32_t>(c.dark * 90) / 90.0, 1e-9);
    EXPECT_NEAR(got.red_share, static_cast<std::uint32_t>(c.red * 90) / 90.0, 1e-9);
  }
}

TEST(PixelStatsTest, CombatPanelScoreOfATinyOrMalformedFrameIsZero) {
  EXPECT_EQ(combat_report_panel_score(capture::CaptureFrame{7, 4, std::vector<std::uint8_t>(7 * 4 * 4, 0)}),
            CombatPanelScore{});  // panel 2 wide but 1 high
  EXPECT_EQ(combat_report_panel_score(capture::CaptureFrame{80, 40, {}}), CombatPanelScore{});
  const auto dark = combat_report_panel_score(capture::CaptureFrame{8, 5, std::vector<std::uint8_t>(8 * 5 * 4, 0)});
  EXPECT_EQ(dark.score, 8);  // panel 2x2: every sample dark
}

}  // namespace
}  // namespace orvek::detection
