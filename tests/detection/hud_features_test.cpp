// The pixel HUD test on frames painted patch by patch.

#include "detection/hud_features.h"

#include <gtest/gtest.h>

#include <array>

#include "support/flat_frame.h"

namespace orvek::detection {
namespace {

using test::Color;
using test::paint;

constexpr std::uint32_t kW = 400;
constexpr std::uint32_t kH = 200;

// Dark bars with a little bright text, a grey minimap corner and a colourful
// centre: what the in-round HUD looks like to the four patches.
capture::CaptureFrame hud_like() {
  capture::CaptureFrame frame = test::flat_frame(kW, kH, Color{120, 60, 40});
  paint(frame, 140, 260, 180, 200, Color{10, 10, 10});  // bottom bar
  paint(frame, 140, 260, 180, 183, Color{240, 240, 240});
  paint(frame, 168, 232, 0, 10, Color{10, 10, 10});  // top bar
  paint(frame, 168, 232, 0, 1, Color{240, 240, 240});
  paint(frame, 0, 56, 150, 200, Color{70, 72, 75});  // minimap corner
  return frame;
}

TEST(HudFeaturesTest, TheFourPatchesPassOnAHudAndFailOnOtherScreens) {
  struct Case {
    const char* what;
    capture::CaptureFrame frame;
    std::array<bool, 4> passed;
  };
  capture::CaptureFrame bright_corner = hud_like();
  paint(bright_corner, 0, 56, 150, 200, Color{200, 200, 200});
  capture::CaptureFrame coloured_corner = hud_like();
  paint(coloured_corner, 0, 56, 150, 200, Color{30, 90, 160});
  const Case cases[] = {
      {"the HUD", hud_like(), {true, true, true, true}},
      {"a black screen", test::flat_frame(kW, kH, Color{0, 0, 0}), {false, false, false, false}},
      {"a bright corner", bright_corner, {true, true, false, true}},
      {"a coloured corner", coloured_corner, {true, true, false, true}},
      {"a grey menu", test::flat_frame(kW, kH, Color{90, 90, 90}), {false, false, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HudFeatures features = compute_hud_features(c.frame);
    EXPECT_EQ(features.passed, c.passed);
  }
  const HudFeatures hud = compute_hud_features(hud_like());
  EXPECT_EQ(hud.total(), 4u);
  EXPECT_TRUE(hud.confirms());
  EXPECT_NEAR(hud.f3_luma, 71.8, 0.5);
  EXPECT_LT(hud.f3_saturation, 0.25);
}

TEST(HudFeaturesTest, PatchesThatRoundToNothingFail) {
  // At 3x2 the top bar is 0 pixels wide; the frame still gives the other patches a pixel.
  const HudFeatures tiny = compute_hud_features(test::flat_frame(3, 2, Color{90, 90, 90}));
  EXPECT_FALSE(tiny.f2());
  const HudFeatures malformed = compute_hud_features(capture::CaptureFrame{10, 10, {}});
  EXPECT_EQ(malformed.total(), 0u);
  EXPECT_EQ(malformed, HudFeatures{});
}

}  // namespace
}  // namespace orvek::detection
