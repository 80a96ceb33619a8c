/*
 * Checks two HUD readers that judge raw pixel colours: one decides whether the ultimate bar is
 * lit, the other counts living portraits on each side. The helpers paint exact pixel boxes on a
 * flat dark 1920x1080 frame, and tables of cases then sit on either side of each threshold. Frames
 * of a refused size or with a short buffer are expected to give false or zero counts. The log
 * tests create their capture before calling a reader, so the line it writes is caught.
 */
#include "ocr/hud_pixels.h"

#include <gtest/gtest.h>

#include "core/log_capture.h"
#include "support/flat_frame.h"

namespace orvek::ocr {
namespace {

using test::Color;
using test::paint;

constexpr Color kDark{10, 12, 16};
constexpr Color kTeal{120, 200, 140};

// The 1080p bar is columns 1094..1162 by rows 1040..1049: 690 pixels.
capture::CaptureFrame bar_with_teal_pixels(std::uint32_t teal, Color colour = kTeal) {
  auto frame = test::flat_frame(1920, 1080, kDark);
  // Fills row by row, 69 pixels to a row, with exclusive end coordinates. With 346, the last index
  // 345 lands on column 1094 of row 1045: five full rows plus one pixel, just over half.
  for (std::uint32_t i = 0; i < teal; ++i) paint(frame, 1094 + i % 69, 1095 + i % 69, 1040 + i / 69, 1041 + i / 69, colour);
  return frame;
}

TEST(UltReady, PixelsAndShareTable) {
  struct Case {
    const char* name;
    capture::CaptureFrame frame;
    bool ready;
  };
  auto full_1200 = test::flat_frame(1920, 1200, kTeal);
  auto just_outside = test::flat_frame(1920, 1080, kDark);
  paint(just_outside, 1163, 1920, 1040, 1050, kTeal);  // right of the bar
  paint(just_outside, 1094, 1163, 1050, 1080, kTeal);  // below it
  auto broken = bar_with_teal_pixels(690);
  // One byte short. The bar itself is fully teal, so only the size check can make this case false.
  broken.rgba.pop_back();
  Case cases[] = {
      {"full teal bar", bar_with_teal_pixels(690), true},
      {"346 of 690 teal", bar_with_teal_pixels(346), true},
      {"exactly half is not ready", bar_with_teal_pixels(345), false},
      {"R not below 150 is not teal", bar_with_teal_pixels(690, {150, 220, 200}), false},
      {"G - R of 60 is not teal", bar_with_teal_pixels(690, {130, 190, 140}), false},
      {"G - R of 61 is teal", bar_with_teal_pixels(690, {120, 181, 131}), true},
      {"teal only around the bar", std::move(just_outside), false},
      {"16:10 refused whatever the pixels", std::move(full_1200), false},
      {"4k 16:9 full teal", test::flat_frame(3840, 2160, kTeal), true},
      {"99 pixels high", test::flat_frame(176, 99, kTeal), false},
      {"buffer that does not match the size", std::move(broken), false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_ult_ready(c.frame), c.ready);
  }
}

TEST(UltReady, LogsTheShare) {
  log::LogCapture logs;
  ASSERT_TRUE(read_ult_ready(bar_with_teal_pixels(690)));
  EXPECT_TRUE(logs.contains("[OCR-ULT] Ultimate READY (X çubuğu teal=100%)"));
}

// 1080p: band rows 27..63; left span 403..883 (pitch 96, offset 24, sample
// width 48), right span 1036..1516.
capture::CaptureFrame portraits(const std::vector<Color>& left, const std::vector<Color>& right) {
  // Slots without a colour stay kDark. Its saturation is 6/16 = 0.375, above the gate, so its mean
  // of about 13 alone keeps them from counting.
  auto frame = test::flat_frame(1920, 1080, kDark);
  // Slot i starts sampling at 403 + 24 + 96 * i, so slot 4 covers columns 811..858.
  for (std::uint32_t i = 0; i < left.size(); ++i) paint(frame, 427 + i * 96, 475 + i * 96, 27, 64, left[i]);
  for (std::uint32_t i = 0; i < right.size(); ++i) paint(frame, 1060 + i * 96, 1108 + i * 96, 27, 64, right[i]);
  return frame;
}

constexpr Color kAlive{200, 60, 60};
// Equal channels give zero saturation, so brightness cannot make it count.
constexpr Color kGrey{200, 200, 200};
// Mean luminance exactly 70: coloured but too dark.
constexpr Color kDarkColoured{140, 40, 30};
// Mean luminance 71, saturation just above 0.22.
constexpr Color kEdgeAlive{80, 71, 62};

TEST(AliveCounts, PortraitTable) {
  struct Case {
    const char* name;
    capture::CaptureFrame frame;
    AliveCounts counts;
  };
  auto broken = portraits({kAlive}, {kAlive});
  broken.rgba.resize(broken.rgba.size() - 4);
  Case cases[] = {
      {"all alive", portraits({kAlive, kAlive, kAlive, kAlive, kAlive}, {kAlive, kAlive, kAlive, kAlive, kAlive}),
       {5, 5}},
      {"grey portraits are dead however bright",
       portraits({kAlive, kGrey, kAlive, kGrey, kGrey}, {kGrey, kGrey, kGrey, kGrey, kAlive}), {2, 1}},
      {"dark coloured portrait is dead", portraits({kDarkColoured}, {kEdgeAlive}), {0, 1}},
      {"nothing drawn", portraits({}, {}), {0, 0}},
      {"buffer that does not match the size", std::move(broken), {0, 0}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_alive_counts(c.frame), c.counts);
  }
}

// Slot 0 samples exactly columns 427..474 of rows 27..63: colour just
// outside that box is never seen.
TEST(AliveCounts, SlotSamplesTheMiddleHalf) {
  auto frame = test::flat_frame(1920, 1080, kDark);
  paint(frame, 403, 427, 27, 64, kAlive);  // the slot's outer quarter: not sampled
  paint(frame, 475, 499, 27, 64, kAlive);
  // 0.21 and 0.46 of 1920 give columns 403 and 883, and five slots of 96. The paints below add to
  // the same frame, so the final count of 1 comes from the sampled box alone.
  EXPECT_EQ(count_alive_portraits(frame, 0.21, 0.46), 0);
  paint(frame, 427, 475, 26, 27, kAlive);  // the row above the band: not sampled
  paint(frame, 427, 475, 64, 65, kAlive);  // the row below it
  EXPECT_EQ(count_alive_portraits(frame, 0.21, 0.46), 0);
  paint(frame, 427, 475, 27, 64, kAlive);
  EXPECT_EQ(count_alive_portraits(frame, 0.21, 0.46), 1);
}

TEST(AliveCounts, SmallFrameGivesZeroWithoutALine) {
  log::LogCapture logs;
  // The whole frame is in the living colour, so the zeros come from its height of 99.
  EXPECT_EQ(read_alive_counts(test::flat_frame(1920, 99, kAlive)), (AliveCounts{0, 0}));
  EXPECT_EQ(logs.count("[HUD-ALIVE]"), 0u);
  (void)read_alive_counts(portraits({kAlive, kAlive}, {}));
  // A valid frame in the same capture does log, which shows the earlier count of zero was not a
  // capture that missed the line.
  EXPECT_TRUE(logs.contains("[HUD-ALIVE] left=2 right=0 (sat>0.22 & lum>70 gate)"));
}

}  // namespace
}  // namespace orvek::ocr
