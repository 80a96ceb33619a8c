#include "ocr/pixel_digits.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <span>
#include <string_view>
#include <vector>

#include "fixtures/frame_dump.h"
#include "fixtures/hud_frame.h"
#include "fixtures/score_digits.h"
#include "ocr/score_pair_reader.h"
#include "ocr/screen_regions.h"

namespace orvek::ocr {
namespace {

struct Resolution {
  std::uint32_t width;
  std::uint32_t height;
};

// A mask from rows of '#' (ink) and '.', each cell `scale` pixels square,
// with a margin of background around it.
InkMask mask_from(std::span<const std::string_view> rows, std::uint32_t scale, std::uint32_t margin = 3) {
  const auto w = static_cast<std::uint32_t>(rows.front().size()) * scale + 2 * margin;
  const auto h = static_cast<std::uint32_t>(rows.size()) * scale + 2 * margin;
  InkMask mask{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h, 0)};
  for (std::uint32_t y = 0; y < h - 2 * margin; ++y) {
    for (std::uint32_t x = 0; x < w - 2 * margin; ++x) {
      if (rows[y / scale][x / scale] == '#') mask.ink[(y + margin) * w + x + margin] = 1;
    }
  }
  return mask;
}

InkMask mask_from(std::initializer_list<std::string_view> rows, std::uint32_t scale, std::uint32_t margin = 3) {
  const std::vector<std::string_view> list(rows);
  return mask_from(std::span<const std::string_view>(list), scale, margin);
}

TEST(LanczosTest, KernelValuesAndTapSum) {
  EXPECT_DOUBLE_EQ(lanczos3_kernel(0.0), 1.0);
  for (const double x : {1.0, 2.0, -1.0, -2.0}) EXPECT_NEAR(lanczos3_kernel(x), 0.0, 1e-12) << x;
  for (const double x : {3.0, -3.0, 3.5, 100.0}) EXPECT_EQ(lanczos3_kernel(x), 0.0) << x;
  EXPECT_DOUBLE_EQ(lanczos3_kernel(0.7), lanczos3_kernel(-0.7));
  // sinc(1/2)·sinc(1/6) = (2/π)·(3/π)
  EXPECT_NEAR(lanczos3_kernel(0.5), 6.0 / (M_PI * M_PI), 1e-12);
  // The six taps half-way between two pixels: 2·(L(0.5) + L(1.5) + L(2.5)).
  double sum = 0;
  for (int k = -3; k < 3; ++k) sum += lanczos3_kernel(k + 0.5);
  EXPECT_NEAR(sum, 0.994298, 1e-6);
}

RgbaImage solid_rgba(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  RgbaImage image{w, h, {}};
  for (std::uint32_t i = 0; i < w * h; ++i) image.rgba.insert(image.rgba.end(), {r, g, b, 255});
  return image;
}

TEST(LanczosTest, ResampleKeepsFlatAreasAndClampsRinging) {
  const RgbImage flat = resize_lanczos3_rgb(solid_rgba(5, 3, 10, 128, 250), 40, 24);
  ASSERT_EQ(flat.width, 40u);
  ASSERT_EQ(flat.height, 24u);
  ASSERT_EQ(flat.rgb.size(), 40u * 24 * 3);
  for (std::size_t i = 0; i < flat.rgb.size(); i += 3) {
    ASSERT_EQ(flat.rgb[i], 10);
    ASSERT_EQ(flat.rgb[i + 1], 128);
    ASSERT_EQ(flat.rgb[i + 2], 250);
  }
  // A black-to-white step rings past both ends; the output stays in 0..255
  // and keeps the step's two levels far from it.
  RgbaImage step = solid_rgba(8, 1, 0, 0, 0);
  for (std::uint32_t x = 4; x < 8; ++x) step.rgba[x * 4] = step.rgba[x * 4 + 1] = step.rgba[x * 4 + 2] = 255;
  const RgbImage up = resize_lanczos3_rgb(step, 64, 1);
  EXPECT_EQ(up.rgb[0], 0);
  EXPECT_EQ(up.rgb[63 * 3], 255);
  EXPECT_TRUE(resize_lanczos3_rgb(RgbaImage{}, 8, 8).rgb.empty());
  EXPECT_TRUE(resize_lanczos3_rgb(RgbaImage{2, 2, {1, 2, 3}}, 8, 8).rgb.empty());
}

TEST(PixelDigitsTest, InkIsBrightAndColourless) {
  struct Case {
    std::uint8_t r, g, b;
    bool ink;
  };
  const Case cases[] = {
      {190, 190, 190, true}, {189, 200, 200, false}, {200, 235, 215, true},
      {200, 236, 215, false}, {255, 255, 255, true}, {110, 230, 200, false},
  };
  for (const Case& c : cases) {
    const InkMask mask = ink_mask_of(RgbImage{1, 1, {c.r, c.g, c.b}});
    EXPECT_EQ(mask.ink[0] != 0, c.ink) << int(c.r) << "," << int(c.g) << "," << int(c.b);
  }
}

TEST(PixelDigitsTest, ClassifiesHandMadeMasks) {
  struct Case {
    const char* name;
    InkMask mask;
    std::optional<std::uint8_t> digit;
  };
  const std::vector<Case> cases{
      {"ring", mask_from(fixtures::block_digit_rows(0), 4), 0},
      {"stem and flag", mask_from(fixtures::block_digit_rows(1), 4), 1},
      {"bars open to the left", mask_from(fixtures::block_digit_rows(3), 4), 3},
      {"bars open to the right", mask_from(fixtures::block_digit_rows(2), 4), 2},
      {"ring at another size", mask_from(fixtures::block_digit_rows(0), 9), 0},
      // Holes whose centre column is over a third ink: not a 0.
      {"ring with a heavy centre", mask_from({".###.", "#.#.#", "#...#", "#...#", "#...#", "#.#.#", ".###."}, 4),
       std::nullopt},
      // Thin strokes, round and holed like a 0, but one crosses the middle.
      {"eight",
       mask_from({"#####", "#...#", "#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#", "#...#", "#####"}, 4),
       std::nullopt},
      {"nine",
       mask_from({"#####", "#...#", "#...#", "#...#", "#...#", "#####", "....#", "....#", "....#", "....#", "#####"}, 4),
       std::nullopt},
      {"tall ring",
       mask_from({"#####", "#...#", "#...#", "#...#", "#...#", "#...#", "#...#", "#...#", "#...#", "#...#", "#####"}, 4),
       0},
      // Two figures side by side: the larger alone would read 12 as 2.
      {"twelve",
       mask_from({"##.#####", ".#.....#", ".#.#####", ".#.#....", ".#.#....", ".#.#....", ".#.#....", ".#.#....",
                  ".#.#####"},
                 4),
       std::nullopt},
      {"wide blob", mask_from({"########", "########", "########", "########"}, 4), std::nullopt},
      {"solid block is too full", mask_from({"####", "####", "####", "####", "####", "####"}, 4), std::nullopt},
      {"too low", mask_from({"###", "#.#", "###"}, 2), std::nullopt},  // 6 pixels high
      {"nothing of 20 pixels", mask_from({"#.#", "...", "#.#"}, 4), std::nullopt},
      {"empty", mask_from({"....", "....", "....", "...."}, 4), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classify_digit_mask(c.mask), c.digit);
  }
}

TEST(PixelDigitsTest, TwoAgainstThreeTurnsOnTheLeftThird) {
  // One blob of aspect 0.5, full top and bottom bars and an empty middle:
  // with its left third nearly empty it is a 3, with a left stroke a 2.
  std::vector<std::string_view> three{"######", ".....#", ".....#", ".#####"};
  std::vector<std::string_view> two = three;
  three.insert(three.end(), 7, ".....#");
  two.insert(two.end(), 7, "#.....");
  three.push_back("######");
  two.push_back("######");
  EXPECT_EQ(classify_digit_mask(mask_from(std::span<const std::string_view>(three), 3)), 3);
  EXPECT_EQ(classify_digit_mask(mask_from(std::span<const std::string_view>(two), 3)), 2);
}

TEST(PixelDigitsTest, LargestBlobDecides) {
  // A "1" and a smaller speck: the "1" is read.
  InkMask mask = mask_from(fixtures::block_digit_rows(1), 4, 12);
  for (std::uint32_t y = 0; y < 5; ++y) {
    for (std::uint32_t x = 0; x < 5; ++x) mask.ink[y * mask.width + x] = 1;
  }
  EXPECT_EQ(find_ink_components(mask).size(), 2u);
  EXPECT_EQ(classify_digit_mask(mask), 1);
}

TEST(PixelDigitsTest, OtherInkInsideTheBoxIsNoBackground) {
  // A ring with a separate dot in its hole: still a ring with a hole.
  InkMask mask = mask_from(fixtures::block_digit_rows(0), 4);
  const std::uint32_t cx = 3 + 10;
  const std::uint32_t cy = 3 + 14;
  for (std::uint32_t y = cy - 1; y <= cy; ++y) {
    for (std::uint32_t x = cx - 1; x <= cx; ++x) mask.ink[y * mask.width + x] = 1;
  }
  const auto blobs = find_ink_components(mask);
  ASSERT_EQ(blobs.size(), 1u);  // the dot is under 20 pixels
  EXPECT_TRUE(component_has_hole(mask, blobs.front()));
  EXPECT_EQ(classify_digit_mask(mask), 0);
}

TEST(PixelDigitsTest, EqualBlobsTheLaterOneWins) {
  // A bar found first and a "1" of the same pixel count found later: the
  // "1" is read; choosing the bar would give nothing (too low).
  std::vector<std::string_view> rows{"#########.##"};
  rows.insert(rows.end(), 7, "...........#");
  const InkMask mask = mask_from(std::span<const std::string_view>(rows), 4);
  const auto blobs = find_ink_components(mask);
  ASSERT_EQ(blobs.size(), 2u);
  ASSERT_EQ(blobs[0].pixels, blobs[1].pixels);
  EXPECT_LT(blobs[0].min_x, blobs[1].min_x);
  EXPECT_EQ(classify_digit_mask(mask), 1);
}

// Empty stretches of a row are passed over eight columns at a time: blobs
// whose first column opens a word, ends one, or lies in a row's last
// columns past its whole words are all found, with any non-zero byte as ink.
TEST(PixelDigitsTest, BlobsAreFoundWhereverTheirFirstColumnLies) {
  struct Case {
    const char* name;
    std::uint32_t width;
    std::vector<std::uint32_t> lefts;
    std::uint8_t ink;
  };
  const Case cases[] = {
      {"at the start of words", 21, {0, 8, 16}, 1},
      {"at the end of a word and past the whole words", 19, {3, 14}, 1},
      {"a byte other than 1", 13, {7}, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InkMask mask{c.width, 6, std::vector<std::uint8_t>(c.width * 6u, 0)};
    for (const std::uint32_t left : c.lefts) {
      for (std::uint32_t y = 1; y < 6; ++y) {
        for (std::uint32_t x = left; x < left + 5; ++x) mask.ink[y * c.width + x] = c.ink;
      }
    }
    const auto blobs = find_ink_components(mask);
    ASSERT_EQ(blobs.size(), c.lefts.size());
    for (std::size_t i = 0; i < blobs.size(); ++i) {
      EXPECT_EQ(blobs[i].min_x, c.lefts[i]);
      EXPECT_EQ(blobs[i].pixels, 25u);
    }
  }
}

TEST(PixelDigitsTest, ZoneRatio) {
  const InkMask mask = mask_from({"##..", "##..", "....", "...."}, 1, 0);
  EXPECT_FLOAT_EQ(zone_ink_ratio(mask, {0, 0}, 0, 2, 0, 2), 1.0f);
  EXPECT_FLOAT_EQ(zone_ink_ratio(mask, {0, 0}, 0, 4, 0, 4), 0.25f);
  EXPECT_FLOAT_EQ(zone_ink_ratio(mask, {1, 1}, 0, 2, 0, 2), 0.25f);
  EXPECT_FLOAT_EQ(zone_ink_ratio(mask, {0, 0}, 2, 2, 0, 4), 0.0f);
  EXPECT_FLOAT_EQ(zone_ink_ratio(mask, {0, 0}, 0, 4, 3, 1), 0.0f);
}

TEST(PixelDigitsTest, IterativeFillCopesWithAFullHighResolutionBox) {
  // One blob over the whole left box at 1080 lines scaled 8x: far deeper
  // than any call stack would take.
  InkMask mask{1192, 448, std::vector<std::uint8_t>(1192u * 448, 1)};
  const auto blobs = find_ink_components(mask);
  ASSERT_EQ(blobs.size(), 1u);
  EXPECT_EQ(blobs[0].pixels, 1192u * 448);
}

TEST(PixelDigitsTest, ScoreBoxGeometry) {
  struct Case {
    const char* name;
    std::uint32_t w, h;
    double x, fw;
    PixelRect box;
  };
  const Case cases[] = {
      {"left at 1080p", 1920, 1080, kLeftDigitX, kLeftDigitW, {777, 30, 149, 56}},
      {"right at 4K", 3840, 2160, kRightDigitX, kRightDigitW, {2092, 60, 376, 112}},
      {"tiny frame", 4, 4, kRightDigitX, kRightDigitW, {2, 0, 1, 1}},
      {"box past the right edge", 100, 100, 0.98, 0.1, {98, 2, 2, 5}},
      {"fraction out of range", 100, 100, 7.0, -1.0, {99, 2, 1, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(score_digit_box(c.w, c.h, c.x, c.fw), c.box);
  }
}

// Above 1080 lines the box comes out at its 1080-line size, so a 4K box is
// not enlarged into four times the pixels for the same digit.
TEST(PixelDigitsTest, ScaledSizeIsThe1080LineSize) {
  struct Case {
    const char* name;
    PixelRect box;
    std::uint32_t frame_height;
    bool normalize;
    ScaledSize size;
  };
  const Case cases[] = {
      {"1080 lines: eight times", {777, 30, 149, 56}, 1080, true, {1192, 448}},
      {"720 lines: eight times", {518, 20, 99, 37}, 720, true, {792, 296}},
      {"4K: four times", {2092, 60, 376, 112}, 2160, true, {1504, 448}},
      {"1440 lines: six times", {1036, 40, 199, 75}, 1440, true, {1194, 450}},
      {"4K, normalisation off", {2092, 60, 376, 112}, 2160, false, {3008, 896}},
      {"very tall frame: never below the box", {10, 10, 40, 20}, 17280, true, {40, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(score_digit_scaled_size(c.box, c.frame_height, c.normalize), c.size);
  }
}

TEST(PixelDigitsTest, ReadsBlockDigitsFromFrames) {
  struct Case {
    std::uint32_t w, h;
    std::uint8_t left, right;
  };
  const Case cases[] = {{1920, 1080, 1, 0}, {1920, 1080, 2, 3}, {2560, 1440, 3, 1},
                        {2560, 1440, 0, 2}, {3840, 2160, 2, 1}, {3840, 2160, 0, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.h) + " " + std::to_string(c.left) + "-" + std::to_string(c.right));
    const auto frame = fixtures::score_digits_frame(c.w, c.h, c.left, c.right);
    EXPECT_EQ(read_score_digits_pixels(frame, kLeftDigitX, kLeftDigitW), c.left);
    EXPECT_EQ(read_score_digits_pixels(frame, kRightDigitX, kRightDigitW), c.right);
  }
}

TEST(PixelDigitsTest, TwoFigureScoreIsNoDigit) {
  auto frame = fixtures::score_digits_frame(1920, 1080, 3, 2);
  const auto right = *screen_region("score_win_right");
  const auto centre_x = static_cast<std::uint32_t>((right.x + right.w / 2) * frame.width);
  const auto centre_y = static_cast<std::uint32_t>((right.y + right.h / 2) * frame.height);
  const std::uint32_t cell = frame.height / 216;
  fixtures::paint_block_glyph(frame, fixtures::block_digit_rows(1), centre_x - 6 * cell, centre_y, cell);
  EXPECT_EQ(read_score_digits_pixels(frame, kLeftDigitX, kLeftDigitW), 3);
  EXPECT_EQ(read_score_digits_pixels(frame, kRightDigitX, kRightDigitW), std::nullopt);
}

// Score figures on the panels the real frames show: the right-hand panel
// nearly white over a bright scene with the red portrait panel beside it (a
// video frame's 0 read as nothing: the panel and the scene's outline along
// the red were ink), snow reaching into the box from its top edge beside the
// 0 (it outweighed the 0), and a white line through the strip that the 2 of
// a 12 touches (the 1 left alone is no score).
TEST(PixelDigitsTest, FiguresAgainstTheirOwnPanel) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> right;  // the figures, left to right
    bool bright_panel;
    bool snow;
    bool line_through_the_last_figure;
    std::optional<std::uint8_t> digit;
  };
  const std::vector<Case> cases{
      {"dark panel", {0}, false, false, false, 0},
      {"near-white panel", {0}, true, false, false, 0},
      {"near-white panel, a 1", {1}, true, false, false, 1},
      {"near-white panel, two figures", {1, 0}, true, false, false, std::nullopt},
      {"snow from the box's top edge", {0}, false, true, false, 0},
      {"a line through the 2 of a 12", {1, 2}, false, false, true, std::nullopt},
  };
  const auto right = *screen_region("score_win_right");
  const auto left = *screen_region("score_win_left");
  for (const Resolution& size : {Resolution{1920, 1080}, Resolution{1280, 720}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(size.height));
      fixtures::HudFrameBuilder hud(size.width, size.height, {60, 70, 80});
      hud.fill_rect({0.28, 0.015, 0.44, 0.09}, {25, 30, 38});
      if (c.bright_panel) {
        hud.fill_rect({0.50, 0.0, 0.22, 0.12}, {214, 216, 214});
        hud.fill_rect({0.628, 0.033, 0.09, 0.042}, {150, 60, 62});
      }
      if (c.snow) hud.fill_rect({0.546, 0.0, 0.008, 0.06}, {236, 238, 238});
      const std::uint32_t cell = size.height / 216;
      const auto centre_x = static_cast<std::uint32_t>((right.x + right.w / 2) * size.width);
      if (c.line_through_the_last_figure) {
        const double x = static_cast<double>(centre_x + 2 * cell) / size.width;
        const fixtures::FractionPoint line[] = {{x, 0.0}, {x, 0.2}};
        hud.polyline(line, {240, 240, 240}, 0.002);
      }
      auto frame = hud.build();
      const auto centre_y = static_cast<std::uint32_t>((right.y + right.h / 2) * size.height);
      fixtures::paint_block_glyph(frame, fixtures::block_digit_rows(1),
                                  static_cast<std::uint32_t>((left.x + left.w / 2) * size.width), centre_y, cell);
      for (std::size_t i = 0; i < c.right.size(); ++i) {
        const std::uint32_t shift = static_cast<std::uint32_t>(c.right.size() - 1 - i) * 6 * cell;
        fixtures::paint_block_glyph(frame, fixtures::block_digit_rows(c.right[i]), centre_x - shift, centre_y, cell);
      }
      fixtures::DumpOnFailure dump(frame, "score_panel");
      EXPECT_EQ(read_score_digits_pixels(frame, kLeftDigitX, kLeftDigitW), 1);
      EXPECT_EQ(read_score_digits_pixels(frame, kRightDigitX, kRightDigitW), c.digit);
    }
  }
}

// Two score boxes show one figure when their figures' grids overlap
// nearly whole, whatever the figure's size in each box.
TEST(PixelDigitsTest, FigureShapesTellTheSameFigureFromAnother) {
  const auto overlap = [](const capture::CaptureFrame& frame) {
    const auto left = score_figure_shape(frame, kLeftDigitX, kLeftDigitW);
    const auto right = score_figure_shape(frame, kRightDigitX, kRightDigitW);
    EXPECT_TRUE(left && right);
    return left && right ? figure_overlap(*left, *right) : 0.0;
  };
  struct Case {
    std::uint8_t left, right;
    bool same;
  };
  const Case cases[] = {{3, 3, true}, {0, 0, true}, {2, 3, false}, {0, 1, false}, {1, 2, false}, {0, 3, false}};
  for (const Resolution& size : {Resolution{1280, 720}, Resolution{1920, 1080}, Resolution{3840, 2160}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(size.height) + ": " + std::to_string(c.left) + " and " + std::to_string(c.right));
      const double o = overlap(fixtures::score_digits_frame(size.width, size.height, c.left, c.right));
      if (c.same) {
        EXPECT_GE(o, 0.95);
      } else {
        EXPECT_LT(o, 0.8);
      }
    }
  }
  // The same 2 drawn larger on the right.
  auto frame = fixtures::score_digits_frame(1920, 1080, 2, 9);
  const auto right = *screen_region("score_win_right");
  fixtures::paint_block_glyph(frame, fixtures::block_digit_rows(2),
                              static_cast<std::uint32_t>((right.x + right.w / 2) * frame.width),
                              static_cast<std::uint32_t>((right.y + right.h / 2) * frame.height), 6);
  EXPECT_GE(overlap(frame), 0.95);

  const capture::CaptureFrame empty = fixtures::score_digits_frame(1920, 1080, 9, 9);
  EXPECT_EQ(score_figure_shape(empty, kLeftDigitX, kLeftDigitW), std::nullopt);
}

// Two figures of one shape in one box are a score of two figures: the
// engine's lone 1 of an 11 is read short.
TEST(PixelDigitsTest, AFigureBesideOneOfItsShapeHasATwin) {
  struct Case {
    std::uint8_t first, second;  // 9 for none
    bool twin;
  };
  const Case cases[] = {{1, 1, true}, {3, 3, true}, {1, 9, false}, {1, 2, false}, {2, 3, false}};
  for (const Resolution& size : {Resolution{1280, 720}, Resolution{1920, 1080}, Resolution{3840, 2160}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(size.height) + ": " + std::to_string(c.first) + std::to_string(c.second));
      capture::CaptureFrame frame = fixtures::score_digits_frame(size.width, size.height, 9, 9);
      fixtures::paint_glyph_in_region(frame, "score_win_left", fixtures::block_digit_rows(c.first), -3);
      fixtures::paint_glyph_in_region(frame, "score_win_left", fixtures::block_digit_rows(c.second), 3);
      const auto shape = score_figure_shape(frame, kLeftDigitX, kLeftDigitW);
      ASSERT_TRUE(shape.has_value());
      EXPECT_EQ(shape->has_twin, c.twin);
    }
  }
}

// The HUD's 6 closes a ring in its lower half; a 0 closes one over its
// whole height, and a 4 none.
TEST(PixelDigitsTest, ASixsRingStandsInItsLowerHalf) {
  static constexpr std::array<std::string_view, 7> kNine{"#####", "#...#", "#...#", "#####", "....#", "....#", "#####"};
  struct Case {
    const char* name;
    std::span<const std::string_view> rows;
    bool lower_ring;
  };
  const Case cases[] = {{"six", fixtures::block_six_rows(), true},
                        {"zero", fixtures::block_digit_rows(0), false},
                        {"open four", fixtures::block_open_four_rows(), false},
                        {"nine", kNine, false}};
  for (const Resolution& size : {Resolution{1280, 720}, Resolution{1920, 1080}, Resolution{3840, 2160}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(size.height) + ": " + c.name);
      capture::CaptureFrame frame = fixtures::score_digits_frame(size.width, size.height, 9, 9);
      fixtures::paint_glyph_in_region(frame, "score_win_left", c.rows);
      const auto shape = score_figure_shape(frame, kLeftDigitX, kLeftDigitW);
      ASSERT_TRUE(shape.has_value());
      EXPECT_EQ(shape->lower_ring, c.lower_ring);
    }
  }
}

TEST(PixelDigitsTest, MalformedFramesYieldNothing) {
  capture::CaptureFrame short_buffer{1920, 1080, std::vector<std::uint8_t>(100, 255)};
  EXPECT_EQ(read_score_digits_pixels(short_buffer, kLeftDigitX, kLeftDigitW), std::nullopt);
  capture::CaptureFrame empty{0, 0, {}};
  EXPECT_EQ(read_score_digits_pixels(empty, kLeftDigitX, kLeftDigitW), std::nullopt);
  capture::CaptureFrame zero_width{0, 1080, {}};
  EXPECT_EQ(read_score_digits_pixels(zero_width, kLeftDigitX, kLeftDigitW), std::nullopt);
  EXPECT_EQ(score_figure_shape(short_buffer, kLeftDigitX, kLeftDigitW), std::nullopt);
  EXPECT_EQ(score_figure_shape(empty, kLeftDigitX, kLeftDigitW), std::nullopt);
}

}  // namespace
}  // namespace orvek::ocr
