// Agent-select and presentation screens drawn in code and read back through
// the real engine.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "detection/game_state.h"
#include "detection/match_context.h"
#include "detection/presentation_record_link.h"
#include "fixtures/frame_dump.h"
#include "fixtures/hud_frame.h"
#include "ocr/agent_marks.h"
#include "ocr/loading_screen.h"
#include "ocr/ocr_budget.h"
#include "ocr/region_recognizer.h"
#include "ocr/tesseract_suite.h"
#include "screens/agent_hover.h"
#include "screens/agent_readers.h"
#include "screens/presentation_screen.h"

namespace orvek::screens {
namespace {

using fixtures::Align;
using fixtures::HudFont;
using fixtures::HudFrameBuilder;
using fixtures::Rgb;
using fixtures::TextStyle;

// Every frame here is painted over this dark backdrop, which leaves the drawn cards, buttons and
// letters as the only bright shapes to read.
constexpr Rgb kBackdrop{24, 28, 36};
constexpr Rgb kWhite{240, 240, 235};

class AgentScreensOcrTest : public ocr::test::TesseractSuite<> {
 protected:
  // Each of these objects is one shared instance that outlives a test. Without the resets, a map
  // or side stored by one test could satisfy the next, or settings and marks left behind could
  // change what it reads.
  void SetUp() override {
    ocr::RecognizerConfig::instance().reset_for_test();
    ocr::OcrBudget::instance().reset_for_test();
    ocr::AgentScreenMarks::instance().reset_for_test();
    PresentationMarks::instance().reset_for_test();
    detection::MatchContextStore::instance().reset_for_test();
    detection::detection_statics().reset_for_test();
    ocr::LoadingScreenMarks::instance().reset_for_test();
  }
};

TEST_F(AgentScreensOcrTest, AGoldHoverCardNamesItsAgentAndRole) {
  HudFrameBuilder screen(1920, 1080, kBackdrop);
  // Gold letters on a darker gold card, as the agent-select info card shows them.
  screen.fill_rect({0.70, 0.10, 0.29, 0.16}, {150, 118, 52});
  // Both text boxes lie inside the card: the card spans y 0.10 to 0.26, the name 0.11 to 0.18 and
  // the role 0.18 to 0.23.
  screen.text({0.71, 0.11, 0.27, 0.07}, "JETT", TextStyle{HudFont::bebas_neue, 0.06, {236, 204, 112}, Align::left});
  screen.text({0.71, 0.18, 0.27, 0.05}, "DUELIST",
              TextStyle{HudFont::roboto_bold, 0.03, {236, 204, 112}, Align::left});
  const auto frame = screen.build();
  fixtures::DumpOnFailure dump(frame, "agent_hover_gold");
  // One comparison covers both members, and the agent comes back in lower case although it is
  // drawn in capitals.
  EXPECT_EQ(read_agent_hover(frame), (AgentHoverRead{"jett", true}));
}

TEST_F(AgentScreensOcrTest, TheLockInButtonConfirmsAgentSelectInBothLanguages) {
  // Each word gets a frame of its own, so neither reading can lean on the other.
  for (const char* word : {"LOCK IN", "KİLİTLE"}) {
    SCOPED_TRACE(word);
    HudFrameBuilder screen(1920, 1080, kBackdrop);
    // Dark letters on the light teal button.
    screen.fill_rect({0.40, 0.60, 0.20, 0.09}, {120, 230, 215});
    // DejaVu Sans has the dotted capital İ that the Turkish word needs.
    screen.text({0.40, 0.60, 0.20, 0.09}, word, TextStyle{HudFont::dejavu_sans, 0.04, {16, 24, 30}, Align::center});
    const auto frame = screen.build();
    fixtures::DumpOnFailure dump(frame, "lock_in_button");
    EXPECT_TRUE(confirm_agent_select(frame));
  }
}

TEST_F(AgentScreensOcrTest, APresentationHeaderLocksTheMapAndTheHeaderColourTheSide) {
  HudFrameBuilder screen(1920, 1080, kBackdrop);
  // Both texts start at x 0.35, right of the band that ends at 0.26, so the order of drawing does
  // not matter.
  screen.text({0.35, 0.30, 0.30, 0.08}, "VS", TextStyle{HudFont::bebas_neue, 0.07, kWhite, Align::center});
  screen.text({0.35, 0.40, 0.30, 0.06}, "ASCENT", TextStyle{HudFont::roboto_bold, 0.04, kWhite, Align::center});
  // The attackers' cyan band behind the left team's header.
  screen.fill_rect({0.06, 0.095, 0.20, 0.02}, {70, 205, 215});
  const auto frame = screen.build();
  fixtures::DumpOnFailure dump(frame, "presentation_header");
  // No glowing row drawn.
  EXPECT_EQ(read_presentation_screen(frame, detection::presentation_record_link()), std::nullopt);
  // The map and side are stored as a side effect of the read above. An empty result therefore does
  // not mean that nothing changed, and the read must come before these two checks.
  EXPECT_EQ(detection::get_match_map(), "ascent");
  EXPECT_EQ(detection::get_match_side(), "attacking");
}

}  // namespace
}  // namespace orvek::screens
