/*
 * Feeds scripted recognition texts to read_agent_hover and checks the reading, the number of
 * recognitions and the log together. Texts are consumed in call order, so the count reveals which
 * steps ran, and an added or dropped step shifts the texts that later steps receive. The fixture
 * resets the shared screen marks, because role sightings and the user's name outlive a single
 * call. The last tests bypass recognition and check the colour masks pixel by pixel.
 */
#include "screens/agent_hover.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/log_capture.h"
#include "ocr/agent_marks.h"
#include "screens/agent_test_support.h"

namespace orvek::screens {
namespace {

using ocr::test::ScriptedOcrSession;
using test::plain_frame;
using test::scripted;

// The marks are one shared instance, so they are reset before and after a test; a sighting count
// or user name would otherwise leak into the next one.
class AgentHoverTest : public ::testing::Test {
 protected:
  void SetUp() override { ocr::AgentScreenMarks::instance().reset_for_test(); }
  void TearDown() override { ocr::AgentScreenMarks::instance().reset_for_test(); }
  capture::CaptureFrame frame_ = plain_frame();
};

// Texts answer in call order: plain-s1, bin110-s1, warm-s1, then (when a
// role shows without a name) the own card and the five gold probes in order.
struct HoverCase {
  const char* name;
  std::vector<std::string> texts;
  std::optional<AgentHoverRead> read;
  std::size_t recognitions;
  const char* line;
};

// In 'a role without a name' three strategy texts and one own-card text come first, then
// gold180-s1 answers empty and gold200-s1 answers JETT: 6 recognitions. With {duelist, jett} the
// count of 2 shows that the own card is not read when the role word came in an earlier text than
// the name.
TEST_F(AgentHoverTest, StrategiesInOrderThenAbilitiesThenGoldProbes) {
  const HoverCase cases[] = {
      {"plain text names the agent", {"JETT"}, AgentHoverRead{"jett", false}, 1,
       "[OCR-AGENT-HOVER] ✅ 'jett' via plain-s1 text='jett'"},
      {"binarised text", {"", "Sage"}, AgentHoverRead{"sage", false}, 2, "✅ 'sage' via bin110-s1"},
      {"the warm mask", {"", "", "reyna"}, AgentHoverRead{"reyna", false}, 3, "✅ 'reyna' via warm-s1"},
      {"a role beside the name also reads the own card", {"JETT / DUELIST", "zed duelist"},
       AgentHoverRead{"jett", true}, 2, "✅ 'jett' via plain-s1"},
      {"a role collected earlier counts for role_seen", {"duelist", "jett"}, AgentHoverRead{"jett", true}, 2,
       "· plain-s1 read='duelist'"},
      {"two names are collected and abilities decide", {"jett sage", "jett sage", "updraft jett sage"},
       AgentHoverRead{"jett", false}, 3, "✅ 'jett' via ABILITY-fallback (name unreadable, gold-on-gold)"},
      {"abilities of two agents decide nothing", {"jett sage updraft", "barrier orb", ""}, std::nullopt, 3,
       "· bin110-s1 read='"},
      {"pick notices are not collected", {"zed picking updraft", "kilitlendi tailwind", ""}, std::nullopt, 3,
       ""},
      {"a role without a name runs the gold probes in order", {"duelist", "", "", "", "", "JETT"},
       AgentHoverRead{"jett", true}, 6, "✅ 'jett' via GOLD-PROBE gold200-s1 (gold-on-gold cracked)"},
      {"gold probes skip pick notices", {"sentinel", "", "", "", "sage picking", "", "sage"},
       AgentHoverRead{"sage", true}, 7, "via GOLD-PROBE gold180-s3"},
      {"every gold probe fails", {"controller", "", "", "", "", "", "", "", "nothing"}, std::nullopt, 9,
       "· gold220-s3 read="},
      {"without a role word no gold probe runs", {"hello", "", ""}, std::nullopt, 3, "· plain-s1"},
      {"all strategies empty", {"", "", ""}, std::nullopt, 3,
       "[OCR-AGENT-HOVER] ✗ ALL strategies EMPTY (region [0.7, 0.1, 0.29, 0.18] — see [VSDIAG] mean_luma)"},
      {"overlay text counts as text but is not collected", {"orvek duelist", "", ""}, std::nullopt, 3, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Own-card reads depend on earlier role sightings; without this reset a row could skip that
    // recognition and its remaining texts would answer the wrong steps.
    ocr::AgentScreenMarks::instance().reset_for_test();
    const auto session = scripted(c.texts);
    log::LogCapture logs;
    EXPECT_EQ(read_agent_hover(frame_), c.read);
    EXPECT_EQ(session->engine().calls().size(), c.recognitions);
    if (*c.line != '\0') {
      EXPECT_TRUE(logs.contains(c.line)) << c.line;
    }
    // A row whose first text is non-empty must not log the all-empty line, even when no agent came
    // out of it.
    if (c.read || !c.texts.front().empty()) {
      EXPECT_EQ(logs.count("ALL strategies EMPTY"), 0u);
    }
    for (const auto& line : logs.lines()) EXPECT_EQ(line.find("zed"), std::string::npos) << line;
  }
}

// The four calls take texts 1-2, 3, 4 and 5-6. An own-card read on the wrong sighting would shift
// the script and hand 'zed duelist', which names no agent, to a card read. The second own-card
// read replaces zed with amy.
TEST_F(AgentHoverTest, TheOwnCardIsReadOnlyOnEveryThirdRoleSighting) {
  const auto session = scripted({"jett duelist", "zed duelist", "jett duelist", "jett duelist", "jett duelist",
                               "amy duelist"});
  for (int i = 0; i < 4; ++i) EXPECT_EQ(read_agent_hover(frame_), (AgentHoverRead{"jett", true}));
  // Sightings 1 and 4 read the own card: 4 card reads and 2 own-card reads.
  EXPECT_EQ(session->engine().calls().size(), 6u);
  EXPECT_EQ(ocr::self_user_name(), std::optional<std::string>("amy"));
}

TEST_F(AgentHoverTest, NoEngineNoReading) {
  const auto session = scripted({"jett"});
  ScriptedOcrSession::drop_engine();
  EXPECT_EQ(read_agent_hover(frame_), std::nullopt);
  EXPECT_TRUE(session->engine().calls().empty());
}

// Checks the picture widths handed to the engine. A scale-1 probe keeps 115 px in both cases; a
// scale-3 probe gives 115 x 3 = 345, or with normalisation 115 x 2.25 = 258.75, rounded to 259.
TEST_F(AgentHoverTest, GoldProbesAtScaleThreeFollowTheScaleNormalisation) {
  struct Case {
    const char* name;
    bool normalize;
    std::uint32_t s3_width;
  };
  // 0.29 x 400 truncates to a card 115 px wide; only the frame height
  // decides the normalisation.
  const Case cases[] = {{"normalised: 2.25", true, 259}, {"not normalised: 3", false, 345}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ocr::AgentScreenMarks::instance().reset_for_test();  // the own card is read on this sighting
    const auto session = scripted({"duelist", "", ""});
    ocr::configure_region_recognizer(ocr::RecognizerSettings{c.normalize, false, {}});
    EXPECT_EQ(read_agent_hover(plain_frame(400, 1440)), std::nullopt);
    const auto calls = session->engine().calls();
    // Ends the test on a wrong count, since the indexes up to 8 below need nine entries.
    ASSERT_EQ(calls.size(), 9u);  // three strategies, the own card, five probes
    const std::vector<std::uint32_t> probe_widths{calls[4].width, calls[5].width, calls[6].width,
                                                  calls[7].width, calls[8].width};
    EXPECT_EQ(probe_widths, (std::vector<std::uint32_t>{115, 115, c.s3_width, c.s3_width, c.s3_width}));
  }
}

TEST_F(AgentHoverTest, ANarrowFrameSkipsTheMasksAndTheRegionsAreTooSmall) {
  // 0.29 x 13 = 3 pixels: no strategy reaches the engine.
  const auto session = scripted({"jett", "jett", "jett"});
  log::LogCapture logs;
  EXPECT_EQ(read_agent_hover(plain_frame(13, 360)), std::nullopt);
  EXPECT_TRUE(session->engine().calls().empty());
  EXPECT_TRUE(logs.contains("ALL strategies EMPTY"));
}

struct PixelCase {
  const char* name;
  std::uint8_t r, g, b;
  bool warm;
  bool gold180;  // the first gold probe
};

// Warm needs R >= 160, G >= 120 and R - B > 30; the first gold probe needs G >= 150 and R - B >
// 50. With R 180, a B of 130 leaves exactly 50 and fails the gold rule, while 129 leaves 51 and
// passes.
TEST(HoverMasksTest, ColourRulesAtTheirBoundaries) {
  const PixelCase cases[] = {
      {"warm accepts R - B = 31", 200, 150, 169, true, false},
      {"warm rejects R - B = 30", 200, 150, 170, false, false},
      {"gold rejects R - B equal to its margin", 180, 150, 130, true, false},
      {"gold accepts R - B one above its margin", 180, 150, 129, true, true},
      {"R at the warm limit", 160, 120, 0, true, false},
      {"R below the warm limit", 159, 120, 0, false, false},
      {"G below the warm limit", 160, 119, 0, false, false},
      {"G below the gold limit", 220, 149, 0, true, false},
      {"blue text", 40, 80, 220, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_warm_letter_pixel(c.r, c.g, c.b), c.warm);
    EXPECT_EQ(is_gold_letter_pixel(kGoldProbes[0], c.r, c.g, c.b), c.gold180);
  }
  // "R 180, G 150, B 130 (R - B = 50) stays white under gold180-s1".
  EXPECT_FALSE(is_gold_letter_pixel(kGoldProbes[0], 180, 150, 130));
  // The last probe has a wider margin of 70: 221 - 150 = 71 passes, 221 - 151 = 70 does not.
  EXPECT_TRUE(is_gold_letter_pixel(kGoldProbes[4], 221, 190, 150));
  EXPECT_FALSE(is_gold_letter_pixel(kGoldProbes[4], 221, 190, 151));
}

// Alpha starts at 0, 9 and 128 and must end at 255 under both masks. The first two pixels straddle
// the warm margin (31 and 30); the third passes both rules.
TEST(HoverMasksTest, MasksTurnMatchingPixelsBlackOnWhiteAndOpaque) {
  ocr::RgbaImage image{3, 1, {200, 150, 169, 0, 200, 150, 170, 9, 255, 200, 0, 128}};
  // Copied before warm_transform, which overwrites its image in place; the gold mask needs the
  // original colours.
  ocr::RgbaImage gold = image;
  warm_transform(image);
  EXPECT_EQ(image.rgba, (std::vector<std::uint8_t>{0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255}));
  gold_transform(gold, kGoldProbes[4]);
  EXPECT_EQ(gold.rgba, (std::vector<std::uint8_t>{255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 255}));
}

}  // namespace
}  // namespace orvek::screens
