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
  enum class Scene {
    busy,                 // a warm-to-cold sweep with a dark band
    bright_sky,           // white letters over a sky a few dozen levels darker
    sky_over_building,    // the sky only around the letters' tops, a dark building below
    sky_beside_building,  // the sky behind the line's end, a dark wall over most of the region
  } scene = Scene::busy;
};

capture::CaptureFrame location_line_frame(const LineCase& c) {
  fixtures::HudFrameBuilder hud(c.width, c.height, {40, 46, 52});
  using Scene = LineCase::Scene;
  switch (c.scene) {
    case Scene::busy:
      hud.gradient({0, 0, 0.3, 0.08}, {120, 96, 60}, {40, 70, 110});
      hud.gradient({0, 0.03, 0.3, 0.02}, {20, 24, 30}, {90, 80, 70}, fixtures::GradientDirection::vertical);
      break;
    case Scene::bright_sky: hud.gradient({0, 0, 0.3, 0.08}, {224, 228, 234}, {232, 234, 238}); break;
    case Scene::sky_over_building:
      hud.gradient({0, 0, 0.3, 0.08}, {118, 120, 124}, {126, 124, 120});
      hud.gradient({0, 0, 0.3, 0.029}, {230, 233, 236}, {236, 237, 238});
      break;
    case Scene::sky_beside_building:
      // A third of the region is sky, so its median is the wall and a cut
      // halfway up from there to the letters lies under the sky.
      hud.gradient({0, 0, 0.3, 0.08}, {62, 58, 54}, {70, 64, 60});
      hud.gradient({0.104, 0, 0.2, 0.036}, {212, 222, 232}, {218, 226, 236});
      break;
  }
  // Centred over the minimap, as the game prints it.
  const fixtures::Rgb white = c.scene == Scene::busy ? fixtures::Rgb{240, 240, 236} : fixtures::Rgb{255, 255, 255};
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
    {"b_site_over_a_bright_sky_1200p", 1920, 1200, "B SITE", "ascent", "b site", LineCase::Scene::bright_sky},
    {"mid_top_over_a_building_under_the_sky_1200p", 1920, 1200, "MID TOP", "", "mid top",
     LineCase::Scene::sky_over_building},
    {"mid_top_from_a_wall_into_the_sky_1200p", 1920, 1200, "MID TOP", "", "mid top",
     LineCase::Scene::sky_beside_building},
};

INSTANTIATE_TEST_SUITE_P(Lines, LocationCalloutReadTest, ::testing::ValuesIn(kLines),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvek::screens
