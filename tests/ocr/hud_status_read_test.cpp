// Health, side labels and the loading screen drawn in HUD fonts and read
// back through the real engine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "detection/buy_banner_evidence.h"
#include "fixtures/frame_dump.h"
#include "fixtures/hud_frame.h"
#include "ocr/hp_armor_reader.h"
#include "ocr/loading_screen.h"
#include "ocr/region_recognizer.h"
#include "ocr/side_readers.h"
#include "ocr/tesseract_suite.h"
#include "services/test_env.h"

namespace orvek::ocr {
namespace {

using fixtures::FractionRect;
using fixtures::HudFont;
using fixtures::TextStyle;

class HudStatusReadTest : public test::TesseractSuite<> {
 protected:
  void SetUp() override {
    RecognizerConfig::instance().reset_for_test();
    LoadingScreenMarks::instance().reset_for_test();
  }
  services::ScopedTestEnv env_;
};

// Health in the large font with the armour number in small print beside it
// (before it, as on the real HUD), both inside the health region.
TEST_F(HudStatusReadTest, HealthBesideSmallArmour) {
  struct Case {
    const char* health;
    const char* armour;
    std::uint8_t expected;
  };
  const Case cases[] = {{"100", "50", 100}, {"64", "25", 64}};
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1920, 1080}, {2560, 1440}};
  for (const auto& [width, height] : sizes) {
    for (const Case& c : cases) {
      const std::string name = std::to_string(height) + "p_hp_" + c.health;
      SCOPED_TRACE(name);
      fixtures::HudFrameBuilder hud(width, height);
      hud.text(FractionRect{0.303, 0.915, 0.05, 0.08}, c.health,
               TextStyle{HudFont::roboto_bold, 0.045, {240, 240, 240}, fixtures::Align::left});
      hud.text(FractionRect{0.279, 0.915, 0.02, 0.08}, c.armour,
               TextStyle{HudFont::roboto_bold, 0.018, {220, 220, 220}, fixtures::Align::left});
      const auto frame = hud.build();
      fixtures::DumpOnFailure dump(frame, name);
      EXPECT_EQ(read_hp_armor(frame), std::optional<std::uint8_t>(c.expected));
      // Only the health number is tall enough to count. The engine often
      // garbles the small print ("so", "2"), which is why it is told apart
      // by height, not by text; the cut that drops hairlines may drop the
      // small print's thin strokes altogether.
      const auto reading = ocr_hp_region_words(frame, false);
      ASSERT_TRUE(reading.has_value());
      const float quarter = static_cast<float>(reading->bitmap_height) * 0.25f;
      std::vector<std::string> tall;
      std::size_t short_words = 0;
      for (const auto& word : reading->words) {
        if (word.height >= quarter) {
          tall.push_back(word.text);
        } else {
          ++short_words;
        }
      }
      EXPECT_EQ(tall, std::vector<std::string>{c.health});
      EXPECT_LE(short_words, 1u);
    }
  }
}

// A video's seek bar drawn across the health figures: the engine makes
// letters of the crossed figures ("1nn", "a2" on the real frames), and a
// figure pulled out of such a word gave a live player 1 or 2 health. The
// crossed number reads as itself or as nothing, never as another number.
TEST_F(HudStatusReadTest, HealthCrossedByABarIsItselfOrNothing) {
  struct Case {
    const char* name;
    double bar_y;       // the bar's top, as a fraction of the frame height
    fixtures::Rgb bar;  // a played (pink) or an unplayed (grey) stretch
  };
  const Case cases[] = {
      {"pink bar through the figures' middle", 0.948, {236, 84, 128}},
      {"grey bar through the figures' upper half", 0.94, {170, 170, 176}},
      {"pink bar through the figures' lower half", 0.957, {236, 84, 128}},
  };
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1920, 1080}, {1920, 1200}};
  for (const auto& [width, height] : sizes) {
    for (const Case& c : cases) {
      const std::string name = std::to_string(height) + "p_hp_bar_" + c.name;
      SCOPED_TRACE(name);
      fixtures::HudFrameBuilder hud(width, height, {74, 70, 92});
      hud.text(FractionRect{0.303, 0.915, 0.05, 0.08}, "100",
               TextStyle{HudFont::roboto_bold, 0.045, {225, 225, 225}, fixtures::Align::left});
      hud.text(FractionRect{0.279, 0.915, 0.02, 0.08}, "50",
               TextStyle{HudFont::roboto_bold, 0.018, {200, 200, 200}, fixtures::Align::left});
      hud.fill_rect(FractionRect{0.0, c.bar_y, 1.0, 0.007}, c.bar);
      const auto frame = hud.build();
      fixtures::DumpOnFailure dump(frame, name);
      const std::optional<std::uint8_t> health = read_hp_armor(frame);
      if (health) {
        EXPECT_EQ(*health, 100);
      }
    }
  }
}

TEST_F(HudStatusReadTest, SideLabelsInEnglishAndTurkish) {
  struct Case {
    const char* drawn;
    const char* expected;
  };
  const Case cases[] = {
      {"ATTACKER SIDE SPAWN", "attacking"},
      {"SALDIRAN TARAF", "attacking"},
      {"SAVUNAN TARAF", "defending"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.drawn);
    fixtures::HudFrameBuilder hud(1920, 1080);
    hud.text(FractionRect{0.005, 0.015, 0.21, 0.035}, c.drawn,
             TextStyle{HudFont::dejavu_sans, 0.02, {235, 235, 235}, fixtures::Align::left});
    const auto frame = hud.build();
    fixtures::DumpOnFailure dump(frame, std::string("side_") + c.drawn);
    EXPECT_EQ(read_spawn_side(frame), std::optional<std::string>(c.expected));
  }
}

TEST_F(HudStatusReadTest, LoadingScreenWithAMapTitle) {
  fixtures::HudFrameBuilder hud(1920, 1080);
  hud.text(FractionRect{0.32, 0.12, 0.36, 0.13}, "HAVEN", TextStyle{HudFont::bebas_neue, 0.09, {245, 245, 245}});
  hud.text(FractionRect{0.05, 0.07, 0.2, 0.08}, "SALDIRAN TARAF",
           TextStyle{HudFont::dejavu_sans, 0.025, {235, 235, 235}, fixtures::Align::left});
  hud.text(FractionRect{0.38, 0.245, 0.24, 0.05}, "COMPETITIVE", TextStyle{HudFont::dejavu_sans, 0.022});
  hud.text(FractionRect{0.04, 0.25, 0.25, 0.06}, "JETT", TextStyle{HudFont::dejavu_sans, 0.03, {235, 235, 235},
                                                                  fixtures::Align::left});
  hud.text(FractionRect{0.04, 0.40, 0.25, 0.06}, "SAGE", TextStyle{HudFont::dejavu_sans, 0.03, {235, 235, 235},
                                                                  fixtures::Align::left});
  const auto frame = hud.build();
  fixtures::DumpOnFailure dump(frame, "loading_screen");
  const auto reading = read_loading_screen(frame, detection::note_buy_banner_evidence);
  ASSERT_TRUE(reading.has_value());
  EXPECT_EQ(reading->map, "haven");
  EXPECT_EQ(reading->side, "attacking");
  EXPECT_EQ(reading->mode, "competitive");
  EXPECT_EQ(reading->allies, (std::vector<std::string_view>{"sage", "jett"}));
}

}  // namespace
}  // namespace orvek::ocr
