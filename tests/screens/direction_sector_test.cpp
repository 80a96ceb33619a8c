/*
 * Checks which sector of the screen read_direction_sector names for a red tint, and when it names
 * none. Frames start in a flat scene colour and are tinted by hand, so the red share of a sector
 * is known exactly. The table pins the share threshold, the colour limits, the sampling grid and
 * the frames that give no answer; the log test checks the lines written on either side of the
 * threshold.
 */
#include "screens/direction_sector.h"

#include <gtest/gtest.h>

#include "core/log_capture.h"
#include "support/flat_frame.h"

namespace orvek::screens {
namespace {

using test::Color;
using test::paint;

constexpr Color kRed{255, 0, 0};
constexpr Color kScene{40, 60, 50};

// At 2000x1000 the front sector is columns 700..1299 by rows 0..79: 150 x 20
// samples (every fourth pixel), 3000 in all. Paints the first `red` of them.
capture::CaptureFrame front_with_red_samples(std::uint32_t red, Color colour = kRed) {
  auto frame = test::flat_frame(2000, 1000, kScene);
  // Samples fill row by row: with 183, the first 150 take row 0 and the other 33 take row 4 up to
  // column 828. Each is a single pixel, as paint's upper bounds are exclusive.
  for (std::uint32_t i = 0; i < red; ++i) {
    const std::uint32_t x = 700 + (i % 150) * 4;
    const std::uint32_t y = (i / 150) * 4;
    paint(frame, x, x + 1, y, y + 1, colour);
  }
  return frame;
}

TEST(DirectionSector, SectorTable) {
  struct Case {
    const char* name;
    capture::CaptureFrame frame;
    std::optional<std::string> sector;
  };
  auto right_band = test::flat_frame(1920, 1080, kScene);
  paint(right_band, 1632, 1920, 0, 1080, kRed);  // the whole right edge
  // Only the front and back sectors, each wholly red: equal shares.
  auto front_and_back = test::flat_frame(1920, 1080, kScene);
  paint(front_and_back, 672, 1248, 0, 86, kRed);
  paint(front_and_back, 672, 1248, 918, 1080, kRed);
  auto left_unsampled = test::flat_frame(1920, 1080, kScene);
  // Columns 1 to 3, 5 to 7 and so on up to 287 turn red, three quarters of the band, yet the
  // sampled columns 0, 4, 8 keep the scene colour.
  for (std::uint32_t x = 1; x < 288; x += 4) paint(left_unsampled, x, x + 3, 0, 1080, kRed);  // between samples
  auto broken = test::flat_frame(1920, 1080, kRed);
  // The pixels are wholly red, so the missing byte is the one reason for an empty result.
  broken.rgba.pop_back();
  Case cases[] = {
      {"right edge band", std::move(right_band), "right"},
      {"equal shares: front before back", std::move(front_and_back), "front"},
      {"share of exactly 0.06 is not enough", front_with_red_samples(180), std::nullopt},
      {"share of 0.061 is", front_with_red_samples(183), "front"},
      {"121,59,59 counts as red", front_with_red_samples(3000, {121, 59, 59}), "front"},
      {"120,0,0 does not", front_with_red_samples(3000, {120, 0, 0}), std::nullopt},
      {"green 60 does not", front_with_red_samples(3000, {200, 60, 0}), std::nullopt},
      {"only pixels between the samples", std::move(left_unsampled), std::nullopt},
      {"no tint", test::flat_frame(1920, 1080, kScene), std::nullopt},
      {"99 pixels wide", test::flat_frame(99, 1080, kRed), std::nullopt},
      {"99 pixels high", test::flat_frame(1920, 99, kRed), std::nullopt},
      {"buffer that does not match the size", std::move(broken), std::nullopt},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_direction_sector(c.frame), c.sector);
  }
}

TEST(DirectionSector, LogLines) {
  log::LogCapture logs;
  EXPECT_EQ(read_direction_sector(front_with_red_samples(183)), "front");
  EXPECT_TRUE(logs.contains("[OCR-ANGLE] Death direction: front (red_ratio=0.061)"));
  EXPECT_EQ(read_direction_sector(front_with_red_samples(30)), std::nullopt);
  EXPECT_TRUE(logs.contains("[OCR-ANGLE] Low-confidence direction skipped (best_sector=front red_ratio=0.010)"));
  // Cleared so that the zero count below covers the untinted frame alone; both reads above logged
  // a line.
  logs.clear();
  EXPECT_EQ(read_direction_sector(test::flat_frame(640, 360, kScene)), std::nullopt);
  EXPECT_EQ(logs.count("[OCR-ANGLE]"), 0u);
}

}  // namespace
}  // namespace orvek::screens
