// The HUD readers on drawn English and Turkish text, read through the real engine.
#include <gtest/gtest.h>

#include <functional>

#include "fixtures/frame_dump.h"
#include "fixtures/hud_frame.h"
#include "ocr/buy_phase.h"
#include "ocr/hud_state.h"
#include "ocr/lanczos_resample.h"
#include "ocr/mode_line.h"
#include "ocr/region_recognizer.h"
#include "ocr/observer_strip.h"
#include "ocr/tesseract_suite.h"
#include "ocr/weapon_reader.h"
#include "services/test_env.h"

namespace orvek::ocr {
namespace {

using fixtures::FractionRect;
using fixtures::HudFont;
using fixtures::TextStyle;

// What a reader made of the frame, as one comparable text.
using Reader = std::function<std::optional<std::string>(const capture::CaptureFrame&)>;

std::optional<std::string> buy_banner(const capture::CaptureFrame& frame) {
  const auto reading = read_buy_banner(frame);
  if (!reading) return std::nullopt;
  return std::string(reading->buy_words ? "buy" : "no-buy") + (reading->round ? " " + std::to_string(*reading->round) : "");
}

std::optional<std::string> strip_spectating(const capture::CaptureFrame& frame) {
  const SpectatorStripReading strip = read_spectator_strip(frame);
  if (!strip.text) return strip.status;
  return match_spectate_words(*strip.text) ? "spectating" : "no-words: " + *strip.text;
}

struct ReadCase {
  const char* name;
  FractionRect box;
  const char* drawn;
  TextStyle style;
  Reader reader;
  std::optional<std::string> expected;
};

constexpr FractionRect kCaption{0.38, 0.0, 0.24, 0.035};
constexpr FractionRect kBanner{0.25, 0.13, 0.5, 0.18};
constexpr FractionRect kStrip{0.04, 0.75, 0.22, 0.09};
constexpr FractionRect kLoadout{0.88, 0.7, 0.11, 0.14};
// The spectated player's panel as the real HUD draws it: the prompt in small
// capitals under the player's name, right of a mouse icon.
constexpr FractionRect kSwitchPrompt{0.088, 0.79, 0.12, 0.02};

const TextStyle kCaptionStyle{HudFont::dejavu_sans, 0.02, {235, 235, 235}};
const TextStyle kBannerStyle{HudFont::dejavu_sans, 0.05, {240, 240, 240}};
const TextStyle kStripStyle{HudFont::dejavu_sans, 0.025, {240, 240, 240}};
const TextStyle kLoadoutStyle{HudFont::roboto_bold, 0.025, {240, 240, 240}};
const TextStyle kSwitchPromptStyle{HudFont::roboto_bold, 0.012, {235, 235, 235}, fixtures::Align::left};

class HudReadersReadTest : public test::TesseractSuite<::testing::TestWithParam<ReadCase>> {
 protected:
  void SetUp() override {
    RecognizerConfig::instance().reset_for_test();
    ModeLineState::instance().reset_for_test();
  }
  services::ScopedTestEnv env_;
};

TEST_P(HudReadersReadTest, ReadsDrawnText) {
  const ReadCase& c = GetParam();
  fixtures::HudFrameBuilder hud(1920, 1080);
  hud.text(c.box, c.drawn, c.style);
  const auto frame = hud.build();
  fixtures::DumpOnFailure dump(frame, c.name);
  EXPECT_EQ(c.reader(frame), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Families, HudReadersReadTest,
    ::testing::Values(
        ReadCase{"mode_turkish_team_deathmatch", kCaption, "TAKIM ÖLÜM MAÇI", kCaptionStyle, read_top_left_hud,
                 "team_deathmatch"},
        ReadCase{"mode_turkish_swiftplay", kCaption, "HIZLI OYUN", kCaptionStyle, read_top_left_hud, "swiftplay"},
        ReadCase{"mode_english_spike_rush", kCaption, "SPIKE RUSH", kCaptionStyle, read_top_left_hud, "spike_rush"},
        ReadCase{"buy_english", kBanner, "BUY PHASE", kBannerStyle, buy_banner, "buy"},
        ReadCase{"buy_turkish", kBanner, "SATIN AL", kBannerStyle, buy_banner, "buy"},
        ReadCase{"buy_turkish_round", kBanner, "TUR 7", kBannerStyle, buy_banner, "no-buy 7"},
        ReadCase{"spectate_turkish", kStrip, "İZLENİYOR", kStripStyle, strip_spectating, "spectating"},
        ReadCase{"spectate_english", kStrip, "SPECTATING", kStripStyle, strip_spectating, "spectating"},
        ReadCase{"switch_prompt_english", kSwitchPrompt, "SWITCH PLAYER", kSwitchPromptStyle, strip_spectating,
                 "spectating"},
        ReadCase{"switch_prompt_turkish", kSwitchPrompt, "OYUNCU DEĞİŞTİR", kSwitchPromptStyle, strip_spectating,
                 "spectating"},
        ReadCase{"weapon_english", kLoadout, "VANDAL", kLoadoutStyle, read_equipped_weapon, "vandal"}),
    [](const auto& info) { return std::string(info.param.name); });

// The sizes players run the game at; the game draws its HUD for the height.
struct FrameSize {
  std::uint32_t width;
  std::uint32_t height;
};
constexpr FrameSize kFrameSizes[] = {{1280, 720}, {1280, 800}, {1600, 900}, {1920, 1080}, {1920, 1200}};

std::string size_name(const FrameSize& size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}

// The prompt in the game's own light small capitals, a little grey.
const TextStyle kThinPromptStyle{HudFont::roboto_bold, 0.011, {215, 215, 215}, fixtures::Align::left};

// The scenes behind the spectated player's panel: a dark street and a light sky.
constexpr fixtures::Rgb kDarkScene{40, 46, 54};
constexpr fixtures::Rgb kLightSky{150, 152, 196};

// A frame drawn at 1920 columns brought to `size` with a Lanczos filter, as
// a game rendered at that size or a screenshot scaled to it shows its text.
capture::CaptureFrame rescaled(const capture::CaptureFrame& drawn, const FrameSize& size) {
  const RgbImage small =
      resize_lanczos3_rgb(RgbaImage{drawn.width, drawn.height, drawn.rgba}, size.width, size.height);
  capture::CaptureFrame frame{size.width, size.height, {}};
  frame.rgba.reserve(frame.expected_size());
  for (std::size_t i = 0; i + 2 < small.rgb.size(); i += 3) {
    frame.rgba.insert(frame.rgba.end(), {small.rgb[i], small.rgb[i + 1], small.rgb[i + 2], 255});
  }
  return frame;
}

// The spectated player's panel as the game draws it: the watched player's
// name over the small-capital prompt, drawn at the frame's size and drawn at
// 1920 columns and scaled down. Scaled to 720 and 800 lines the prompt's
// strokes fade under a pixel's width, and the fixed cut broke its letters
// ("SWITCH PLAYFR").
TEST_F(HudReadersReadTest, SwitchPromptReadsAtEverySizeOverDarkAndLightScenes) {
  for (const FrameSize& size : kFrameSizes) {
    for (const fixtures::Rgb scene : {kDarkScene, kLightSky}) {
      for (const bool scaled : {false, true}) {
        const std::string name = "switch_prompt_" + size_name(size) + "_" + std::to_string(scene.r) +
                                 (scaled ? "_scaled" : "_drawn");
        SCOPED_TRACE(name);
        const FrameSize drawn_size = scaled ? FrameSize{1920, size.height * 1920 / size.width} : size;
        fixtures::HudFrameBuilder hud(drawn_size.width, drawn_size.height, scene);
        hud.text({0.088, 0.762, 0.12, 0.028}, "SUTTA",
                 {HudFont::roboto_bold, 0.022, {245, 245, 245}, fixtures::Align::left});
        hud.text(kSwitchPrompt, "SWITCH PLAYER", kThinPromptStyle);
        const auto frame = scaled ? rescaled(hud.build(), size) : hud.build();
        fixtures::DumpOnFailure dump(frame, name);
        EXPECT_EQ(strip_spectating(frame), "spectating");
      }
    }
  }
}

// A live player's frame at the same sizes: the scene, a light wall and the
// team mates' faint names where the panel would stand. No spectate words,
// however low the cut goes for small text: a false one starts a death.
TEST_F(HudReadersReadTest, NoSwitchPromptOnALiveFrameAtAnySize) {
  for (const FrameSize& size : kFrameSizes) {
    for (const fixtures::Rgb scene : {kDarkScene, kLightSky}) {
      const std::string name = "live_strip_" + size_name(size) + "_" + std::to_string(scene.r);
      SCOPED_TRACE(name);
      fixtures::HudFrameBuilder hud(size.width, size.height, scene);
      hud.gradient({0.0, 0.74, 0.12, 0.08}, {200, 200, 205}, {120, 118, 110}, fixtures::GradientDirection::vertical);
      hud.text({0.13, 0.77, 0.08, 0.02}, "Nightowl", {HudFont::roboto, 0.012, {150, 150, 150}, fixtures::Align::left});
      const auto frame = hud.build();
      fixtures::DumpOnFailure dump(frame, name);
      EXPECT_NE(strip_spectating(frame), "spectating");
    }
  }
}

// The match-results page: the map caption in thin capitals about 7 px high
// at 1080 lines, under the date and the mode in grey, on a dark page. On
// smaller frames its strokes fade under the first cut of the corner; the
// second, lower one reads it. Just under 1080 lines (a hand-cut capture)
// the strokes fade hardly less, and a caption whose hairlines come out
// grey once enlarged is lost to the first cut all the same.
TEST_F(HudReadersReadTest, ResultPageMapCaptionReadsAtEverySize) {
  const struct {
    FrameSize size;
    std::uint8_t caption;  // the map caption's grey
  } cases[] = {
      {{1280, 720}, 230},
      {{1600, 900}, 230},
      {{1920, 1080}, 230},
      {{1906, 1065}, 170},
  };
  for (const auto& c : cases) {
    const FrameSize& size = c.size;
    const std::string name = "result_page_" + size_name(size) + "_" + std::to_string(c.caption);
    SCOPED_TRACE(name);
    fixtures::HudFrameBuilder hud(size.width, size.height, {12, 14, 22});
    hud.text({0.03, 0.03, 0.2, 0.035}, "MATCH RESULTS", {HudFont::roboto_bold, 0.026, {240, 240, 240}, fixtures::Align::left});
    hud.text({0.03, 0.088, 0.15, 0.014}, "NOV 9, 2024", {HudFont::roboto, 0.0095, {120, 122, 126}, fixtures::Align::left});
    hud.text({0.03, 0.104, 0.15, 0.014}, "STANDARD - CUSTOM", {HudFont::roboto, 0.0095, {120, 122, 126}, fixtures::Align::left});
    hud.text({0.03, 0.12, 0.15, 0.014}, "MAP - LOTUS",
             {HudFont::roboto, 0.0095, {c.caption, c.caption, c.caption}, fixtures::Align::left});
    const auto frame = hud.build();
    fixtures::DumpOnFailure dump(frame, name);
    EXPECT_EQ(classify_hud_state(frame).map, "lotus");
  }
}

// The agent-select caption, bold on its blue card, reads at the first cut at
// every size: a lower one would thicken its letters into one another.
TEST_F(HudReadersReadTest, AgentSelectCaptionReadsAtEverySize) {
  for (const FrameSize& size : kFrameSizes) {
    const std::string name = "agent_select_caption_" + size_name(size);
    SCOPED_TRACE(name);
    fixtures::HudFrameBuilder hud(size.width, size.height, {24, 30, 60});
    hud.fill_rect({0.02, 0.06, 0.13, 0.08}, {70, 130, 225});
    hud.text({0.025, 0.068, 0.12, 0.024}, "MAP - SPLIT", {HudFont::roboto_bold, 0.016, {245, 245, 240}, fixtures::Align::left});
    hud.text({0.025, 0.096, 0.12, 0.024}, "COMPETITIVE", {HudFont::roboto, 0.016, {190, 215, 240}, fixtures::Align::left});
    const auto frame = hud.build();
    fixtures::DumpOnFailure dump(frame, name);
    const HudState state = classify_hud_state(frame);
    EXPECT_EQ(state.map, "split");
    EXPECT_EQ(state.mode, "competitive");
    EXPECT_EQ(read_top_left_hud(frame), "competitive");
  }
}

// The end screen's match panel: the mode in dim grey capitals over the map,
// on a dark page, read by the mode line's panel region at every size.
TEST_F(HudReadersReadTest, EndScreenPanelModeReadsAtEverySize) {
  for (const FrameSize& size : kFrameSizes) {
    const std::string name = "end_panel_mode_" + size_name(size);
    SCOPED_TRACE(name);
    fixtures::HudFrameBuilder hud(size.width, size.height, {30, 42, 52});
    hud.text({0.85, 0.17, 0.12, 0.02}, "UNRATED", {HudFont::roboto, 0.014, {170, 172, 176}});
    hud.text({0.85, 0.19, 0.12, 0.02}, "MAP - ASCENT", {HudFont::roboto_bold, 0.014, {225, 225, 225}});
    const auto frame = hud.build();
    fixtures::DumpOnFailure dump(frame, name);
    EXPECT_EQ(read_top_left_hud(frame), "unrated");
  }
}

}  // namespace
}  // namespace orvek::ocr
