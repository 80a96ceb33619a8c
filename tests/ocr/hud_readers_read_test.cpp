// The HUD readers on drawn English and Turkish text, read through the real engine.
#include <gtest/gtest.h>

#include <functional>

#include "fixtures/frame_dump.h"
#include "fixtures/hud_frame.h"
#include "ocr/buy_phase.h"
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

}  // namespace
}  // namespace orvek::ocr
