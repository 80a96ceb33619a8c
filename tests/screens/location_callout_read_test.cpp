// The location line drawn under the minimap and read back through the real
// engine, all three strategies included.
#include <gtest/gtest.h>

#include "fixtures/frame_dump.h"
#include "fixtures/hud_frame.h"
#include "ocr/ocr_engine.h"
#include "ocr/region_recognizer.h"
#include "platform/linux/tesseract_ocr.h"
#include "screens/location_callout.h"
#include "services/test_env.h"

namespace orvek::screens {
namespace {

struct LineCase {
  const char* name;
  std::uint32_t width;
  std::uint32_t height;
  const char* drawn;
  const char* map;
  const char* expected;
  bool bright_sky = false;  // white letters over a sky a few dozen levels darker
  bool sky_over_building = false;  // the sky only around the letters' tops, a dark building below
};

capture::CaptureFrame location_line_frame(const LineCase& c) {
  fixtures::HudFrameBuilder hud(c.width, c.height, {40, 46, 52});
  if (c.bright_sky) {
    hud.gradient({0, 0, 0.3, 0.08}, {224, 228, 234}, {232, 234, 238});
  } else if (c.sky_over_building) {
    hud.gradient({0, 0, 0.3, 0.08}, {118, 120, 124}, {126, 124, 120});
    hud.gradient({0, 0, 0.3, 0.029}, {230, 233, 236}, {236, 237, 238});
  } else {
    // A busy scene under the line: a warm-to-cold sweep with a dark band.
    hud.gradient({0, 0, 0.3, 0.08}, {120, 96, 60}, {40, 70, 110});
    hud.gradient({0, 0.03, 0.3, 0.02}, {20, 24, 30}, {90, 80, 70}, fixtures::GradientDirection::vertical);
  }
  // Centred over the minimap, as the game prints it.
  const fixtures::Rgb white = c.bright_sky || c.sky_over_building ? fixtures::Rgb{255, 255, 255} : fixtures::Rgb{240, 240, 236};
  const fixtures::TextStyle style{fixtures::HudFont::dejavu_sans, 0.018, white};
  hud.text({0.045, 0.015, 0.108, 0.027}, c.drawn, style);
  return hud.build();
}

class LocationCalloutReadTest : public ::testing::TestWithParam<LineCase> {
 protected:
  static void SetUpTestSuite() {
    ocr::OcrEngineState::instance().reset_for_test();
    platform::linux_os::TesseractBackend backend;
    ASSERT_TRUE(ocr::init_ocr_engine(backend).has_value());
  }
  static void TearDownTestSuite() { ocr::shutdown_ocr_engine(); }
  void SetUp() override { ocr::RecognizerConfig::instance().reset_for_test(); }

  services::ScopedTestEnv env_;
};

TEST_P(LocationCalloutReadTest, TwoStrategiesAgreeOnTheDrawnCallout) {
  const LineCase& c = GetParam();
  const capture::CaptureFrame frame = location_line_frame(c);
  fixtures::DumpOnFailure dump(frame, std::string("location_") + c.name);
  const std::optional<std::string> callout = read_location_callout(frame, c.map);
  EXPECT_EQ(callout, std::optional<std::string>(c.expected));
  if (callout != std::optional<std::string>(c.expected)) {
    ADD_FAILURE() << "strategies read " << ::testing::PrintToString(recognize_location_line(frame));
  }
}

const LineCase kLines[] = {
    {"a_main_1080p", 1920, 1080, "A MAIN", "ascent", "a main"},
    {"a_main_1440p", 2560, 1440, "A MAIN", "ascent", "a main"},
    // Small frames: the strategies' two plain sizes stay two reads.
    {"a_main_800p", 1280, 800, "A MAIN", "ascent", "a main"},
    {"b_site_720p", 1280, 720, "B SITE", "ascent", "b site"},
    {"a_baglanti_1080p", 1920, 1080, "A BAĞLANTI", "bind", "a link"},
    {"a_baglanti_1440p", 2560, 1440, "A BAĞLANTI", "bind", "a link"},
    {"b_site_over_a_bright_sky_1200p", 1920, 1200, "B SITE", "ascent", "b site", true},
    {"mid_top_over_a_building_under_the_sky_1200p", 1920, 1200, "MID TOP", "", "mid top", false, true},
};

INSTANTIATE_TEST_SUITE_P(Lines, LocationCalloutReadTest, ::testing::ValuesIn(kLines),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvek::screens
