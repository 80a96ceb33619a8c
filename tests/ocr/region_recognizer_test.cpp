/*
 * Checks how a region of a captured frame becomes the bitmap an OCR engine reads, and what comes
 * back as text. The plan and span tests need no engine: they turn frame sizes and fractions into
 * pixel sizes and compare the numbers. The fixture tests run the whole path, with a fake engine in
 * the process-wide slot, and look at the calls it recorded, the text, the log and the tick
 * counters. Engine state, call budget and settings are singletons that outlive a test, so the
 * fixture clears them on both sides, and an engine has to be started before a region can be read.
 */
#include "ocr/region_recognizer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <span>

#include "core/log_backend.h"
#include "ocr/fake_ocr_backend.h"
#include "ocr/ocr_engine.h"
#include "ocr/screen_regions.h"

namespace orvek::ocr {
namespace {

using test::FakeOcrBackend;
using test::FakeOcrEngine;
using ::testing::IsEmpty;

// Fills a frame with one colour. The defaults are an opaque grey for tests that look at sizes
// alone; the pixel tests pass their own colour and a low alpha to see what becomes of it.
capture::CaptureFrame solid_frame(std::uint32_t width, std::uint32_t height, std::uint8_t r = 90, std::uint8_t g = 90,
                                  std::uint8_t b = 90, std::uint8_t a = 255) {
  capture::CaptureFrame frame{width, height, {}};
  frame.rgba.resize(frame.expected_size());
  for (std::size_t i = 0; i < frame.rgba.size(); i += 4) {
    frame.rgba[i] = r;
    frame.rgba[i + 1] = g;
    frame.rgba[i + 2] = b;
    frame.rgba[i + 3] = a;
  }
  return frame;
}

// A region on a frame of some size and the bitmap size it must come out at.
struct SizeCase {
  const char* name;
  std::uint32_t frame_width, frame_height;
  double x, y, w, h;
  // The enlargement asked for, not the one that results: normalisation, the engine fits and the
  // bitmap bounds can all lower it.
  std::uint32_t scale;
  bool normalize;
  std::uint32_t width, height;
};

// `line` was logged; an empty `line` means no line holding `family` was.
void expect_log(const log::LogCapture& logs, const std::string& line, std::string_view family) {
  if (line.empty()) {
    // The absence check goes by the family, so a line of that family with another wording fails it
    // too.
    EXPECT_EQ(logs.count(family), 0u);
  } else {
    EXPECT_TRUE(logs.contains(line)) << line;
  }
}

class RegionRecognizerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The slot, budget and settings are cleared before the engine is started, so the test begins
    // from default settings and from counters at zero.
    reset();
    backend_.by_tag["en-US"] = engine_;
    // A fatal failure in SetUp keeps the test body from running, so the tests need not check again
    // that an engine was started.
    ASSERT_TRUE(init_ocr_engine(backend_).has_value());
  }
  void TearDown() override { reset(); }
  // A new engine in the slot, for a case of a table that scripts its own.
  void restart_with_fresh_engine() {
    // The new engine has to exist before it is put under its tag: the backend holds its own shared
    // pointer and would otherwise go on handing out the old engine, with its recorded calls and
    // leftover answers.
    engine_ = std::make_shared<FakeOcrEngine>("en-US");
    reset();
    backend_.by_tag["en-US"] = engine_;
    ASSERT_TRUE(init_ocr_engine(backend_).has_value());
  }
  static void reset() {
    OcrEngineState::instance().reset_for_test();
    OcrBudget::instance().reset_for_test();
    RecognizerConfig::instance().reset_for_test();
  }

  std::shared_ptr<FakeOcrEngine> engine_ = std::make_shared<FakeOcrEngine>("en-US");
  FakeOcrBackend backend_;
};

// The sizes the engine receives, for the resolutions and switches that matter.
TEST_F(RegionRecognizerTest, EngineGetsTheScaledBitmap) {
  using Case = SizeCase;
  // This region measures 149 x 56 on a 1080-line frame, so at x8 the engine must get 1192 x 448.
  const auto left = *screen_region("score_win_left");
  // Normalising scales an enlarged bitmap by 1080 / frame height: 0.1 x 0.05 of 2560 x 1440 is 256
  // x 72, x3 is 768 x 216, and three quarters of that is 576 x 162. Frames under 1080 lines are
  // not scaled up by it, and the result does not fall below the crop. At scale 1 a cut from a
  // 2160- or 2400-line frame is halved instead, an odd side rounded up: 385 becomes 193.
  const Case cases[] = {
      {"1080p score_win_left x8", 1920, 1080, left.x, left.y, left.w, left.h, 8, true, 1192, 448},
      {"1440p x3 normalised", 2560, 1440, 0.1, 0.1, 0.1, 0.05, 3, true, 576, 162},
      {"1440p x3 normalisation off", 2560, 1440, 0.1, 0.1, 0.1, 0.05, 3, false, 768, 216},
      {"2160p x2 is never shrunk", 3840, 2160, 0.1, 0.1, 0.1, 0.05, 2, true, 384, 108},
      {"720p x3 is not normalised", 1280, 720, 0.1, 0.1, 0.1, 0.05, 3, true, 384, 108},
      {"scale 0 keeps the crop", 1920, 1080, 0.1, 0.1, 0.1, 0.05, 0, true, 192, 54},
      {"scale 1 keeps the crop", 1920, 1080, 0.1, 0.1, 0.1, 0.05, 1, true, 192, 54},
      {"past the right edge: stretched to the request", 1920, 1080, 0.95, 0.1, 0.1, 0.05, 2, true, 384, 108},
      {"past the edge without scaling: the cut part", 1920, 1080, 0.95, 0.1, 0.1, 0.05, 1, true, 96, 54},
      {"2160p scale 1: the cut at its 1080-line size", 3840, 2160, 0.1, 0.1, 0.1, 0.05, 1, true, 192, 54},
      {"2160p scale 1 normalisation off: the cut", 3840, 2160, 0.1, 0.1, 0.1, 0.05, 1, false, 384, 108},
      {"2160p scale 1: an odd side rounded up", 3840, 2160, 0.1, 0.1, 0.1003, 0.05, 1, true, 193, 54},
      {"2400-line scale 1: halved on the 16:9 span", 3840, 2400, 0.1, 0.1, 0.1, 0.05, 1, true, 213, 60},
      {"1440p scale 1 keeps the crop", 2560, 1440, 0.1, 0.1, 0.1, 0.05, 1, true, 256, 72},
      {"1200-line scale 1 keeps the crop", 1920, 1200, 0.1, 0.1, 0.1, 0.05, 1, true, 213, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    configure_region_recognizer(RecognizerSettings{c.normalize, false, {}});
    // The fake keeps its calls from one case to the next, so a case checks that the count grew by
    // exactly one and then looks at the last call.
    const auto before = engine_->calls().size();
    const auto frame = solid_frame(c.frame_width, c.frame_height);
    const auto recognition = recognize_region(frame, c.x, c.y, c.w, c.h, c.scale, false, 0);
    ASSERT_TRUE(recognition.has_value());
    const auto calls = engine_->calls();
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(calls.back().width, c.width);
    EXPECT_EQ(calls.back().height, c.height);
    EXPECT_EQ(recognition->bitmap_height, c.height);
    // After a success the caller books the call with the start time it was handed. The failure
    // test further down finds its call counted without this step.
    account_ocr_call(recognition->started);
  }
}

TEST(RegionPlanTest, CropPositionTruncatesAndCutsAtTheFrameEdge) {
  const auto left = *screen_region("score_win_left");
  // Position and size are truncated to whole pixels one by one, so the right and bottom edges can
  // lie a pixel short of the exact fraction.
  const RegionPlan plan = plan_region(1920, 1080, left.x, left.y, left.w, left.h, 8, true);
  EXPECT_EQ(plan.requested_width, 149u);
  EXPECT_EQ(plan.requested_height, 56u);
  EXPECT_EQ(plan.crop, (PixelRect{777, 30, 149, 56}));

  // The origin is 1824, 1058 (1058.4 truncated) and the request is 192 x 108, of which 96 x 22 lie
  // on the frame. The target is twice the request, not twice the crop, so the cut piece is
  // stretched to 384 x 216.
  const RegionPlan edge = plan_region(1920, 1080, 0.95, 0.98, 0.1, 0.1, 2, true);
  EXPECT_EQ(edge.crop, (PixelRect{1824, 1058, 96, 22}));
  EXPECT_EQ(edge.target_width, 384u);
  EXPECT_EQ(edge.target_height, 216u);

  // An origin beyond the frame is clamped to its edge: x stops at 1920, where no width is left,
  // and a negative y becomes 0 with the full 108 rows.
  const RegionPlan outside = plan_region(1920, 1080, 1.5, -3.0, 0.1, 0.1, 1, true);
  EXPECT_EQ(outside.crop, (PixelRect{1920, 0, 0, 108}));

  // Converting a NaN to an integer is undefined in C++, so the plan has to turn it into 0 before
  // the cast. A width of 0 then marks the region as one with nothing to read.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const RegionPlan garbage = plan_region(1920, 1080, nan, 0.1, nan, 0.1, 2, true);
  EXPECT_EQ(garbage.crop.x, 0u);
  EXPECT_EQ(garbage.requested_width, 0u);
}

// Columns of HUD items as they sit on real 1920x1080 screenshots, and where
// the same items sit on real 1920x1200 ones (pixels, measured by hand; the
// HUD there is sized by the height and keeps to the middle or to its side).
TEST(HudSpanTest, SixteenByTenColumnsFollowTheHeightScaledLayout) {
  struct Case {
    const char* name;
    double from_1080, to_1080;  // pixels on a 1920-wide 16:9 frame
    double from_1200, to_1200;  // pixels on a 1920x1200 frame
  };
  // On 1200 lines the HUD is 1200 / 1080 = 1.111 times larger, as if on a canvas 2133 wide. A
  // centred item loses half the overhang: 396 becomes 440 - 106.7 = 333, measured 332. A left item
  // keeps its scaled distance from the left edge, 29 becoming 32, and a right item that from the
  // right edge: 1525 is 395 from it, then 439, giving 1481.
  const Case cases[] = {
      {"score strip, centred", 396, 1526, 332, 1590},
      {"health digits, left of centre", 588, 638, 546, 602},
      {"spectated player's panel, left edge", 29, 272, 33, 304},
      {"combat report, right edge", 1525, 1900, 1480, 1898},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FrameSpan span = hud_span_on_frame(1920, 1200, c.from_1080 / 1920, (c.to_1080 - c.from_1080) / 1920);
    // Six pixels of slack cover the hand measurement and are far less than the shift of about 107
    // that a wrong anchor would bring.
    EXPECT_NEAR(span.x * 1920, c.from_1200, 6.0);
    EXPECT_NEAR((span.x + span.w) * 1920, c.to_1200, 6.0);
  }
}

TEST(HudSpanTest, SixteenByNineFramesKeepTheirColumnsAndOthersStayInsideTheFrame) {
  struct Case {
    const char* name;
    std::uint32_t width, height;
    double x, w;
    double want_x, want_w;
  };
  // A 2560 x 1080 frame holds a 1920-wide HUD canvas, so widths shrink by 0.75. The centre item
  // lands at (0.46 * 1920 + 320) / 2560 = 0.47, while the right item keeps its distance from the
  // edge, 0.1 * 0.75, and starts at 0.925. 1919 x 1079 is not exactly 16:9 but counts as such, and
  // 0 x 0 must come back unchanged instead of dividing by its height.
  const Case cases[] = {
      {"1920x1080 as measured", 1920, 1080, 0.46, 0.08, 0.46, 0.08},
      {"1280x720 as measured", 1280, 720, 0.27, 0.11, 0.27, 0.11},
      {"1919x1079 as measured", 1919, 1079, 0.9, 0.09, 0.9, 0.09},
      {"21:9 centre item drawn into the middle", 2560, 1080, 0.46, 0.08, 0.47, 0.06},
      {"21:9 right item kept at the right edge", 2560, 1080, 0.9, 0.09, 0.925, 0.0675},
      {"21:9 left item kept at the left edge", 2560, 1080, 0.02, 0.2, 0.015, 0.15},
      {"16:10 full-width bar cut at both edges", 1920, 1200, 0.0, 1.0, 0.0, 1.0},
      {"16:10 right item cut at the edge", 1920, 1200, 0.95, 0.1, 1 - 0.05 * 16 / 9 * 1200 / 1920, 0.05 * 16 / 9 * 1200 / 1920},
      {"empty frame left alone", 0, 0, 0.3, 0.2, 0.3, 0.2},
      {"a 2:1 picture smaller than a screen left alone", 200, 100, 0.95, 0.1, 0.95, 0.1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FrameSpan span = hud_span_on_frame(c.width, c.height, c.x, c.w);
    EXPECT_NEAR(span.x, c.want_x, 1e-9);
    EXPECT_NEAR(span.w, c.want_w, 1e-9);
  }
}

TEST(RegionPlanTest, SixteenByTenFramesAreCutWhereTheHudIs) {
  const auto timer = *screen_region("round_timer");
  // The left edge is 0.46 * 2133.3 - 106.7 = 874.7, cut to 874, and the width 170.7 is cut to 170.
  // Rows need no such shift, as the HUD is sized by the height.
  const RegionPlan plan = plan_region(1920, 1200, timer.x, timer.y, timer.w, timer.h, 1, true);
  // 0.46 and 0.08 of a 2133-wide 16:9 canvas centred on the frame.
  EXPECT_EQ(plan.crop, (PixelRect{874, 30, 170, 48}));
}

// Plans each case's region, fits it with `fit` and checks the bitmap size,
// which never falls below the crop.
template <typename Fit>
void expect_fitted_sizes(std::span<const SizeCase> cases, Fit fit) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RegionPlan plan = plan_region(c.frame_width, c.frame_height, c.x, c.y, c.w, c.h, c.scale, c.normalize);
    // The fit gets the scale that was asked for as well, because that tells an enlarged region
    // from one to be read as cut, which it must leave alone.
    fit(plan, c.scale);
    EXPECT_EQ(plan.target_width, c.width);
    EXPECT_EQ(plan.target_height, c.height);
    EXPECT_GE(plan.target_height, std::min(plan.crop.height, c.height));
  }
}

// An engine that reads lines best at one height gets enlarged line regions
// resampled to it, never below the crop; what is not enlarged stays as cut.
TEST(RegionPlanTest, EnlargedLinesFitTheEngineLineHeight) {
  using Case = SizeCase;
  // The first strip is cut at 768 x 86, enlarged to 3840 x 430 and brought to 128 rows, so its
  // width is 3840 * 128 / 430 = 1143. For the 2160-line strip 128 rows would be fewer than the 172
  // of the crop, so it stops there and ends at the crop's own 1536 x 172.
  const Case cases[] = {
      {"1080p strip x5: 3840x430 becomes 128 tall", 1920, 1080, 0.3, 0.02, 0.4, 0.08, 5, true, 1143, 128},
      {"1080p timer x3 just above the height", 1920, 1080, 0.46, 0.025, 0.08, 0.04, 3, true, 455, 128},
      {"720p timer x3 below the height: kept", 1280, 720, 0.46, 0.025, 0.08, 0.04, 3, true, 306, 84},
      {"1440p strip normalised, then fitted", 2560, 1440, 0.3, 0.02, 0.4, 0.08, 5, true, 1140, 128},
      {"2160p strip x5 normalised: the crop is taller", 3840, 2160, 0.3, 0.02, 0.4, 0.08, 5, true, 1536, 172},
      {"2160p strip x2 unnormalised: down to the crop", 3840, 2160, 0.3, 0.02, 0.4, 0.08, 2, false, 1536, 172},
      {"no enlargement asked: kept", 1920, 1080, 0.3, 0.02, 0.4, 0.08, 1, true, 768, 86},
  };
  expect_fitted_sizes(cases, [](RegionPlan& plan, std::uint32_t scale) { fit_line_height(plan, scale, 128); });
}

// An engine that reads blocks best up to one enlargement gets enlarged block
// regions resampled to that factor of their crop, aspect kept; smaller
// enlargements and regions read as cut stay as planned.
TEST(RegionPlanTest, EnlargedBlocksFitTheEngineUpscale) {
  using Case = SizeCase;
  // The factor is measured against the crop, after normalisation. The 1440-line strip is 768 x
  // 172, planned at 3 * 0.75 = 2.25 times that and brought down to 1536 x 344. The 2160-line one
  // is planned at only 1.5 times, below the limit of 2, and so keeps its 1728 x 389.
  const Case cases[] = {
      {"1080p spectator strip x3 becomes x2", 1920, 1080, 0.02, 0.74, 0.3, 0.12, 3, true, 1152, 258},
      {"1080p agent card x3 becomes x2", 1920, 1080, 0.7, 0.1, 0.29, 0.16, 3, true, 1112, 344},
      {"1440p normalised to x2.25, then x2 of the crop", 2560, 1440, 0.02, 0.74, 0.3, 0.12, 3, true, 1536, 344},
      {"2160p normalised to x1.5: kept", 3840, 2160, 0.02, 0.74, 0.3, 0.12, 3, true, 1728, 389},
      {"x2 asked: kept", 1920, 1080, 0.02, 0.74, 0.3, 0.12, 2, true, 1152, 258},
      {"no enlargement asked: kept", 1920, 1080, 0.02, 0.74, 0.3, 0.12, 1, true, 576, 129},
  };
  expect_fitted_sizes(cases, [](RegionPlan& plan, std::uint32_t scale) { fit_block_upscale(plan, scale, 2.0); });
  // A factor under 1 (or none at all) never shrinks a region below its crop.
  for (const double factor : {0.5, 0.0, std::numeric_limits<double>::quiet_NaN()}) {
    // The crop is 576 x 129, planned at three times that size. NaN is among the factors because it
    // compares false with every number, so a check for "below 1" alone would let it through.
    RegionPlan plan = plan_region(1920, 1080, 0.02, 0.74, 0.3, 0.12, 3, true);
    fit_block_upscale(plan, 3, factor);
    // 387 is 129 * 3: such a factor leaves the plan as it was and does not even bring it down to
    // the crop.
    EXPECT_EQ(plan.target_height, 387u);
  }
}

// Ultra-wide screens, huge frames and runaway fractions stay within the bounds.
TEST(RegionPlanTest, BitmapsAreCapped) {
  using Case = SizeCase;
  // The sides keep their ratio when a bound cuts them. The 2160-line bar would be 11520 x 777 and
  // shrinks by 8192 / 11520 to 552 rows. On the 32:9 frame the HUD spans only the middle 2560
  // columns, so the bar is 9600 x 645 before the cut and 8192 x 550 after it. The 8K half frame,
  // at 7680 x 4320, is within the side bound and is cut by its pixel count alone. The runaway
  // sizes do not fit 32 bits and have to be limited before they are cast.
  const Case cases[] = {
      {"2160p top bar x3, no normalisation", 3840, 2160, 0, 0, 1.0, 0.12, 3, false, 8192, 552},
      {"32:9 top bar x5 normalised", 5120, 1440, 0, 0, 1.0, 0.12, 5, true, 8192, 550},
      {"8K half frame x2: the pixel bound", 7680, 4320, 0, 0, 0.5, 0.5, 2, false, 5461, 3072},
      {"runaway fractions", 1920, 1080, 0, 0, 1e12, 1e12, 4, true, 4096, 4096},
      {"an 8K crop without scaling", 9000, 100, 0, 0, 1.0, 1.0, 1, true, 8192, 91},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RegionPlan plan = plan_region(c.frame_width, c.frame_height, c.x, c.y, c.w, c.h, c.scale, c.normalize);
    EXPECT_LE(plan.target_width, kMaxBitmapSide);
    EXPECT_LE(plan.target_height, kMaxBitmapSide);
    // The product is taken in 64 bits so that sides which escaped the bound could not wrap round
    // to a small number and pass.
    EXPECT_LE(std::uint64_t{plan.target_width} * plan.target_height, kMaxBitmapPixels);
    EXPECT_EQ(plan.target_width, c.width);
    EXPECT_EQ(plan.target_height, c.height);
    // The crop is used to read from the frame's buffer, so it must not reach past the last column
    // or row.
    EXPECT_LE(plan.crop.x + plan.crop.width, c.frame_width);
    EXPECT_LE(plan.crop.y + plan.crop.height, c.frame_height);
  }
}

TEST_F(RegionRecognizerTest, NothingReachesTheEngineForTooSmallOrMalformedInput) {
  struct Case {
    const char* name;
    capture::CaptureFrame frame;
    double x, w;
    bool binarize;
    std::string log;  // "" when nothing is logged
  };
  auto short_buffer = solid_frame(1280, 720);
  // One pixel is missing at the end, so the frame's stated size promises more bytes than the
  // buffer holds. Such a frame has to be refused before its pixels are read.
  short_buffer.rgba.resize(short_buffer.rgba.size() - 4);
  // The logged size is that of the crop, before the enlargement by 2: 1280 * 0.002 = 2.56 gives 2,
  // and 720 * 0.05 gives 36. The sliver starts at column 1277 and has 3 left; three lines times
  // 0.05 leave no row at all. The binarised path turns the same region down without a log line.
  const Case cases[] = {
      {"2.56 px wide, plain", solid_frame(1280, 720), 0.1, 0.002, false, "[OCR] Region too small: 2x36"},
      {"2.56 px wide, binarised", solid_frame(1280, 720), 0.1, 0.002, true, ""},
      {"a sliver left at the right edge", solid_frame(1280, 720), 0.998, 0.1, false, "[OCR] Region too small: 3x36"},
      {"starting past the edge", solid_frame(1280, 720), 1.2, 0.1, false, "[OCR] Region too small: 0x36"},
      {"a 3-line frame", solid_frame(1280, 3), 0.1, 0.1, false, "[OCR] Region too small: 128x0"},
      {"buffer shorter than the size", short_buffer, 0.1, 0.1, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The capture is made anew for each case, so a line logged by an earlier case cannot satisfy
    // or spoil this one.
    log::LogCapture logs;
    EXPECT_FALSE(recognize_region(c.frame, c.x, 0.1, c.w, 0.05, 2, c.binarize, 128).has_value());
    EXPECT_THAT(engine_->calls(), IsEmpty());
    EXPECT_EQ(take_ocr_tick_counters().calls, 0u);
    expect_log(logs, c.log, "[OCR]");
  }
}

TEST_F(RegionRecognizerTest, EngineNotReadyOrSlotEmptyGivesNothingUncounted) {
  const auto frame = solid_frame(1920, 1080);
  shutdown_ocr_engine();
  EXPECT_FALSE(ocr_region_text(frame, 0.1, 0.1, 0.1, 0.05, 2).has_value());

  // The ready flag is only a hint: a slot emptied under it gives no text either.
  ASSERT_TRUE(init_ocr_engine(backend_).has_value());
  // Empties the slot directly instead of through the shutdown, so the rest of the engine state
  // still says that an engine is there.
  OcrEngineState::instance().engine.assign(nullptr);
  EXPECT_FALSE(ocr_region_text(frame, 0.1, 0.1, 0.1, 0.05, 2).has_value());
  EXPECT_THAT(engine_->calls(), IsEmpty());
  // A missing engine costs no call, unlike an engine that was asked and failed, which is counted.
  EXPECT_EQ(take_ocr_tick_counters().calls, 0u);
}

TEST_F(RegionRecognizerTest, BinarisedLightTextComesOutBlackOnWhite) {
  // Left half light grey, right half with a darker green channel; threshold 165.
  auto frame = solid_frame(8, 8, 200, 200, 200, 0);
  for (std::uint32_t y = 0; y < 8; ++y) {
    for (std::uint32_t x = 4; x < 8; ++x) frame.rgba[(y * 8 + x) * 4 + 1] = 150;
  }
  // The darkest channel decides. On the left it is 200, which passes 165 and becomes black text;
  // on the right it is the green 150, which does not and becomes white. The mean of the right
  // half, 183, would pass, so the case tells this rule from a cut on brightness.
  ASSERT_TRUE(ocr_region_text_binarized(frame, 0, 0, 1, 1, 1, 165).has_value());
  const auto call = engine_->calls().at(0);
  // The size is asserted before pixels are indexed, and the alpha of 0 in the frame must not
  // survive in any pixel looked at below.
  ASSERT_EQ(call.rgba.size(), 8u * 8 * 4);
  const auto pixel = [&](std::uint32_t x, std::uint32_t y) {
    const auto* p = &call.rgba[(y * 8 + x) * 4];
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(pixel(1, 3), (std::array<int, 4>{0, 0, 0, 255}));
  EXPECT_EQ(pixel(6, 3), (std::array<int, 4>{255, 255, 255, 255}));
}

TEST_F(RegionRecognizerTest, PlainBitmapKeepsColoursAndIsOpaque) {
  // Three different channel values show a swapped channel order, and the alpha of 7 shows whether
  // the bitmap was made opaque. Scale 0 keeps the pixels from being resampled.
  const auto frame = solid_frame(16, 16, 10, 120, 230, 7);
  ASSERT_TRUE(ocr_region_text(frame, 0, 0, 1, 1, 0).has_value());
  const auto call = engine_->calls().at(0);
  EXPECT_EQ((std::array<int, 4>{call.rgba[0], call.rgba[1], call.rgba[2], call.rgba[3]}),
            (std::array<int, 4>{10, 120, 230, 255}));
}

// The engine's plan: a bitmap height resampled from the crop, a preparation
// of its own, and the plain pixels read too when the prepared read is empty.
TEST_F(RegionRecognizerTest, EngineReadPlanSetsSizePreparationAndPlainFallback) {
  // Red text-like pixels on the left half, a grey panel on the right.
  auto frame = solid_frame(40, 20, 180, 180, 180);
  // Red text has a brightest channel of 240 but a darkest of 70, while the panel is 180 in each. A
  // cut by one channel therefore picks the opposite half from a cut by the other.
  for (std::uint32_t y = 0; y < 20; ++y) {
    for (std::uint32_t x = 0; x < 20; ++x) {
      frame.rgba[(y * 40 + x) * 4 + 0] = 240;
      frame.rgba[(y * 40 + x) * 4 + 1] = 70;
      frame.rgba[(y * 40 + x) * 4 + 2] = 70;
    }
  }
  using platform::OcrPreparation;
  struct Case {
    const char* name;
    platform::OcrReadPlan plan;
    bool binarize;
    // The fake gives these back one per read and then falls back on "text", so an empty string
    // first makes the prepared read come out empty.
    std::vector<std::string> answers;  // ahead of the standing "text"
    std::uint32_t calls;
    std::uint32_t width, height;
    std::array<int, 3> text_pixel, panel_pixel;  // of the first bitmap
  };
  // At 220 the brightest channel keeps the red (240) as black and drops the panel (180). The
  // darkest channel at the caller's 160 does the reverse, and at the plan's own 60 it keeps both,
  // since the plan's threshold replaces the caller's. The red channel lies 170 above the others,
  // over the spread of 150, so red text stays although its darkest channel fails the cut. A plan
  // height of 10 for the 20-row crop halves it to 20 x 10, whatever scale was asked.
  const Case cases[] = {
      {"default plan: as asked", {}, false, {}, 1, 80, 40, {240, 70, 70}, {180, 180, 180}},
      {"as asked, binarised: darkest channel", {}, true, {}, 1, 80, 40, {255, 255, 255}, {0, 0, 0}},
      {"brightest channel keeps red text",
       {std::uint32_t{10}, OcrPreparation::brightest_channel, 220, false}, false, {}, 1, 20, 10, {0, 0, 0},
       {255, 255, 255}},
      {"darkest channel at the engine's threshold",
       {std::nullopt, OcrPreparation::darkest_channel, 60, false}, true, {}, 1, 80, 40, {0, 0, 0}, {0, 0, 0}},
      {"red spread: red text the darkest cut erases is kept",
       {std::nullopt, OcrPreparation::darkest_channel, 220, false, std::nullopt, false, 0, {}, 150}, false, {}, 1, 80,
       40, {0, 0, 0}, {255, 255, 255}},
      {"raised cut: a light region lifts it from the threshold, and half the bitmap wide it is no text",
       {std::nullopt, OcrPreparation::darkest_raised, 60, false}, false, {}, 1, 80, 40, {255, 255, 255},
       {255, 255, 255}},
      {"plain for a binarised request", {std::nullopt, OcrPreparation::plain, 0, true}, true, {}, 1, 80, 40,
       {240, 70, 70}, {180, 180, 180}},
      {"stretched contrast, light text dark",
       {std::nullopt, OcrPreparation::stretch_contrast, 0, false}, false, {}, 1, 80, 40, {0, 0, 0}, {255, 255, 255}},
      {"empty prepared read: the plain pixels read too",
       {std::nullopt, OcrPreparation::brightest_channel, 220, true}, false, {""}, 2, 80, 40, {0, 0, 0},
       {255, 255, 255}},
      {"prepared read with text: no second read",
       {std::nullopt, OcrPreparation::brightest_channel, 220, true}, false, {}, 1, 80, 40, {0, 0, 0},
       {255, 255, 255}},
      {"a layout of its own for the prepared read only",
       {std::nullopt, OcrPreparation::brightest_channel, 220, true, platform::OcrLayout::sparse_text}, false, {""}, 2,
       80, 40, {0, 0, 0}, {255, 255, 255}},
      {"light figures: a panel the figure cut keeps whole drops out by its surround",
       {std::nullopt, OcrPreparation::darkest_figures, 220, false}, false, {}, 1, 80, 40, {255, 255, 255},
       {255, 255, 255}},
      {"figures on their surround: a block wider than the surround's square rises over nothing",
       {std::nullopt, OcrPreparation::figures_on_surround, 100, false}, false, {}, 1, 80, 40, {255, 255, 255},
       {255, 255, 255}},
      {"field cut: a panel that passes the cut whole is a field, which rises over nothing",
       {std::nullopt, OcrPreparation::darkest_unless_field, 160, false}, false, {}, 1, 80, 40, {255, 255, 255},
       {255, 255, 255}},
      {"figures: both reads carry the plan",
       {std::nullopt, OcrPreparation::brightest_channel, 220, true, std::nullopt, true}, false, {""}, 2, 80, 40,
       {0, 0, 0},
       {255, 255, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restart_with_fresh_engine();
    engine_->plan_with(c.plan);
    for (const auto& answer : c.answers) engine_->answer_once(answer);

    // The scope has to be open while the region is read: the family is not an argument but is
    // taken from the current scope, and it shows up in the plan request checked below.
    const ScopedRegionFamily family(platform::OcrRegionFamily::timer);
    const auto text = c.binarize ? ocr_region_text_binarized(frame, 0, 0, 1, 1, 2, 160)
                                 : ocr_region_text(frame, 0, 0, 1, 1, 2);
    EXPECT_EQ(text, std::optional<std::string>("text"));
    const auto calls = engine_->calls();
    ASSERT_EQ(calls.size(), c.calls);
    EXPECT_EQ(calls[0].width, c.width);
    EXPECT_EQ(calls[0].height, c.height);
    const auto pixel = [&](std::uint32_t x) {
      // Samples the middle row, one pixel in from either side, well away from the centre where
      // resampling mixes the two halves.
      const auto* p = &calls[0].rgba[(calls[0].height / 2 * calls[0].width + x) * 4];
      return std::array<int, 3>{p[0], p[1], p[2]};
    };
    EXPECT_EQ(pixel(1), c.text_pixel);
    EXPECT_EQ(pixel(calls[0].width - 2), c.panel_pixel);
    // The engine is told the plan its bitmaps were prepared by.
    for (const auto& call : calls) EXPECT_EQ(call.plan, c.plan);
    const platform::OcrLayout region_layout = layout_for_region(1);
    // A layout in the plan goes before the one that follows from the region's height. It holds for
    // the prepared read; a second read of the plain pixels goes back to the region's layout.
    EXPECT_EQ(calls[0].layout, c.plan.layout.value_or(region_layout));
    EXPECT_EQ(calls.back().layout, c.calls == 2 ? region_layout : calls[0].layout);
    if (c.calls == 2) {
      // The second read is the same bitmap with its colours.
      EXPECT_EQ(calls[1].width, c.width);
      EXPECT_EQ((std::array<int, 3>{calls[1].rgba[4], calls[1].rgba[5], calls[1].rgba[6]}),
                (std::array<int, 3>{240, 70, 70}));
    }
    // The plan is asked for once per region, even when two bitmaps are read by it, and a plain
    // request carries a threshold of 0.
    EXPECT_EQ(engine_->plan_requests(),
              (std::vector<platform::OcrReadRequest>{
                  {platform::OcrRegionFamily::timer, 2, c.binarize, c.binarize ? std::uint8_t{160} : std::uint8_t{0},
                   20, 20}}));
  }
}

// A banner's 40 x 20 frame: white display letters eight rows tall in the
// middle ('#') over a dark scene, and a small reason line under them ('r').
capture::CaptureFrame banner_frame(bool display_letters) {
  // Both lines are drawn with the same mark and brightness, so the display line can be told from
  // the reason line only by its height and place. Without display letters the reason line remains,
  // which gives a frame with text but no word to read alone.
  std::vector<std::string> rows(20, std::string(40, '.'));
  for (std::uint32_t y = 4; y < 12 && display_letters; ++y) {
    for (const std::uint32_t first : {12U, 18U, 24U}) {
      for (std::uint32_t x = first; x < first + 4; ++x) rows[y][x] = '#';
    }
  }
  for (const std::uint32_t x : {13U, 15U, 17U, 20U, 22U, 25U}) rows[15][x] = rows[16][x] = '#';
  auto frame = solid_frame(40, 20, 60, 60, 60);
  for (std::uint32_t y = 0; y < 20; ++y) {
    for (std::uint32_t x = 0; x < 40; ++x) {
      if (rows[y][x] != '#') continue;
      for (std::size_t c = 0; c < 3; ++c) frame.rgba[(y * 40 + x) * 4 + c] = 250;
    }
  }
  return frame;
}

// The engine is asked to read the banner's display line by itself as one
// word, and that word comes first unless the whole read holds it already;
// with the word found, the cut has text and the plain pixels are not read.
TEST_F(RegionRecognizerTest, DisplayLineIsReadAloneAndPutFirst) {
  struct Case {
    const char* name;
    bool display_letters;
    // The height in rows to which the display line is resampled for its own read; 0 asks for no
    // such read.
    std::uint8_t display_height;
    std::vector<std::string> answers;  // ahead of the standing "text"
    std::optional<std::string> text;
    std::size_t calls;
  };
  // Answers are used up in the order of the reads: the whole banner, then the word, then the plain
  // pixels. With "ENEMY WON" and "WON" the word is in the text already and is not repeated. With
  // two empty answers the third read gets the standing "text".
  const Case cases[] = {
      {"the word the whole read missed goes first", true, 16, {"ENEMY TEAM ELIMINATED", "WON"},
       "won\nenemy team eliminated", 2},
      {"a whole read that holds the word keeps its text", true, 16, {"ENEMY WON", "WON"}, "enemy won", 2},
      {"the word alone: no plain read", true, 16, {"", "WON"}, "won", 2},
      {"neither read: the plain pixels read too", true, 16, {"", ""}, "text", 3},
      {"no display line: the whole read alone", false, 16, {"ENEMY"}, "enemy", 1},
      {"no word read asked", true, 0, {"ENEMY"}, "enemy", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restart_with_fresh_engine();
    // At 180 the letters (250) pass the cut and the scene (60) does not. The last flag allows the
    // plain read, so a case with fewer calls shows that it was not needed.
    platform::OcrReadPlan plan{std::nullopt, platform::OcrPreparation::darkest_channel, 180, true,
                               platform::OcrLayout::sparse_text};
    plan.display_line_height = c.display_height;
    engine_->plan_with(plan);
    for (const auto& answer : c.answers) engine_->answer_once(answer);

    const ScopedRegionFamily family(platform::OcrRegionFamily::banner);
    EXPECT_EQ(ocr_region_text(banner_frame(c.display_letters), 0, 0, 1, 1, 1), c.text);
    const auto calls = engine_->calls();
    ASSERT_EQ(calls.size(), c.calls);
    EXPECT_EQ(calls[0].layout, platform::OcrLayout::sparse_text);
    // The checks below index the second call, which the cases without a word read do not have.
    if (c.calls < 2) continue;
    // The word: the three letters at 16 rows (x2), a margin of 5 all round,
    // cut black on white.
    EXPECT_EQ(calls[1].layout, platform::OcrLayout::single_word);
    EXPECT_EQ(calls[1].width, 32u + 10);
    EXPECT_EQ(calls[1].height, 16u + 10);
    const auto level = [&](std::uint32_t x, std::uint32_t y) { return calls[1].rgba[(y * calls[1].width + x) * 4]; };
    EXPECT_EQ(level(0, 0), 255);
    // Less the margin of 5, this is column 1, row 8 of the enlarged word and so inside the first
    // letter, which fills columns 0 to 7. Column 15 becomes 10, in the gap of columns 8 to 11
    // before the second letter.
    EXPECT_EQ(level(6, 13), 0);
    EXPECT_EQ(level(15, 13), 255);
  }
}

// A reader's own preparation keeps its pixels, size and layout: of the
// engine's plan only the choice of model reaches the engine.
TEST_F(RegionRecognizerTest, FamilyScopesNestAndReadersOwnPixelsKeepOnlyTheModelChoice) {
  EXPECT_EQ(current_region_family(), platform::OcrRegionFamily::other);
  {
    const ScopedRegionFamily outer(platform::OcrRegionFamily::score);
    {
      const ScopedRegionFamily inner(platform::OcrRegionFamily::timer);
      EXPECT_EQ(current_region_family(), platform::OcrRegionFamily::timer);
    }
    EXPECT_EQ(current_region_family(), platform::OcrRegionFamily::score);
  }
  EXPECT_EQ(current_region_family(), platform::OcrRegionFamily::other);

  // The height of 8, the preparation and the threshold are there to be ignored: had the height
  // been applied, the bitmap would be 8 rows tall and not 40.
  platform::OcrReadPlan engine_plan{std::uint32_t{8}, platform::OcrPreparation::brightest_channel, 220, true};
  for (const bool one_model : {false, true}) {
    SCOPED_TRACE(one_model);
    engine_plan.one_model_enough = one_model;
    engine_->plan_with(engine_plan);
    // The second pass uses a frame one line taller, so its bitmap has 42 rows and its call cannot
    // be mistaken for that of the first pass.
    const auto frame = solid_frame(40, 20 + (one_model ? 1 : 0));
    const auto text = ocr_prepared_region_text(frame, 0, 0, 1, 1, 2, [](RgbaImage&) {});
    ASSERT_TRUE(text.has_value());
    const auto call = engine_->calls().back();
    EXPECT_EQ(call.height, 40u + (one_model ? 2u : 0u));
    // Starts from a default plan and sets the model choice alone, so the comparison fails if
    // anything else of the engine's plan is passed on.
    platform::OcrReadPlan handed_over;
    handed_over.one_model_enough = one_model;
    EXPECT_EQ(call.plan, handed_over);
  }
}

TEST_F(RegionRecognizerTest, LayoutFollowsTheRegionHeight) {
  const auto frame = solid_frame(1280, 720);
  for (const auto& region : SCREEN_REGIONS) {
    SCOPED_TRACE(std::string(region.name));
    // A region too small to read adds no call. Without the count, the check would look at the call
    // of the region before it.
    const auto before = engine_->calls().size();
    (void)ocr_region_text(frame, region.x, region.y, region.w, region.h, 2);
    const auto calls = engine_->calls();
    if (calls.size() == before) continue;  // ult_bar is below 4 px on a 720-line frame
    // The limit is a fraction of the frame's height and belongs to the single line: exactly 0.1 is
    // still read as one.
    EXPECT_EQ(calls.back().layout, region.h <= 0.1 ? platform::OcrLayout::single_line
                                                   : platform::OcrLayout::single_block);
  }
  EXPECT_EQ(layout_for_region(screen_region("round_timer")->h), platform::OcrLayout::single_line);
  EXPECT_EQ(layout_for_region(0.55), platform::OcrLayout::single_block);
}

TEST_F(RegionRecognizerTest, TextRule) {
  struct Case {
    const char* name;
    std::string engine_text;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"dotted capital I, inner blanks kept", "  KİLLED  BY\n", "killed  by"},
      {"Turkish letters", "ÖLDÜRÜLDÜ ŞAĞ", "öldürüldü şağ"},
      {"combining acute dropped", "E\u0301QUIPE", "equipe"},
      {"lines keep their break", "ROUND\n5", "round\n5"},
      {"only blanks", " \t\n ", std::nullopt},
      {"empty", "", std::nullopt},
      {"only a mark", "\u0301", std::nullopt},
  };
  const auto frame = solid_frame(1920, 1080);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    engine_->answer(c.engine_text);
    EXPECT_EQ(ocr_region_text(frame, 0.1, 0.1, 0.1, 0.05, 2), c.text);
    EXPECT_EQ(ocr_region_text_binarized(frame, 0.1, 0.1, 0.1, 0.05, 2, 128), c.text);
    // Both calls are counted, with or without text.
    EXPECT_EQ(take_ocr_tick_counters().calls, 2u);
  }
}

TEST_F(RegionRecognizerTest, EngineFailuresAreLoggedByPlainCallsAndAlwaysCounted) {
  struct Case {
    const char* name;
    std::string code;
    bool binarize;
    // Empty for the binarised reads, which fail without a log line.
    std::string log;
  };
  const Case cases[] = {
      {"start failed, plain", "ocr_start_failed", false, "[OCR] RecognizeAsync start failed: refused"},
      {"failed, plain", "ocr_failed", false, "[OCR] RecognizeAsync failed: refused"},
      {"start failed, binarised", "ocr_start_failed", true, ""},
      {"failed, binarised", "ocr_failed", true, ""},
  };
  const auto frame = solid_frame(1920, 1080);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    engine_->fail_with(Error{c.code, "refused"});
    log::LogCapture logs;
    EXPECT_FALSE(recognize_region(frame, 0.1, 0.1, 0.1, 0.05, 2, c.binarize, 128).has_value());
    EXPECT_EQ(take_ocr_tick_counters().calls, 1u);
    expect_log(logs, c.log, "RecognizeAsync");
  }
}

TEST_F(RegionRecognizerTest, RecognitionsAreCountedUnderTheReaderCategory) {
  const auto frame = solid_frame(1920, 1080);
  {
    // The category holds until the closing brace, so the second read is made outside it.
    ScopedOcrCategory score(OcrProbeCategory::score);
    (void)ocr_region_text(frame, 0.1, 0.1, 0.1, 0.05, 2);
  }
  (void)ocr_region_text(frame, 0.1, 0.1, 0.1, 0.05, 2);
  const auto tick = take_ocr_tick_counters();
  EXPECT_EQ(tick.calls, 2u);
  // Index 0 is the score category, and index 5 is where a read outside any scope is booked.
  EXPECT_EQ(tick.categories[0].calls, 1u);
  EXPECT_EQ(tick.categories[5].calls, 1u);
}

TEST(ToOcrBitmapTest, ValidatesAndMakesOpaque) {
  auto ok = to_ocr_bitmap(RgbaImage{1, 2, {1, 2, 3, 0, 4, 5, 6, 9}});
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->rgba, (std::vector<std::uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));

  struct Case {
    const char* name;
    RgbaImage image;
    std::string detail;
  };
  // The last case has no pixels either, yet it is the bounds that are reported, so they are
  // checked before the buffer length. The one before needs 1 * 1 * 4 = 4 bytes and has 3.
  const Case cases[] = {
      {"empty", RgbaImage{0, 4, {}}, "empty image 0x4"},
      {"short buffer", RgbaImage{1, 1, {1, 2, 3}}, "Buffer too small: 3 < 4"},
      {"over the side bound", RgbaImage{kMaxBitmapSide + 1, 1, {}}, "image 8193x1 exceeds the bitmap bounds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bitmap = to_ocr_bitmap(c.image);
    ASSERT_FALSE(bitmap.has_value());
    EXPECT_EQ(bitmap.error().code, "ocr_bitmap_invalid");
    EXPECT_EQ(bitmap.error().detail, c.detail);
  }
}

}  // namespace
}  // namespace orvek::ocr
