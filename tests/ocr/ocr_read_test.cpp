// Synthetic HUD frames read back through the real engine.
#include <gtest/gtest.h>

#include "fixtures/frame_dump.h"
#include "fixtures/hud_scenes.h"
#include "ocr/ocr_engine.h"
#include "ocr/region_recognizer.h"
#include "ocr/screen_regions.h"
#include "platform/linux/tesseract_ocr.h"

namespace orvek::ocr {
namespace {

// Reads synthetic HUD frames through the real Tesseract engine and compares the text with what was
// drawn. The engine is started once for the suite and shared by the tests, while recognizer
// settings are reset before each one. A test builds a frame at the parameter's resolution, then
// looks up screen regions by name and passes their coordinates to the reader. The binarised reads
// take a separate entry point and check two regions directly.
struct Resolution {
  std::uint32_t width;
  std::uint32_t height;
};

class OcrReadTest : public ::testing::TestWithParam<Resolution> {
 protected:
  static void SetUpTestSuite() {
    OcrEngineState::instance().reset_for_test();
    platform::linux_os::TesseractBackend backend;
    ASSERT_TRUE(init_ocr_engine(backend).has_value());
  }
  static void TearDownTestSuite() { shutdown_ocr_engine(); }
  void SetUp() override { RecognizerConfig::instance().reset_for_test(); }

  // A missing region ends the helper before the lookup is dereferenced, so the samples after it go
  // unchecked. The trace names the region that failed.
  static void expect_samples(const capture::CaptureFrame& frame, std::span<const fixtures::HudSample> samples) {
    for (const auto& sample : samples) {
      SCOPED_TRACE(std::string(sample.region));
      const auto region = screen_region(sample.region);
      ASSERT_TRUE(region.has_value());
      // Comparing whole optionals makes an empty read a plain mismatch instead of a bad
      // dereference.
      EXPECT_EQ(ocr_region_text(frame, region->x, region->y, region->w, region->h, sample.scale),
                std::optional<std::string>(sample.expected));
    }
  }
};

TEST_P(OcrReadTest, RoundHud) {
  const auto frame = fixtures::round_hud_frame(GetParam().width, GetParam().height);
  fixtures::DumpOnFailure dump(frame, "round_hud");
  expect_samples(frame, fixtures::round_hud_samples());
}

TEST_P(OcrReadTest, MatchEnd) {
  const auto frame = fixtures::match_end_frame(GetParam().width, GetParam().height);
  fixtures::DumpOnFailure dump(frame, "match_end");
  expect_samples(frame, fixtures::match_end_samples());
}

TEST_P(OcrReadTest, BinarisedLightTextOnAPanel) {
  const auto frame = fixtures::round_hud_frame(GetParam().width, GetParam().height);
  fixtures::DumpOnFailure dump(frame, "round_hud_binarised");
  const auto timer = *screen_region("round_timer");
  EXPECT_EQ(ocr_region_text_binarized(frame, timer.x, timer.y, timer.w, timer.h, 3, 160),
            std::optional<std::string>("1:34"));
  const auto hp = *screen_region("hp_numeral");
  EXPECT_EQ(ocr_region_text_binarized(frame, hp.x, hp.y, hp.w, hp.h, 3, 160), std::optional<std::string>("100"));
}

// 2560x1080 keeps the height of the first size but is wider, about 2.37:1 against 1.78:1.
INSTANTIATE_TEST_SUITE_P(Resolutions, OcrReadTest,
                         ::testing::Values(Resolution{1920, 1080}, Resolution{3840, 2160}, Resolution{2560, 1080}),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in parameter
                           // names, hence the "x", as in 1920x1080.
                           return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

}  // namespace
}  // namespace orvek::ocr
