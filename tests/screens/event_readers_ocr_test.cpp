// The event readers on drawn 1080p frames, read back through the real engine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "detection/banner_record_link.h"
#include "detection/detection_seams.h"
#include "detection/game_state.h"
#include "detection/match_context.h"
#include "fixtures/frame_dump.h"
#include "fixtures/hud_frame.h"
#include "ocr/ocr_budget.h"
#include "ocr/ocr_engine.h"
#include "ocr/region_recognizer.h"
#include "platform/linux/tesseract_ocr.h"
#include "screens/combat_report.h"
#include "screens/kill_banner.h"
#include "screens/killer_header_line.h"
#include "screens/match_end.h"
#include "screens/round_banner.h"

namespace orvek::screens {
namespace {

using fixtures::FractionRect;
using fixtures::HudFont;
using fixtures::HudFrameBuilder;
using fixtures::TextStyle;

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;
constexpr fixtures::Rgb kWhite{245, 245, 240};
constexpr fixtures::Rgb kTeal{110, 230, 200};
constexpr fixtures::Rgb kPanel{22, 26, 34};

class EventReadersOcrTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ocr::OcrEngineState::instance().reset_for_test();
    platform::linux_os::TesseractBackend backend;
    ASSERT_TRUE(ocr::init_ocr_engine(backend).has_value());
  }
  static void TearDownTestSuite() { ocr::shutdown_ocr_engine(); }
  /// The killed-by read as the detection step makes it: the context it finds
  /// becomes the match's killer text.
  static void read_killed_by(const capture::CaptureFrame& frame) {
    (void)detection::RealDetectionReaders{}.read_killed_by(frame, true);
  }
  void SetUp() override {
    ocr::RecognizerConfig::instance().reset_for_test();
    detection::detection_statics().reset_for_test();
    detection::MatchContextStore::instance().reset_for_test();
    RetroKiller::instance().reset_for_test();
    BannerFlags::instance().reset_for_test();
    MatchEndMarks::instance().reset_for_test();
  }

  // A 1080p frame with a scene-like gradient behind the HUD.
  struct Scene {
    HudFrameBuilder hud{kWidth, kHeight, {40, 46, 54}};
    Scene() { hud.gradient({0, 0, 1, 1}, {70, 86, 104}, {30, 30, 34}, fixtures::GradientDirection::vertical); }
  };
};

TEST_F(EventReadersOcrTest, KillBannerWithTheWeaponInTheCombatReport) {
  struct Case {
    const char* name;
    const char* banner;
    HudFont font;
    const char* expected;
  };
  const Case cases[] = {
      {"English", "KILLED BY JETT", HudFont::roboto_bold, "killed by jett with vandal (full-buy silah)"},
      {"Turkish", "ÖLDÜREN REYNA", HudFont::dejavu_sans, "killed by reyna with vandal (full-buy silah)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    detection::MatchContextStore::instance().reset_for_test();
    Scene scene;
    auto& hud = scene.hud;
    hud.fill_rect({0.73, 0.23, 0.25, 0.32}, kPanel);
    hud.text({0.74, 0.25, 0.23, 0.08}, c.banner, TextStyle{c.font, 0.03, kWhite});
    hud.text({0.74, 0.40, 0.23, 0.08}, "VANDAL", TextStyle{HudFont::roboto_bold, 0.03, kWhite});
    const auto frame = hud.build();
    fixtures::DumpOnFailure dump(frame, std::string("kill_banner_") + c.name);
    read_killed_by(frame);
    EXPECT_EQ(detection::get_killer_text(), c.expected);
  }
}

// The card as the game drew it before 2024: the header alone on its line,
// the killer's player name centred below it in a larger font, a title under
// the name, the agent's portrait at the left edge, and the killer's agent on
// the name bar under the portrait, right above the combat report's title.
// The player's name is never the killer.
// The card lies under the kill feed and moves down with every row of it;
// `down` shifts it by that share of the frame; `lit_band` lights the header's
// band from its middle on.
void draw_card_before_2024(HudFrameBuilder& hud, fixtures::Rgb header = {215, 215, 212}, double down = 0,
                           std::optional<fixtures::Rgb> lit_band = std::nullopt) {
  hud.fill_rect({0.775, 0.29 + down, 0.215, 0.025}, {58, 60, 66});
  // A translucent band over a wall lit from the right: light from the
  // header's middle on.
  if (lit_band) hud.fill_rect({0.8825, 0.29 + down, 0.1075, 0.025}, *lit_band);
  hud.text({0.775, 0.292 + down, 0.215, 0.02}, "KILLED BY", TextStyle{HudFont::roboto_bold, 0.011, header});
  hud.fill_rect({0.775, 0.315 + down, 0.215, 0.08}, {150, 96, 108});
  hud.fill_rect({0.78, 0.32 + down, 0.035, 0.07}, {60, 70, 110});
  hud.text({0.775, 0.325 + down, 0.215, 0.03}, "Nightowl", TextStyle{HudFont::roboto_bold, 0.02, kWhite});
  hud.text({0.775, 0.355 + down, 0.215, 0.02}, "Cracked", TextStyle{HudFont::roboto_bold, 0.011, {185, 180, 182}});
  hud.fill_rect({0.775, 0.395 + down, 0.215, 0.022}, {150, 80, 95});
  hud.text({0.78, 0.396 + down, 0.1, 0.02}, "Omen",
           TextStyle{HudFont::roboto_bold, 0.012, {228, 200, 206}, fixtures::Align::left});
  hud.fill_rect({0.775, 0.42 + down, 0.215, 0.05}, kPanel);
  hud.text({0.775, 0.425 + down, 0.215, 0.03}, "COMBAT REPORT", TextStyle{HudFont::roboto_bold, 0.016, kWhite});
}

TEST_F(EventReadersOcrTest, KillerCardBefore2024GivesTheAgentOnItsNameBar) {
  const struct {
    const char* name;
    std::uint32_t width;
    std::uint32_t height;
  } cases[] = {{"1920x1080", 1920, 1080}, {"1920x1200", 1920, 1200}, {"1280x720", 1280, 720}, {"1280x800", 1280, 800}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    detection::MatchContextStore::instance().reset_for_test();
    HudFrameBuilder hud(c.width, c.height, {40, 46, 54});
    hud.gradient({0, 0, 1, 1}, {70, 86, 104}, {30, 30, 34}, fixtures::GradientDirection::vertical);
    draw_card_before_2024(hud);
    const auto frame = hud.build();
    fixtures::DumpOnFailure dump(frame, std::string("killer_card_before_2024_") + c.name);
    read_killed_by(frame);
    EXPECT_EQ(detection::get_killer_text(), "killed by omen");
  }
}

// The current card: the killer's agent after the header on one row, in grey
// capitals about 9 px high over a dark band, the player's name small on a red
// strip under the portrait, the combat report's title below.
void draw_current_card(HudFrameBuilder& hud, fixtures::Rgb header = {188, 188, 190}, double down = 0) {
  hud.fill_rect({0.79, 0.27 + down, 0.2, 0.03}, {30, 33, 40});
  hud.text({0.79, 0.272 + down, 0.2, 0.025}, "KILLED BY SAGE", TextStyle{HudFont::roboto_bold, 0.012, header});
  hud.fill_rect({0.79, 0.30 + down, 0.2, 0.08}, {120, 90, 170});
  hud.fill_rect({0.79, 0.30 + down, 0.04, 0.08}, {60, 50, 70});
  hud.fill_rect({0.79, 0.38 + down, 0.2, 0.02}, {235, 70, 85});
  hud.text({0.795, 0.381 + down, 0.1, 0.018}, "mamochka",
           TextStyle{HudFont::roboto_bold, 0.011, kWhite, fixtures::Align::left});
  hud.fill_rect({0.79, 0.40 + down, 0.2, 0.04}, kPanel);
  hud.text({0.79, 0.405 + down, 0.2, 0.03}, "COMBAT REPORT", TextStyle{HudFont::roboto_bold, 0.016, kWhite});
}

TEST_F(EventReadersOcrTest, KillerCardWithTheAgentInASmallGreyHeader) {
  Scene scene;
  draw_current_card(scene.hud);
  const auto frame = scene.hud.build();
  fixtures::DumpOnFailure dump(frame, "killer_card_small_grey_header");
  read_killed_by(frame);
  EXPECT_EQ(detection::get_killer_text(), "killed by sage");
}

// One card of either kind on a scene of the given size.
struct CardScene {
  std::uint32_t width;
  std::uint32_t height;
  bool before_2024;
  fixtures::Rgb header;
  double down = 0;
  std::optional<fixtures::Rgb> lit_band;  // cards before 2024 only
};

capture::CaptureFrame card_frame(const CardScene& card) {
  HudFrameBuilder hud(card.width, card.height, {40, 46, 54});
  hud.gradient({0, 0, 1, 1}, {70, 86, 104}, {30, 30, 34}, fixtures::GradientDirection::vertical);
  if (card.before_2024) {
    draw_card_before_2024(hud, card.header, card.down, card.lit_band);
  } else {
    draw_current_card(hud, card.header, card.down);
  }
  return hud.build();
}

// On a screen that draws the HUD for fewer lines than 1080, the header's
// capitals are 5 to 8 px high and their one-pixel strokes, blurred over
// their neighbours, peak well under the card's first cut (140 to 230 on the
// real cards rescaled to 1280 columns). Drawn in such a grey, both cards
// still give the killer's agent, and the current card's bar, which holds the
// player's name, is still never taken.
TEST_F(EventReadersOcrTest, KillerCardsOnSmallScreensWithTheHeaderUnderTheFirstCut) {
  constexpr fixtures::Rgb kBlurredHeader{165, 165, 166};
  const struct {
    const char* name;
    std::uint32_t width;
    std::uint32_t height;
    bool before_2024;
    double down;
    const char* expected;
  } cases[] = {
      {"before 2024, 1280x800", 1280, 800, true, 0, "killed by omen"},
      {"before 2024, 1280x720", 1280, 720, true, 0, "killed by omen"},
      {"before 2024 under two feed rows, 1280x800", 1280, 800, true, 0.075, "killed by omen"},
      {"current, 1280x720", 1280, 720, false, 0, "killed by sage"},
      {"current under two feed rows, 1280x720", 1280, 720, false, 0.1, "killed by sage"},
      {"current under two feed rows, 1600x900", 1600, 900, false, 0.1, "killed by sage"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    detection::MatchContextStore::instance().reset_for_test();
    const auto frame = card_frame({c.width, c.height, c.before_2024, kBlurredHeader, c.down, std::nullopt});
    fixtures::DumpOnFailure dump(frame, std::string("killer_card_small_screen_") + c.name);
    read_killed_by(frame);
    EXPECT_EQ(detection::get_killer_text(), c.expected);
  }
}

// Where even the whole card cut for small screens breaks the header into
// look-alikes, its line is found by its pixels and read alone: a header that
// barely rises over its dark band (the current card at 720 lines), and a
// translucent band over a wall lit on one side, dark under the header's
// first letters and light under its last (the card before 2024 at 800
// lines), which no one cut of the card keeps whole.
TEST_F(EventReadersOcrTest, KillerCardsWhoseHeaderReadsOnlyAsALineOfItsOwn) {
  const struct {
    const char* name;
    std::uint32_t width;
    std::uint32_t height;
    bool before_2024;
    fixtures::Rgb header;
    const char* expected;
  } cases[] = {
      {"current, dim header, 1280x720", 1280, 720, false, {112, 112, 114}, "killed by sage"},
      {"before 2024, band lit on one side, 1280x800", 1280, 800, true, {205, 205, 208}, "killed by omen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    detection::MatchContextStore::instance().reset_for_test();
    const std::optional<fixtures::Rgb> lit_band =
        c.before_2024 ? std::optional<fixtures::Rgb>(fixtures::Rgb{150, 150, 158}) : std::nullopt;
    const auto frame = card_frame({c.width, c.height, c.before_2024, c.header, 0, lit_band});
    fixtures::DumpOnFailure dump(frame, std::string("killer_card_header_line_") + c.name);
    read_killed_by(frame);
    EXPECT_EQ(detection::get_killer_text(), c.expected);
  }
}

// A current card whose agent the header line's read loses (drawn here barely
// over its band) shows "KILLED BY" alone, as a card before 2024 does; but it
// stands left of the card's middle, and the name bar under it holds the
// player's name, here one that is also an agent's. No killer then.
TEST_F(EventReadersOcrTest, ACurrentCardsHeaderReadWithoutItsAgentNeverTakesTheNameBar) {
  HudFrameBuilder hud(1280, 720, {40, 46, 54});
  hud.gradient({0, 0, 1, 1}, {70, 86, 104}, {30, 30, 34}, fixtures::GradientDirection::vertical);
  hud.fill_rect({0.79, 0.27, 0.2, 0.03}, {30, 33, 40});
  hud.text({0.858, 0.272, 0.08, 0.025}, "KILLED BY",
           TextStyle{HudFont::roboto_bold, 0.012, {112, 112, 114}, fixtures::Align::left});
  hud.text({0.902, 0.272, 0.05, 0.025}, "JETT",
           TextStyle{HudFont::roboto_bold, 0.012, {48, 50, 56}, fixtures::Align::left});
  hud.fill_rect({0.79, 0.30, 0.2, 0.08}, {120, 90, 170});
  hud.fill_rect({0.79, 0.30, 0.04, 0.08}, {60, 50, 70});
  hud.fill_rect({0.79, 0.38, 0.2, 0.02}, {235, 70, 85});
  hud.text({0.795, 0.381, 0.1, 0.018}, "Sage", TextStyle{HudFont::roboto_bold, 0.011, kWhite, fixtures::Align::left});
  hud.fill_rect({0.79, 0.40, 0.2, 0.04}, kPanel);
  hud.text({0.79, 0.405, 0.2, 0.03}, "COMBAT REPORT", TextStyle{HudFont::roboto_bold, 0.016, kWhite});
  const auto frame = hud.build();
  fixtures::DumpOnFailure dump(frame, "killer_card_header_without_its_agent");
  read_killed_by(frame);
  EXPECT_EQ(detection::get_killer_text(), "");
}

// The header line where a read of the card placed it: on the row of a
// header word it made out (a misread "KILLEC"), or above the combat report's
// title by the card's own proportions, both placed a few pixels off as the
// engine's boxes are. A place with neither mark, or marks that put the line
// where none stands, reads nothing.
TEST_F(EventReadersOcrTest, TheCardsHeaderLineReadsWhereAHeaderWordOrTheTitlePlacesIt) {
  const auto frame = card_frame({1280, 720, false, {112, 112, 114}, 0, std::nullopt});
  fixtures::DumpOnFailure dump(frame, "killer_card_header_line_places");
  const CardBox header_word{1108, 200, 1135, 207};
  const CardBox title{1090, 297, 1134, 306};
  const CardBox title_span{1090, 297, 1186, 306};
  const CardBox low_title{1090, 333, 1134, 342};
  const struct {
    const char* name;
    CardPlace place;
    std::optional<std::string> expected;
  } cases[] = {
      {"a header word", {header_word, std::nullopt, std::nullopt}, "KILLED BY SAGE"},
      {"the title", {std::nullopt, title, title_span}, "KILLED BY SAGE"},
      {"neither", {}, std::nullopt},
      {"a title that puts the line on the card's picture", {std::nullopt, low_title, low_title}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<platform::OcrResult> line = read_card_header_line(frame, c.place);
    EXPECT_EQ(line ? std::optional<std::string>(line->text) : std::nullopt, c.expected);
  }
}

TEST_F(EventReadersOcrTest, RoundBannersInEnglishAndTurkish) {
  for (const char* banner : {"ROUND WON", "KAZANDIN"}) {
    SCOPED_TRACE(banner);
    Scene scene;
    auto& hud = scene.hud;
    hud.text({0.25, 0.13, 0.5, 0.14}, banner, TextStyle{HudFont::bebas_neue, 0.09, kTeal});
    const auto frame = hud.build();
    fixtures::DumpOnFailure dump(frame, std::string("round_banner_") + banner);
    const auto reading = classify_round_banner(frame, detection::banner_record_link());
    ASSERT_TRUE(reading.has_value());
    EXPECT_EQ(reading->label, "won");
    EXPECT_TRUE(reading->won);
    EXPECT_FALSE(reading->ambiguous);
  }
}

// The current banner as the game draws it: heavy condensed white capitals
// on a teal or red panel, the small reason line under them, here at 720
// lines, where the words stand about 48 px tall.
TEST_F(EventReadersOcrTest, RoundBannerWordsOnTheirPanelAt720Lines) {
  const struct {
    const char* word;
    const char* reason;
    fixtures::Rgb panel;
    bool won;
  } cases[] = {
      {"WON", "ENEMY TEAM ELIMINATED", {70, 150, 130}, true},
      {"LOST", "SPIKE DETONATED", {200, 70, 80}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    HudFrameBuilder hud(1280, 720, {120, 112, 100});
    hud.fill_rect({0.434, 0.125, 0.132, 0.132}, c.panel);
    // The game's capitals are heavier than the font's: a thin white
    // outline thickens every stroke.
    hud.display_text({0.434, 0.14, 0.132, 0.08}, c.word, TextStyle{HudFont::bebas_neue, 0.095, kWhite},
                     fixtures::DisplayStyle{kWhite, kWhite, 0.0015});
    hud.text({0.434, 0.232, 0.132, 0.02}, c.reason, TextStyle{HudFont::roboto, 0.012, kWhite});
    const auto frame = hud.build();
    fixtures::DumpOnFailure dump(frame, std::string("round_banner_panel_") + c.word);
    const auto reading = classify_round_banner(frame, detection::banner_record_link());
    ASSERT_TRUE(reading.has_value());
    EXPECT_EQ(reading->won, c.won);
    EXPECT_EQ(reading->label, c.won ? "won" : "lost");
  }
}

TEST_F(EventReadersOcrTest, MatchEndTitlesInEnglishAndTurkish) {
  for (const char* title : {"VICTORY", "ZAFER"}) {
    SCOPED_TRACE(title);
    Scene scene;
    auto& hud = scene.hud;
    hud.text({0.2, 0.04, 0.6, 0.18}, title, TextStyle{HudFont::bebas_neue, 0.14, {120, 240, 210}});
    hud.text({0.1, 0.2, 0.8, 0.12}, "13-9", TextStyle{HudFont::roboto_bold, 0.04, kWhite});
    const auto frame = hud.build();
    fixtures::DumpOnFailure dump(frame, std::string("match_end_") + title);
    EXPECT_EQ(detect_match_end(frame), MatchEndResult::victory);
  }
}

TEST_F(EventReadersOcrTest, CombatReportPanel) {
  Scene scene;
  auto& hud = scene.hud;
  hud.fill_rect({0.73, 0.30, 0.27, 0.60}, kPanel);
  const char* rows[] = {"JETT", "SOVA", "OMEN", "", "", "RAZE"};
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    hud.text({0.75, 0.32 + 0.08 * static_cast<double>(i), 0.2, 0.05}, rows[i],
             TextStyle{HudFont::roboto_bold, 0.03, kWhite, fixtures::Align::left});
  }
  const auto frame = hud.build();
  fixtures::DumpOnFailure dump(frame, "combat_report");
  EXPECT_THAT(read_combat_report(frame), ::testing::ElementsAre("omen", "sova", "jett", "raze"));
}

}  // namespace
}  // namespace orvek::screens
