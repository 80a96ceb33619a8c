#include "ocr/region_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "ocr/float_bytes.h"

namespace orvek::ocr {
namespace {

RgbaImage grey_row(std::vector<std::uint8_t> values) {
  RgbaImage image{static_cast<std::uint32_t>(values.size()), 1, {}};
  for (auto v : values) image.rgba.insert(image.rgba.end(), {v, v, v, 255});
  return image;
}

std::vector<int> reds(const RgbaImage& image) {
  std::vector<int> out;
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) out.push_back(image.rgba[i]);
  return out;
}

TEST(ResizeTriangleTest, EnlargesLinearlyAndShrinksByAveraging) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> row;
    std::uint32_t width;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {"x2 interpolates between neighbours, edges held", {0, 255}, 4, {0, 64, 191, 255}},
      {"identity", {3, 7, 11}, 3, {3, 7, 11}},
      {"a stripe pattern shrinks to its mean", {0, 255, 0, 255}, 1, {128}},
      {"flat stays flat when enlarged", {90, 90, 90}, 17, std::vector<int>(17, 90)},
      {"flat stays flat when shrunk", {90, 90, 90, 90, 90, 90, 90}, 3, {90, 90, 90}},
      // Between 0 and 2 the x2 pixels fall on 0.5 and 1.5: away from zero,
      // not to the even neighbour or down.
      {"halves round away from zero", {0, 2}, 4, {0, 1, 2, 2}},
      {"x3 puts each pixel's thirds on its neighbours", {10, 200, 30}, 9, {10, 10, 73, 137, 200, 143, 87, 30, 30}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RgbaImage out = resize_triangle(grey_row(c.row), c.width, 1);
    ASSERT_EQ(out.width, c.width);
    ASSERT_EQ(out.height, 1u);
    EXPECT_EQ(reds(out), c.expected);
  }
}

// The two roundings differ only on the float just under one half. Twice the
// row, twenty values, puts it both in the sixteen-at-once run and in the
// tail done one at a time.
TEST(FloatBytesTest, BothRoundingsOnTheRunsAndTheTail) {
  const std::vector<float> row{-1.0f, 0.0f, 0.5f, 1.5f, 2.5f, 127.49999f, 0.49999997f, 254.5f, 255.4f, 300.0f};
  const std::vector<int> as_lround{0, 0, 1, 2, 3, 127, 0, 255, 255, 255};
  const std::vector<int> from_sum{0, 0, 1, 2, 3, 127, 1, 255, 255, 255};
  std::vector<float> values = row;
  values.insert(values.end(), row.begin(), row.end());
  const auto twice = [](const std::vector<int>& half) {
    std::vector<int> out = half;
    out.insert(out.end(), half.begin(), half.end());
    return out;
  };
  std::vector<std::uint8_t> out(values.size());
  bytes_rounded_as_lround(values.data(), values.size(), out.data());
  EXPECT_EQ(std::vector<int>(out.begin(), out.end()), twice(as_lround));
  bytes_rounded_from_sum(values.data(), values.size(), out.data());
  EXPECT_EQ(std::vector<int>(out.begin(), out.end()), twice(from_sum));
}

TEST(ResizeTriangleTest, BothAxesAndEmptyInput) {
  RgbaImage image{2, 2, {0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255}};
  const RgbaImage tall = resize_triangle(image, 2, 4);
  ASSERT_EQ(tall.rgba.size(), 2u * 4 * 4);
  // Column 0 from top to bottom: 0, 64, 191, 255 (the vertical pass).
  EXPECT_EQ(tall.rgba[0], 0);
  EXPECT_EQ(tall.rgba[2 * 4 * 1], 64);
  EXPECT_EQ(tall.rgba[2 * 4 * 2], 191);
  EXPECT_EQ(tall.rgba[2 * 4 * 3], 255);
  EXPECT_EQ(tall.rgba[3], 255);  // alpha is resampled like the colours

  EXPECT_TRUE(resize_triangle(RgbaImage{}, 4, 4).rgba.empty());
  EXPECT_TRUE(resize_triangle(image, 0, 4).rgba.empty());
  EXPECT_TRUE(resize_triangle(RgbaImage{2, 2, {1, 2, 3}}, 4, 4).rgba.empty());
}

// A whole-factor box keeps a stroke that fills its block at full contrast,
// where the triangle's wider reach spreads it over the neighbours.
TEST(ReduceBoxTest, BlocksAverageAndStrokesKeepTheirContrast) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> row;
    std::uint32_t factor;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {"a two-pixel stroke on a block stays full", {40, 40, 250, 250, 40, 40}, 2, {40, 250, 40}},
      {"a stroke across two blocks halves in each", {40, 250, 250, 40}, 2, {145, 145}},
      {"the last block is cut by the edge", {10, 20, 30, 40, 90}, 2, {15, 35, 90}},
      {"a factor of three", {0, 0, 3, 9, 9, 9}, 3, {1, 9}},
      {"a factor below two leaves the image", {3, 7, 11}, 1, {3, 7, 11}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RgbaImage out = reduce_box(grey_row(c.row), c.factor);
    ASSERT_EQ(out.width, c.expected.size());
    ASSERT_EQ(out.height, 1u);
    EXPECT_EQ(reds(out), c.expected);
  }
  // Both axes: a 2x2 block of four values is their rounded mean, alpha too.
  const RgbaImage square{2, 3, {0, 0, 0, 255, 100, 100, 100, 255, 50, 50, 50, 255, 51, 51, 51, 255,
                                7, 7, 7, 0, 9, 9, 9, 0}};
  const RgbaImage half = reduce_box(square, 2);
  ASSERT_EQ(half.width, 1u);
  ASSERT_EQ(half.height, 2u);
  EXPECT_EQ(reds(half), (std::vector<int>{50, 8}));
  EXPECT_EQ(half.rgba[3], 255);
  EXPECT_EQ(half.rgba[7], 0);
  EXPECT_EQ(reduce_box(RgbaImage{2, 2, {1, 2, 3}}, 2).rgba.size(), 3u);  // malformed: left as it is
}

// Area averaging at a share that is no whole factor: each pixel is the mean
// of what it covers, so a stroke's ink is kept in full across its two
// pixels, and a whole factor gives the box's blocks.
TEST(ShrinkAreaTest, EachPixelIsTheMeanOfTheAreaItCovers) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> row;
    std::uint32_t width;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {"four to three: a stroke shares its ink by the area it covers", {40, 40, 240, 40}, 3, {40, 140, 90}},
      {"a whole factor is the box", {40, 40, 250, 250, 40, 40}, 3, {40, 250, 40}},
      {"a stripe pattern shrinks to its mean", {0, 255, 0, 255}, 1, {128}},
      {"flat stays flat", {90, 90, 90, 90, 90, 90, 90}, 3, {90, 90, 90}},
      {"no larger than the source: left as it is", {3, 7, 11}, 5, {3, 7, 11}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RgbaImage out = shrink_area(grey_row(c.row), c.width, 1);
    ASSERT_EQ(out.width, c.expected.size());
    ASSERT_EQ(out.height, 1u);
    EXPECT_EQ(reds(out), c.expected);
  }
  // Both axes: three rows to two, alpha too.
  const RgbaImage column{1, 3, {0, 0, 0, 255, 90, 90, 90, 255, 30, 30, 30, 0}};
  const RgbaImage shrunk = shrink_area(column, 1, 2);
  ASSERT_EQ(shrunk.height, 2u);
  EXPECT_EQ(reds(shrunk), (std::vector<int>{30, 50}));
  EXPECT_EQ(shrunk.rgba[3], 255);
  EXPECT_EQ(shrunk.rgba[7], 85);
  EXPECT_TRUE(shrink_area(RgbaImage{}, 1, 1).rgba.empty());
  EXPECT_TRUE(shrink_area(RgbaImage{2, 2, {1, 2, 3}}, 1, 1).rgba.empty());
}

TEST(CropFrameTest, CopiesTheRectangleRowByRow) {
  capture::CaptureFrame frame{4, 3, {}};
  for (std::uint8_t i = 0; i < 12; ++i) frame.rgba.insert(frame.rgba.end(), {i, 0, 0, 255});
  const RgbaImage crop = crop_frame(frame, PixelRect{1, 1, 2, 2});
  EXPECT_EQ(reds(crop), (std::vector<int>{5, 6, 9, 10}));
}

TEST(BinarizeTest, DarkestChannelAgainstTheThreshold) {
  struct Case {
    std::array<std::uint8_t, 3> rgb;
    std::uint8_t threshold;
    std::uint8_t expected;
  };
  const Case cases[] = {
      {{200, 200, 200}, 165, 0},  {{200, 150, 200}, 165, 255}, {{165, 255, 255}, 165, 0},
      {{255, 164, 255}, 165, 255}, {{0, 0, 0}, 0, 0},           {{254, 254, 254}, 255, 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.rgb[0]} << "," << int{c.rgb[1]} << "," << int{c.rgb[2]} << " @"
                                    << int{c.threshold});
    RgbaImage image{1, 1, {c.rgb[0], c.rgb[1], c.rgb[2], 10}};
    binarize_in_place(image, c.threshold);
    EXPECT_EQ(image.rgba, (std::vector<std::uint8_t>{c.expected, c.expected, c.expected, 255}));
  }
}

// With a red spread, pure red is ink beside the light pixels: the red
// countdown's figures, not its paler red panel, a pink glare, a yellow
// overlay line or a grey panel.
TEST(BinarizeTest, RedSpreadKeepsPureRedToo) {
  struct Case {
    const char* name;
    std::array<std::uint8_t, 3> rgb;
    std::uint8_t spread;
    std::uint8_t expected;
  };
  const Case cases[] = {
      {"red figure", {255, 0, 0}, 170, 0},
      {"red figure, no spread asked", {255, 0, 0}, 0, 255},
      {"just at the spread", {200, 30, 20}, 170, 0},
      {"red panel", {205, 92, 84}, 170, 255},
      {"pink glare", {255, 165, 164}, 170, 255},
      {"yellow overlay line", {250, 232, 40}, 170, 255},
      {"white figure", {250, 250, 250}, 170, 0},
      {"grey panel", {180, 184, 188}, 170, 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RgbaImage image{1, 1, {c.rgb[0], c.rgb[1], c.rgb[2], 10}};
    binarize_in_place(image, 220, c.spread);
    EXPECT_EQ(image.rgba, (std::vector<std::uint8_t>{c.expected, c.expected, c.expected, 255}));
  }
}

// A threshold cut as rows of '#' (ink) and '.' (paper).
std::vector<std::string> stroke_rows(const RgbaImage& image) {
  std::vector<std::string> rows;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    std::string row;
    for (std::uint32_t x = 0; x < image.width; ++x) row.push_back(image.rgba[(y * image.width + x) * 4] == 0 ? '#' : '.');
    rows.push_back(row);
  }
  return rows;
}

RgbaImage stroke_cut(const std::vector<std::string>& rows) {
  RgbaImage image{static_cast<std::uint32_t>(rows[0].size()), static_cast<std::uint32_t>(rows.size()), {}};
  for (const std::string& row : rows) {
    for (const char c : row) {
      const std::uint8_t level = c == '#' ? 0 : 255;
      image.rgba.insert(image.rgba.end(), {level, level, level, 255});
    }
  }
  return image;
}

// The rows `drawn` keeps once cut and put through `step`.
template <typename Step>
std::vector<std::string> rows_after(const std::vector<std::string>& drawn, Step step) {
  RgbaImage image = stroke_cut(drawn);
  step(image);
  return stroke_rows(image);
}

// A bold bar three pixels wide, a hairline one pixel wide and a 2x2 speck.
TEST(DropThinStrokesTest, StrokesNarrowerThanTheSquareGo) {
  const std::vector<std::string> drawn{
      "###.....#...",  //
      "###.....#...",  //
      "###......#..",  //
      "###......#..",  //
      "###.......#.",  //
      "###.......#.",  //
      "###.##......",  //
      "###.##......",  //
  };
  const std::vector<std::string> bold_only{
      "###.........",  //
      "###.........",  //
      "###.........",  //
      "###.........",  //
      "###.........",  //
      "###.........",  //
      "###.........",  //
      "###.........",  //
  };
  const std::vector<std::string> bold_and_speck{
      "###.........",  //
      "###.........",  //
      "###.........",  //
      "###.........",  //
      "###.........",  //
      "###.........",  //
      "###.##......",  //
      "###.##......",  //
  };
  const struct {
    std::uint32_t min_stroke;
    const std::vector<std::string>& expected;
  } cases[] = {{0, drawn}, {1, drawn}, {2, bold_and_speck}, {3, bold_only}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.min_stroke);
    EXPECT_EQ(rows_after(drawn, [&](RgbaImage& image) { drop_thin_strokes_in_place(image, c.min_stroke); }),
              c.expected);
  }
  // Wider than every stroke: nothing is left; an empty image stays empty.
  EXPECT_EQ(rows_after(drawn, [](RgbaImage& image) { drop_thin_strokes_in_place(image, 4); }),
            std::vector<std::string>(8, std::string(12, '.')));
  RgbaImage empty;
  drop_thin_strokes_in_place(empty, 3);
  EXPECT_TRUE(empty.rgba.empty());
}

// 100 pixels of one background level with a share of lighter letter pixels:
// the cut sits halfway between the background and the letters, rises to the
// floor, and is refused where nothing stands out from the background.
TEST(DarkestMidwayTest, CutsHalfwayBetweenBackgroundAndLetters) {
  struct Case {
    const char* name;
    std::uint8_t background;
    std::uint8_t letters;
    std::size_t letter_pixels;
    std::uint8_t floor;
    std::optional<std::uint8_t> expected;
  };
  const Case cases[] = {
      {"dark scene, white letters", 60, 240, 5, 100, 150},
      {"blurred small letters", 50, 180, 3, 100, 115},
      {"floor over a dark scene", 20, 100, 5, 100, 100},
      {"bright sky, white letters", 190, 250, 5, 100, 220},
      {"letters too faint", 120, 160, 5, 100, std::nullopt},
      {"no letters", 90, 90, 0, 100, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RgbaImage image{10, 10, {}};
    for (std::size_t i = 0; i < 100; ++i) {
      const std::uint8_t level = i < c.letter_pixels ? c.letters : c.background;
      // Colour in the other channels: only the darkest one counts.
      image.rgba.insert(image.rgba.end(), {255, level, static_cast<std::uint8_t>(level / 2 + 128), 255});
    }
    EXPECT_EQ(darkest_midway_threshold(image, c.floor, 48), c.expected);
  }
}

// A grey image drawn as rows of characters, one level each ('.' for
// `paper`, '#' for `ink`, 'o' for `other`); the darkest channel carries it.
RgbaImage drawn_levels(const std::vector<std::string>& rows, std::uint8_t paper, std::uint8_t ink,
                       std::uint8_t other = 0) {
  RgbaImage image{static_cast<std::uint32_t>(rows[0].size()), static_cast<std::uint32_t>(rows.size()), {}};
  for (const std::string& row : rows) {
    for (const char c : row) {
      const std::uint8_t level = c == '#' ? ink : c == 'o' ? other : paper;
      image.rgba.insert(image.rgba.end(), {255, level, 255, 255});
    }
  }
  return image;
}

TEST(ClearEdgeInkTest, StrokesRunningIntoTheEdgeGoWithEverythingJoinedToThem) {
  RgbaImage image = stroke_cut({
      "#.......",  //
      ".#...##.",  //
      "..#..##.",  //
      "........",  //
      "......##",  //
  });
  clear_edge_ink_in_place(image);
  EXPECT_EQ(stroke_rows(image), (std::vector<std::string>{
                                    "........",  //
                                    ".....##.",  //
                                    ".....##.",  //
                                    "........",  //
                                    "........",  //
                                }));
  RgbaImage empty;
  clear_edge_ink_in_place(empty);
  EXPECT_TRUE(empty.rgba.empty());
}

// Two figures ten rows tall on a twenty-row strip, a colon's dot beside the
// first, a speck far from both and a glow that runs on below their baseline.
TEST(KeepFigureLineTest, DropsWhatLeavesTheLineAndSpecksFarFromIt) {
  RgbaImage image = stroke_cut({
      "........................................",  //
      "........................................",  //
      "........................................",  //
      "....................................#...",  //
      "..##.......##.......................#...",  //
      "..##.......##.......................#...",  //
      "..##..##...##...........................",  //
      "..##..##...##...........................",  //
      "..##.......##......#....................",  //
      "..##.......##......#....................",  //
      "..##.......##.....#.....................",  //
      "..##.......##.....#.....................",  //
      "..##.......##....#......................",  //
      "..##.......##....#......................",  //
      ".................#......................",  //
      "................#.......................",  //
      "................#.......................",  //
      "................#.......................",  //
      "........................................",  //
      "........................................",  //
  });
  keep_figure_line_in_place(image);
  EXPECT_EQ(stroke_rows(image), (std::vector<std::string>{
                                    "........................................",  //
                                    "........................................",  //
                                    "........................................",  //
                                    "........................................",  //
                                    "..##.......##...........................",  //
                                    "..##.......##...........................",  //
                                    "..##..##...##...........................",  //
                                    "..##..##...##...........................",  //
                                    "..##.......##...........................",  //
                                    "..##.......##...........................",  //
                                    "..##.......##...........................",  //
                                    "..##.......##...........................",  //
                                    "..##.......##...........................",  //
                                    "..##.......##...........................",  //
                                    "........................................",  //
                                    "........................................",  //
                                    "........................................",  //
                                    "........................................",  //
                                    "........................................",  //
                                    "........................................",  //
                                }));
  // One figure gives no line: the speck beside it stays.
  const std::vector<std::string> lone{
      "..........",  //
      "..##......",  //
      "..##....#.",  //
      "..##......",  //
      "..##......",  //
  };
  RgbaImage single = stroke_cut(lone);
  keep_figure_line_in_place(single);
  EXPECT_EQ(stroke_rows(single), lone);
}

// A banner's cut, 40 x 20: display letters eight rows tall (two fifths of
// the height) and the small reason line under them, drawn with '#' for ink;
// `letters` places the big ones by their first column and top row.
struct DisplayLetter {
  std::uint32_t column;
  std::uint32_t top = 4;
  std::uint32_t width = 4;
  std::uint32_t height = 8;
};

RgbaImage banner_cut(const std::vector<DisplayLetter>& letters, bool reason_line = true) {
  std::vector<std::string> rows(20, std::string(40, '.'));
  for (const DisplayLetter& letter : letters) {
    for (std::uint32_t y = letter.top; y < letter.top + letter.height && y < rows.size(); ++y) {
      for (std::uint32_t x = letter.column; x < letter.column + letter.width && x < 40; ++x) rows[y][x] = '#';
    }
  }
  if (reason_line) {
    for (const std::uint32_t x : {13U, 15U, 17U, 20U, 22U, 25U}) rows[15][x] = rows[16][x] = '#';
  }
  return stroke_cut(rows);
}

TEST(FindDisplayLineTest, FindsTheCentredLineOfLargeLettersOnly) {
  struct Case {
    const char* name;
    std::vector<DisplayLetter> letters;
    std::optional<PixelRect> expected;
  };
  const Case cases[] = {
      {"three letters over the reason line: their box", {{12}, {18}, {24}}, PixelRect{12, 4, 16, 8}},
      {"a tall and a short letter of one line: the box holds both",
       {{12, 4, 4, 8}, {18, 5, 4, 7}}, PixelRect{12, 4, 10, 8}},
      {"one large letter is no line", {{18}}, std::nullopt},
      {"a line far off the middle", {{1}, {7}, {13}}, std::nullopt},
      {"letters running into the top edge are scenery", {{12, 0}, {18, 0}, {24, 0}}, std::nullopt},
      {"a wide bar is no letter and stays out of the box", {{2, 4, 12, 8}, {16}, {22}}, PixelRect{16, 4, 10, 8}},
      {"blobs of other lines do not make one", {{12, 2}, {18, 9}}, std::nullopt},
      {"a letter far from the rest ends the line", {{12}, {18}, {34}}, PixelRect{12, 4, 10, 8}},
      {"too small to be display letters", {{12, 6, 2, 4}, {18, 6, 2, 4}, {24, 6, 2, 4}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(find_display_line(banner_cut(c.letters)), c.expected);
  }
  EXPECT_EQ(find_display_line(RgbaImage{}), std::nullopt);
}

TEST(DisplayLineImageTest, CutsOutScalesAndPadsTheLine) {
  const RgbaImage cut = banner_cut({{12}, {18}, {24}});
  const DisplayLineImage word = display_line_image(cut, PixelRect{12, 4, 16, 8}, 16);
  ASSERT_TRUE(word.image.is_consistent());
  EXPECT_EQ(word.margin, 5u);
  EXPECT_DOUBLE_EQ(word.scale, 2.0);
  EXPECT_EQ(word.image.width, 32u + 10);
  EXPECT_EQ(word.image.height, 16u + 10);
  const std::vector<std::string> rows = stroke_rows(word.image);
  // The margin is paper, the letters ink, the gaps between them paper again,
  // and nothing of the reason line came along; every pixel is one of the two.
  EXPECT_EQ(rows.front(), std::string(42, '.'));
  EXPECT_EQ(rows.back(), std::string(42, '.'));
  EXPECT_EQ(rows[13], "....." + std::string(8, '#') + "...." + std::string(8, '#') + "...." +
                          std::string(8, '#') + ".....");
  for (std::size_t i = 0; i < word.image.rgba.size(); i += 4) {
    ASSERT_TRUE(word.image.rgba[i] == 0 || word.image.rgba[i] == 255);
  }
  // A box outside the cut gives nothing.
  EXPECT_EQ(display_line_image(cut, PixelRect{30, 4, 16, 8}, 16).image.width, 0u);
  EXPECT_EQ(display_line_image(cut, PixelRect{12, 4, 16, 8}, 0).image.width, 0u);
}

// Left: a light panel (230) with a white stroke (250) on it; right: a dark
// scene (100) with a grey stroke (170) below the floor. Only the white
// stroke rises over its surround; the panel's edge towards the dark side is
// wider than the window and stays paper as well.
TEST(LocalContrastTest, KeepsStrokesThatRiseOverTheirSurroundOnly) {
  const std::vector<std::string> rows{
      "ooooooooooo..........",  //
      "ooo##oooooo.....##...",  //
      "ooo##oooooo.....##...",  //
      "ooo##oooooo.....##...",  //
      "ooooooooooo..........",  //
  };
  RgbaImage image = drawn_levels(rows, 100, 0, 230);
  // The strokes: 250 on the panel, 170 on the dark side.
  for (std::uint32_t y = 1; y <= 3; ++y) {
    for (const std::uint32_t x : {3u, 4u}) image.rgba[(y * 21 + x) * 4 + 1] = 250;
    for (const std::uint32_t x : {16u, 17u}) image.rgba[(y * 21 + x) * 4 + 1] = 170;
  }
  binarize_local_contrast_in_place(image, 4, 10, 180);
  EXPECT_EQ(stroke_rows(image), (std::vector<std::string>{
                                    ".....................",  //
                                    "...##................",  //
                                    "...##................",  //
                                    "...##................",  //
                                    ".....................",  //
                                }));
}

// The surround is a grey opening with a square window cut at the image's
// edges: the lowest level over each window, then the highest of those lowest
// levels over the window again. Checked against that definition, cell by
// cell, on grains of levels, for even and odd windows, windows wider than
// the image and lines one cell thin, where every window is cut.
std::vector<std::uint8_t> opened_by_definition(const std::vector<std::uint8_t>& level, std::uint32_t width,
                                               std::uint32_t height, std::uint32_t window, bool rows_only) {
  const auto span = [window](std::uint32_t i, std::uint32_t length) {
    const std::uint32_t before = window / 2;
    const std::uint32_t after = window - 1 - before;
    return std::pair{i >= before ? i - before : 0u, std::min(length - 1, i + after)};
  };
  const auto extreme = [&](const std::vector<std::uint8_t>& in, bool lowest) {
    std::vector<std::uint8_t> out(in.size());
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        const auto [x0, x1] = span(x, width);
        const auto [y0, y1] = rows_only ? std::pair{y, y} : span(y, height);
        int best = lowest ? 255 : 0;
        for (std::uint32_t yy = y0; yy <= y1; ++yy) {
          for (std::uint32_t xx = x0; xx <= x1; ++xx) {
            const int v = in[yy * width + xx];
            best = lowest ? std::min(best, v) : std::max(best, v);
          }
        }
        out[y * width + x] = static_cast<std::uint8_t>(best);
      }
    }
    return out;
  };
  return extreme(extreme(level, true), false);
}

TEST(LocalContrastTest, TheSurroundIsTheOpeningOfTheLevelsEvenAtTheEdges) {
  struct Case {
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t window;
  };
  const std::vector<Case> cases{{13, 7, 1}, {13, 7, 2}, {13, 7, 3}, {13, 7, 6}, {17, 11, 5},
                                {9, 5, 40}, {1, 9, 4},  {9, 1, 4},  {23, 19, 8}};
  std::uint32_t seed = 12345;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " window " << c.window);
    std::vector<std::uint8_t> level(static_cast<std::size_t>(c.width) * c.height);
    RgbaImage image{c.width, c.height, {}};
    for (auto& v : level) {
      seed = seed * 1103515245u + 12345u;
      v = static_cast<std::uint8_t>(seed >> 24);
      // A darker channel each pixel's level must be taken from.
      image.rgba.insert(image.rgba.end(), {static_cast<std::uint8_t>(std::min(255, v + 7)), v,
                                           static_cast<std::uint8_t>(std::min(255, v + 3)), 255});
    }
    const std::vector<std::uint8_t> surround = opened_by_definition(level, c.width, c.height, c.window, false);
    // The cut's rise recovers each cell's rise over its surround: a cell is
    // ink at every rise up to its own and at none above it. An even window
    // stands one cell off centre in both passes, so a cell can lie below its
    // surround: it is never ink.
    std::vector<int> rise(level.size(), 0);
    for (int r = 1; r <= 255; ++r) {
      RgbaImage cut = image;
      binarize_local_contrast_in_place(cut, c.window, static_cast<std::uint8_t>(r), 0);
      for (std::size_t i = 0; i < level.size(); ++i) {
        if (cut.rgba[i * 4] == 0) rise[i] = std::max(rise[i], r);
      }
    }
    for (std::size_t i = 0; i < level.size(); ++i) {
      ASSERT_EQ(rise[i], std::max(0, level[i] - surround[i])) << "cell " << i;
    }
    const DarkestAndRowBand rows = darkest_and_row_band(image, c.window);
    EXPECT_EQ(rows.level, level);
    EXPECT_EQ(rows.band, opened_by_definition(level, c.width, c.height, c.window, true));
  }
}

// Faded strokes of small text, left on a dark page (20) and right on a
// mid-grey panel (130), under a cut at 150: at the whole share nothing
// reaches the cut; at two thirds (a 720-line frame) a stroke is ink where it
// rises two thirds of the cut's rise above its own surround, so the faint
// stroke on the page (120) and the brighter one on the panel (146) stay,
// while the panel itself and its fainter stroke (140) stay paper. A flat
// area is ink exactly where the plain cut makes it ink.
TEST(ThinStrokesTest, InkRisesAShareOfTheCutAboveItsSurround) {
  const std::vector<std::string> rows{
      "............oooooooooooo",  //
      "...##.......oo##ooo##ooo",  //
      "...##.......oo##ooo##ooo",  //
      "...##.......oo##ooo##ooo",  //
      "...##.......oo##ooo##ooo",  //
      "...##.......oo##ooo##ooo",  //
      "............oooooooooooo",  //
  };
  const auto drawn = [&rows] {
    RgbaImage image = drawn_levels(rows, 20, 120, 130);
    for (std::uint32_t y = 1; y <= 5; ++y) {
      for (const std::uint32_t x : {14u, 15u}) image.rgba[(y * 24 + x) * 4 + 1] = 146;
      for (const std::uint32_t x : {19u, 20u}) image.rgba[(y * 24 + x) * 4 + 1] = 140;
    }
    return image;
  };
  const std::string paper(24, '.');
  const std::string page_stroke = "...##...................";
  const struct {
    const char* name;
    double share;
    std::uint8_t rise_at_most;
    std::vector<std::string> expected;
  } cases[] = {
      {"whole share: the plain cut", 1.0, 0, std::vector<std::string>(7, paper)},
      {"two thirds: the strokes that rise enough", 0.667, 0,
       {paper, "...##.........##........", "...##.........##........", "...##.........##........",
        "...##.........##........", "...##.........##........", paper}},
      {"nearly whole: the page's stroke under the cut", 0.95, 0, std::vector<std::string>(7, paper)},
      // 80 over the page is below the share's cut there, far above it on the panel.
      {"nearly whole, at most 80 over the surround", 0.95, 80,
       {paper, page_stroke, page_stroke, page_stroke, page_stroke, page_stroke, paper}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RgbaImage image = drawn();
    binarize_thin_strokes_in_place(image, 150, c.share, 5, c.rise_at_most);
    EXPECT_EQ(stroke_rows(image), c.expected);
  }
  // A flat panel at or over the cut is ink at any share, as under the plain cut.
  RgbaImage flat = drawn_levels({"oooo", "oooo"}, 0, 0, 160);
  binarize_thin_strokes_in_place(flat, 150, 0.667, 3);
  EXPECT_EQ(stroke_rows(flat), (std::vector<std::string>{"####", "####"}));
  RgbaImage empty;
  binarize_thin_strokes_in_place(empty, 150, 0.5, 5);
  EXPECT_TRUE(empty.rgba.empty());
}

// A line of letters half over a bright sky (225, left) and half over a dark
// building (120, right): both strokes rise over their own surround and stay,
// the sky and the building drop out, a hairline beside the letters goes and
// so does a stroke that runs into the image's edge. A mark that reaches
// under the letters' line (a comma, a letter's tail) stays: a callout or a
// name is no line of figures.
TEST(CutOnSurroundTest, KeepsLettersOverSkyAndBuildingAlike) {
  const std::vector<std::string> rows{
      "oooooooooooooooo..........#.....",  //
      "oooooooooooooooo..........#.....",  //
      "oooooooooooooooo..........#.....",  //
      "ooo###ooooo#oooo.....###..#.....",  //
      "ooo###ooooo#oooo.....###........",  //
      "ooo###ooooo#oooo.....###........",  //
      "ooo###ooooo#oooo.....###........",  //
      "ooo###o###o#oooo.....###........",  //
      "ooo###o###oooooo.....###........",  //
      "ooooooo###oooooo................",  //
      "ooooooo###oooooo................",  //
      "oooooooooooooooo................",  //
  };
  RgbaImage image = drawn_levels(rows, 120, 250, 225);
  cut_on_surround_in_place(image, 6);
  std::vector<std::string> letters(rows.size(), std::string(rows[0].size(), '.'));
  for (std::size_t y = 3; y <= 8; ++y) {
    letters[y].replace(3, 3, "###");
    letters[y].replace(21, 3, "###");
  }
  for (std::size_t y = 7; y <= 10; ++y) letters[y].replace(7, 3, "###");
  EXPECT_EQ(stroke_rows(image), letters);
}

// An H, 3-pixel strokes, on a 20-line location line.
std::vector<std::string> letter_on_a_line() {
  return {
      "........................................",  //
      "........................................",  //
      "........................................",  //
      "................###.......###...........",  //
      "................###.......###...........",  //
      "................###.......###...........",  //
      "................#############...........",  //
      "................#############...........",  //
      "................#############...........",  //
      "................###.......###...........",  //
      "................###.......###...........",  //
      "................###.......###...........",  //
      "................###.......###...........",  //
      "................###.......###...........",  //
      "................###.......###...........",  //
      "........................................",  //
      "........................................",  //
      "........................................",  //
      "........................................",  //
      "........................................",  //
  };
}

// A callout whose letters run from a dark wall into a bright sky that fills
// a quarter of the region: the median is the wall, so the midway cut lies
// under the sky, which the rise over the surround then drops.
TEST(CutDarkestRaisedTest, TheSkyThatPassesTheMidwayCutGoesAndTheLettersStay) {
  const std::vector<std::string> letters = letter_on_a_line();
  // The sky behind the top of the right-hand letter and the bar's end.
  std::vector<std::string> scene = letters;
  for (std::size_t y = 0; y < 12; ++y) {
    for (std::size_t x = 22; x < 40; ++x) {
      if (scene[y][x] == '.') scene[y][x] = 'o';
    }
  }
  struct Case {
    const char* name;
    std::vector<std::string> drawn;
    std::uint8_t sky;
  };
  const Case cases[] = {
      {"no sky: the midway cut alone", letters, 60},
      {"a sky the midway cut keeps", scene, 215},
      {"a sky a few levels under the letters", scene, 238},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RgbaImage image = drawn_levels(c.drawn, 60, 250, c.sky);
    cut_darkest_raised_in_place(image, 120);
    EXPECT_EQ(stroke_rows(image), letters);
  }
  // Pure red stays ink where the rise decides, as the plain cut keeps it; a
  // lit hairline of the wall and the sky's edge at the crop's border go.
  std::vector<std::string> lit = scene;
  for (std::size_t y = 0; y < lit.size(); ++y) lit[y][8] = '#';
  RgbaImage image = drawn_levels(lit, 60, 250, 215);
  const std::array<std::uint8_t, 4> red{230, 30, 30, 255};
  for (std::size_t y = 9; y < 12; ++y) {
    for (std::size_t x = 3; x < 6; ++x) std::copy(red.begin(), red.end(), image.rgba.begin() + (y * 40 + x) * 4);
  }
  cut_darkest_raised_in_place(image, 120, 170);
  std::vector<std::string> with_red = letters;
  for (std::size_t y = 9; y < 12; ++y) with_red[y].replace(3, 3, "###");
  EXPECT_EQ(stroke_rows(image), with_red);
}

// The location line's cut read at 160: the plain cut stands unless the
// scene behind the line passed it as a whole field.
TEST(CutDarkestUnlessFieldTest, OnlyAFieldOfSceneHandsTheCutToTheSurround) {
  const std::vector<std::string> letters = letter_on_a_line();
  // A light panel's end at the line's right, as wide as a letter's stroke
  // and a half: thick ink, but no field.
  std::vector<std::string> panel = letters;
  for (std::string& row : panel) row.replace(34, 6, "oooooo");
  std::vector<std::string> panel_cut = letters;
  for (std::string& row : panel_cut) row.replace(34, 6, "######");
  struct Case {
    const char* name;
    std::vector<std::string> drawn;
    std::uint8_t paper;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"a dark wall: the plain cut", letters, 60, letters},
      {"a sky behind the whole line: its rise decides", letters, 200, letters},
      {"a sky a few levels under the letters", letters, 238, letters},
      {"a panel's end beside the line: the plain cut keeps it", panel, 60, panel_cut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RgbaImage image = drawn_levels(c.drawn, c.paper, 250, 200);
    cut_darkest_unless_field_in_place(image, 160);
    EXPECT_EQ(stroke_rows(image), c.expected);
  }
}

// Figures on a 30-line strip, as the score strip's cut sees them.
TEST(CutLightFiguresTest, FollowsDimFiguresAndDropsAPanelTheCutKept) {
  const std::vector<std::string> figure{
      "....................",  //
      "....................",  //
      "....................",  //
      "....................",  //
      "....................",  //
      "....................",  //
      "....................",  //
      "....................",  //
      "......###...........",  //
      "......###...........",  //
      "......###.....###...",  //
      "......###.....###...",  //
      "......###.....###...",  //
      "......###.....###...",  //
      "......###.....###...",  //
      "......###.....###...",  //
      "......###.....###...",  //
      "......###.....###...",  //
      "......###.....###...",  //
      "......###.....###...",  //
      "......###...........",  //
      "......###...........",  //
      "....................",  //
      "....................",  //
      "....................",  //
      "....................",  //
      "....................",  //
      "....................",  //
      "....................",  //
      "....................",  //
  };
  struct Case {
    const char* name;
    std::uint8_t panel;
    std::uint8_t figures;
  };
  const Case cases[] = {
      // The plain cut at 220.
      {"white figures on a dark panel", 90, 255},
      // Peaking at 230, cut at 200 (a cut at 220 keeps only what reaches it).
      {"blurred figures that never reach white", 90, 210},
      // The panel passes 220 and is kept whole by the plain cut.
      {"white figures on a panel over a bright sky", 232, 252},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RgbaImage image = drawn_levels(figure, c.panel, c.figures);
    // One brighter core row, so the figures' peak is not their body.
    for (std::uint32_t x = 6; x < 9; ++x) image.rgba[(15 * 20 + x) * 4 + 1] = std::max<std::uint8_t>(c.figures, 230);
    cut_light_figures_in_place(image, 220);
    EXPECT_EQ(stroke_rows(image), figure);
  }
  // A figure joined to the crop's edge is the scene, once the surround cut is taken.
  std::vector<std::string> touching = figure;
  for (std::size_t y = 0; y < 8; ++y) touching[y].replace(6, 3, "###");
  RgbaImage image = drawn_levels(touching, 232, 252);
  cut_light_figures_in_place(image, 220);
  std::vector<std::string> right_figure_only = figure;
  for (std::string& row : right_figure_only) row.replace(6, 3, "...");
  EXPECT_EQ(stroke_rows(image), right_figure_only);
}

// With no least contrast the cut is always given: the floor over a dark
// scene, halfway up over a bright one whose letters stand out only a little.
TEST(DarkestMidwayTest, WithoutALeastContrastTheFloorOrHalfway) {
  struct Case {
    const char* name;
    std::uint8_t background;
    std::uint8_t letters;
    std::optional<std::uint8_t> expected;
  };
  const Case cases[] = {
      {"dark panel", 60, 250, 220},
      {"white sky through the panel", 226, 254, 240},
      {"flat bright region", 250, 250, 250},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RgbaImage image{10, 10, {}};
    for (std::size_t i = 0; i < 100; ++i) {
      const std::uint8_t level = i < 5 ? c.letters : c.background;
      image.rgba.insert(image.rgba.end(), {level, level, level, 255});
    }
    EXPECT_EQ(darkest_midway_threshold(image, 220, 0), c.expected);
  }
}

// A bold bar with a hairline arm joined to it, a lone hairline and a stroke
// two pixels wide: a blob stays, arm and all, where the square fits in it.
TEST(KeepCoredBlobsTest, BlobsWithoutACoreGoAndTheOthersKeepTheirShape) {
  const std::vector<std::string> drawn{
      "###.........#...",  //
      "###.........#...",  //
      "####.........#..",  //
      "###.#........#..",  //
      "###..#...##...#.",  //
      "###......##...#.",  //
      "###......##.....",  //
      "###......##.....",  //
  };
  const std::vector<std::string> bar_with_arm{
      "###.............",  //
      "###.............",  //
      "####............",  //
      "###.#...........",  //
      "###..#..........",  //
      "###.............",  //
      "###.............",  //
      "###.............",  //
  };
  const std::vector<std::string> without_hairline{
      "###.............",  //
      "###.............",  //
      "####............",  //
      "###.#...........",  //
      "###..#...##.....",  //
      "###......##.....",  //
      "###......##.....",  //
      "###......##.....",  //
  };
  const struct {
    std::uint32_t square;
    const std::vector<std::string>& expected;
  } cases[] = {{0, drawn}, {1, drawn}, {2, without_hairline}, {3, bar_with_arm}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.square);
    EXPECT_EQ(rows_after(drawn, [&](RgbaImage& image) { keep_cored_blobs_in_place(image, c.square); }), c.expected);
  }
  RgbaImage empty;
  keep_cored_blobs_in_place(empty, 3);
  EXPECT_TRUE(empty.rgba.empty());
}

// The health number's second cut on an 80-line bitmap (a surround square of
// 16, a core of 4): a "1" and a "0" five pixels bold over a dark panel whose
// upper half a translucent layer dims.
class CutFiguresOnSurroundTest : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kWidth = 120;
  static constexpr std::uint32_t kHeight = 80;
  static constexpr std::uint32_t kTop = 25;
  static constexpr std::uint32_t kBottom = 55;  // one past the figures' last row
  static constexpr std::uint32_t kLayerEnd = 40;  // the layer covers the rows above

  struct Rect {
    std::uint32_t x0, y0, x1, y1;  // x1 and y1 one past
  };

  CutFiguresOnSurroundTest() : image_{kWidth, kHeight, std::vector<std::uint8_t>(kWidth * kHeight * 4, 255)} {
    fill({0, 0, kWidth, kHeight}, {60, 60, 60});
    fill({0, 0, kWidth, kLayerEnd}, {30, 30, 30});
  }

  void fill(Rect r, std::array<std::uint8_t, 3> rgb) {
    for (std::uint32_t y = r.y0; y < r.y1; ++y) {
      for (std::uint32_t x = r.x0; x < r.x1; ++x) {
        std::uint8_t* px = image_.rgba.data() + (y * kWidth + x) * 4;
        px[0] = rgb[0];
        px[1] = rgb[1];
        px[2] = rgb[2];
      }
    }
  }

  // The figures' strokes, white below the layer and `dimmed` under it.
  void draw_figures(std::uint32_t zero_x, std::array<std::uint8_t, 3> white, std::array<std::uint8_t, 3> dimmed) {
    for (const Rect& stroke : figure_strokes(zero_x)) {
      fill({stroke.x0, stroke.y0, stroke.x1, std::min(stroke.y1, kLayerEnd)}, dimmed);
      if (stroke.y1 > kLayerEnd) fill({stroke.x0, std::max(stroke.y0, kLayerEnd), stroke.x1, stroke.y1}, white);
    }
  }

  static std::vector<Rect> figure_strokes(std::uint32_t zero_x) {
    return {{20, kTop, 25, kBottom},                      // the 1
            {zero_x, kTop, zero_x + 16, kTop + 5},        // the 0's top
            {zero_x, kBottom - 5, zero_x + 16, kBottom},  // its foot
            {zero_x, kTop, zero_x + 5, kBottom},          // its sides
            {zero_x + 11, kTop, zero_x + 16, kBottom}};
  }

  static std::vector<std::string> ink_of(const std::vector<Rect>& rects) {
    std::vector<std::string> rows(kHeight, std::string(kWidth, '.'));
    for (const Rect& r : rects) {
      for (std::uint32_t y = r.y0; y < r.y1; ++y) rows[y].replace(r.x0, r.x1 - r.x0, r.x1 - r.x0, '#');
    }
    return rows;
  }

  RgbaImage image_;
};

TEST_F(CutFiguresOnSurroundTest, DimmedFiguresStayWholeAndTheFramesLinesGo) {
  // At 150 under the layer the figures are lost to a cut at 160 above it.
  draw_figures(30, {235, 235, 235}, {150, 150, 150});
  // The hairline slant after the number, three pixels wide after blur, and
  // a thick bar the layer's edge draws across the whole region.
  for (std::uint32_t y = 20; y < 70; ++y) fill({60 + (70 - y) / 2, y, 63 + (70 - y) / 2, y + 1}, {210, 210, 210});
  fill({0, 5, kWidth, 11}, {200, 200, 200});
  // Scene texture that rises over the dark layer but stays under the floor.
  fill({95, 25, 105, 40}, {95, 95, 95});
  cut_figures_on_surround_in_place(image_, 100);
  EXPECT_EQ(stroke_rows(image_), ink_of(figure_strokes(30)));
}

TEST_F(CutFiguresOnSurroundTest, TintedFiguresCountByTheirBrightestChannel) {
  // A saturated low-health yellow: its darkest channel never reaches the floor.
  draw_figures(30, {238, 212, 70}, {238, 212, 70});
  cut_figures_on_surround_in_place(image_, 100);
  EXPECT_EQ(stroke_rows(image_), ink_of(figure_strokes(30)));
}

TEST_F(CutFiguresOnSurroundTest, AFigureLostFromTheLineLeavesNoReading) {
  // "1 0": a gap of a whole figure where the middle 0 of 100 was.
  draw_figures(50, {235, 235, 235}, {235, 235, 235});
  cut_figures_on_surround_in_place(image_, 100);
  EXPECT_EQ(stroke_rows(image_), ink_of({}));
}

}  // namespace
}  // namespace orvek::ocr
