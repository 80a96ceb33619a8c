// Regions that a reader prepares with its own pixel mask.
#include <gtest/gtest.h>

#include <memory>

#include "core/log_capture.h"
#include "ocr/fake_ocr_backend.h"
#include "ocr/ocr_budget.h"
#include "ocr/ocr_engine.h"
#include "ocr/region_recognizer.h"

namespace orvek::ocr {
namespace {

using test::FakeOcrEngine;

// Checks how a screen region is cut out, scaled, handed to a caller's pixel function and then
// passed to the engine, with a scripted fake engine in place of a real one. The fixture puts the
// fake into the shared engine state and resets that state, the budget and the recognizer settings
// around each test. Results have two layers: the outer one fails only when the preparation breaks
// the image, while the inner optional is empty when nothing was read.
capture::CaptureFrame red_frame(std::uint32_t width, std::uint32_t height) {
  capture::CaptureFrame frame{width, height, {}};
  frame.rgba.resize(frame.expected_size());
  for (std::size_t i = 0; i < frame.rgba.size(); i += 4) {
    frame.rgba[i] = 200;
    frame.rgba[i + 1] = 20;
    frame.rgba[i + 2] = 20;
    frame.rgba[i + 3] = 40;
  }
  return frame;
}

// Paints every pixel blue and remembers the size it was given.
struct PaintBlue {
  // The call operator is const and the functor may be copied, so the size goes out through
  // pointers to the test's own variables, which must outlive the call.
  std::uint32_t* width;
  std::uint32_t* height;
  void operator()(RgbaImage& image) const {
    *width = image.width;
    *height = image.height;
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
      image.rgba[i] = 0;
      image.rgba[i + 1] = 0;
      image.rgba[i + 2] = 255;
    }
  }
};

class PreparedRegionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset();
    // Sets the engine and the ready flag directly, without going through init_ocr_engine. The
    // reset has to come first, as it would otherwise undo both.
    OcrEngineState::instance().engine.assign(engine_);
    OcrEngineState::instance().ready.store(true);
  }
  void TearDown() override { reset(); }
  static void reset() {
    OcrEngineState::instance().reset_for_test();
    OcrBudget::instance().reset_for_test();
    RecognizerConfig::instance().reset_for_test();
  }
  std::shared_ptr<FakeOcrEngine> engine_ = std::make_shared<FakeOcrEngine>();
};

TEST_F(PreparedRegionTest, ThePreparationSeesTheScaledCutAndTheEngineItsPixels) {
  struct Case {
    const char* name;
    std::uint32_t frame_width, frame_height, scale;
    bool normalize;
    std::uint32_t width, height;
  };
  // Sizes are cut down to whole pixels before scaling: 0.29 x 1920 = 556.8 gives 556, and three
  // times that is 1668. At 1440 lines the scale becomes 3 x 1080 / 1440 = 2.25, so 742 x 230 gives
  // 1669.5 x 517.5, rounded to 1670 x 518.
  const Case cases[] = {
      {"1080p s1", 1920, 1080, 1, true, 556, 172},
      {"1080p s3", 1920, 1080, 3, true, 1668, 516},
      {"1440p s3 normalised to 2.25", 2560, 1440, 3, true, 1670, 518},
      {"1440p s3 without normalisation", 2560, 1440, 3, false, 2226, 690},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    configure_region_recognizer(RecognizerSettings{c.normalize, false, {}});
    engine_->answer("  JETT\nDUELİST ");
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    const auto text =
        ocr_prepared_region_text(red_frame(c.frame_width, c.frame_height), 0.70, 0.10, 0.29, 0.16, c.scale,
                                 PaintBlue{&width, &height});
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, std::optional<std::string>("jett\nduelist"));
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    const auto call = engine_->calls().back();
    EXPECT_EQ(call.width, c.width);
    EXPECT_EQ(call.layout, platform::OcrLayout::single_block);
    // The engine gets the prepared pixels, made opaque.
    EXPECT_EQ(call.rgba[0], 0);
    EXPECT_EQ(call.rgba[2], 255);
    // The frame's alpha is 40 and PaintBlue leaves it alone, so 255 here must come from the
    // reader.
    EXPECT_EQ(call.rgba[3], 255);
  }
  // One engine call for each of the four cases.
  EXPECT_EQ(take_ocr_tick_counters().calls, 4u);
}

TEST_F(PreparedRegionTest, NothingReadIsAValueAndNotLogged) {
  log::LogCapture logs;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  const PaintBlue paint{&width, &height};

  engine_->answer("   ");
  auto text = ocr_prepared_region_text(red_frame(320, 180), 0.70, 0.10, 0.29, 0.16, 1, paint);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, std::nullopt);

  // 0.29 x 13 = 3 pixels: too small, the preparation never runs.
  width = 0;
  text = ocr_prepared_region_text(red_frame(13, 180), 0.70, 0.10, 0.29, 0.16, 1, paint);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, std::nullopt);
  // The first read set a non-zero width, so it is cleared before this call to show that the
  // preparation was skipped.
  EXPECT_EQ(width, 0u);

  // An engine error ends up as an empty inner value, just like blank text, and does not reach the
  // caller as an error.
  engine_->fail_with(Error{"ocr_failed", "scripted"});
  text = ocr_prepared_region_text(red_frame(320, 180), 0.70, 0.10, 0.29, 0.16, 1, paint);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, std::nullopt);

  // With the engine shut down the outcome is still an empty value, and the log stays empty across
  // all four reads.
  shutdown_ocr_engine();
  text = ocr_prepared_region_text(red_frame(320, 180), 0.70, 0.10, 0.29, 0.16, 1, paint);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, std::nullopt);
  EXPECT_TRUE(logs.lines().empty());
}

TEST_F(PreparedRegionTest, APreparationThatBreaksTheImageIsAnErrorForTheCaller) {
  // Clearing the pixels while width and height stay set leaves a buffer that no longer matches its
  // size. This is caught before the engine is called.
  const auto text = ocr_prepared_region_text(red_frame(320, 180), 0.70, 0.10, 0.29, 0.16, 1,
                                             [](RgbaImage& image) { image.rgba.clear(); });
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().code, "ocr_bitmap_invalid");
  EXPECT_TRUE(engine_->calls().empty());
}

}  // namespace
}  // namespace orvek::ocr
