#include "screens/killer_header_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace orvek::screens {
namespace {

// A band of one grey, 60 columns wide, on which rows of light strokes are
// drawn: every third pixel of a row lit, as the thin capitals of a header.
class Band {
 public:
  Band(std::uint32_t height, std::uint8_t level) {
    image_.width = kWidth;
    image_.height = height;
    image_.rgba.assign(static_cast<std::size_t>(kWidth) * height * 4, 255);
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < kWidth; ++x) set(x, y, level);
    }
  }
  // Light strokes from row `top` to `bottom` (exclusive) between columns `from` and `to`.
  Band& strokes(std::uint32_t top, std::uint32_t bottom, std::uint8_t level, std::uint32_t from = 10,
                std::uint32_t to = 50) {
    for (std::uint32_t y = top; y < bottom; ++y) {
      for (std::uint32_t x = from; x < to; x += 3) set(x, y, level);
    }
    return *this;
  }
  // Rows from `top` to `bottom` filled in one grey across the band, left of `to`.
  Band& fill(std::uint32_t top, std::uint32_t bottom, std::uint8_t level, std::uint32_t to = kWidth) {
    for (std::uint32_t y = top; y < bottom; ++y) {
      for (std::uint32_t x = 0; x < to; ++x) set(x, y, level);
    }
    return *this;
  }
  [[nodiscard]] const ocr::RgbaImage& image() const { return image_; }

 private:
  static constexpr std::uint32_t kWidth = 60;
  void set(std::uint32_t x, std::uint32_t y, std::uint8_t level) {
    std::uint8_t* px = image_.rgba.data() + (static_cast<std::size_t>(y) * kWidth + x) * 4;
    px[0] = px[1] = px[2] = level;
  }
  ocr::RgbaImage image_;
};

TEST(KillerHeaderLineTest, TheLoneLineOfLightStrokesOnItsBand) {
  struct Case {
    const char* name;
    Band band;
    double expected_middle;
    std::optional<RowSpan> expected;
  };
  const Case cases[] = {
      {"dim strokes on a dark band", Band(20, 30).strokes(8, 14, 100), 10, RowSpan{8, 14}},
      {"a translucent band, dark on the left and light on the right",
       Band(20, 140).fill(0, 20, 30, 30).strokes(8, 14, 100, 10, 30).strokes(8, 14, 210, 30, 50), 10, RowSpan{8, 14}},
      {"a uniform white stripe above the line is no ink", Band(20, 30).fill(1, 4, 255).strokes(8, 14, 160), 10,
       RowSpan{8, 14}},
      {"of two lines, the one nearer the expected row", Band(30, 30).strokes(4, 9, 160).strokes(18, 24, 160), 20,
       RowSpan{18, 24}},
      {"a picture taller than a line", Band(30, 30).strokes(5, 25, 200), 15, std::nullopt},
      {"a speck shorter than a line", Band(20, 30).strokes(9, 10, 200), 10, std::nullopt},
      {"strokes cut by the image's edge", Band(20, 30).strokes(0, 6, 200), 3, std::nullopt},
      {"strokes rising too little over the band", Band(20, 30).strokes(8, 14, 70), 10, std::nullopt},
      {"a plain band", Band(20, 30), 10, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lone_text_line(c.band.image(), c.expected_middle, 3, 9), c.expected);
  }
}

}  // namespace
}  // namespace orvek::screens
