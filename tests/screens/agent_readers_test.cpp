/*
 * Scripts the text of each screen region and checks which agent, lock-in notice or select screen
 * the readers make of it. read_agent tries its regions in order and stops at the first text it
 * accepts as naming one agent; a rejected text can still feed the ability fallback or the retro
 * killer. These readers share process-wide stores, which the fixture resets around each test.
 * Tables also expect a log fragment or a recognition count, because a bare nullopt does not tell
 * why a region was refused.
 */
#include "screens/agent_readers.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/log_capture.h"
#include "core/test_clock.h"
#include "detection/match_context.h"
#include "ocr/agent_marks.h"
#include "screens/agent_test_support.h"
#include "screens/kill_banner.h"

namespace orvek::screens {
namespace {

using ocr::test::ScriptedOcrSession;
using test::plain_frame;
using test::scripted;

class AgentReadersTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  // Clears the three stores that outlive a test: screen marks, match context and the retro killer.
  // The read_agent table calls it for each row too, so a row cannot inherit a user name from the
  // one before.
  static void reset() {
    ocr::AgentScreenMarks::instance().reset_for_test();
    detection::MatchContextStore::instance().reset_for_test();
    clear_retro_killer();
  }
  core::ScopedTestClock clock_;
  capture::CaptureFrame frame_ = plain_frame();
};

// Texts answer the regions in reading order: ability bar, buy menu, bottom left.
struct ReadAgentCase {
  const char* name;
  std::vector<std::string> texts;
  std::optional<std::string> self_name;
  std::optional<std::string> agent;
  const char* line;  // a log line fragment that must be written
};

// Ability words are judged by two rules. Inside one region 'barrier orb updraft' gives sage,
// although the words belong to two agents. The fallback after the regions is stricter: 'updraft'
// from the ability bar and 'barrier orb' from the buy menu point to jett and sage, so it decides
// nothing. It accepts texts rejected as multi-agent or chatter, but not the bottom-left text.
TEST_F(AgentReadersTest, ReadAgentTakesTheFirstRegionThatNamesOneAgent) {
  const ReadAgentCase cases[] = {
      {"the bottom-left name after two empty regions", {"", "", "JETT"}, {}, "jett",
       "[OCR-AGENT] bottom-left-name: ✅ matched 'jett' from text 'jett'"},
      {"the first region wins", {"Reyna", "jett"}, {}, "reyna", "[OCR-AGENT] ability-hud: ✅ matched 'reyna'"},
      {"two agents in one region are skipped", {"jett sage", "", "omen"}, {}, "omen",
       "[OCR-AGENT] ability-hud: SKIP (multi-agent blob [\"sage\", \"jett\"])"},
      {"abilities stand for their agent in a region", {"updraft tailwind"}, {}, "jett",
       "[OCR-AGENT] ability-hud: ✅ matched 'jett'"},
      {"the first ability row wins in a region", {"barrier orb updraft"}, {}, "sage", "matched 'sage'"},
      {"a kill-banner bleed never names the player's agent", {"killed by reyna", "", ""}, {}, std::nullopt,
       "SKIP (combat-report bleed — 'killed by X' is enemy agent)"},
      {"killed twice is a combat report", {"jett killed killed", "", ""}, {}, std::nullopt,
       "SKIP (combat-report bleed"},
      {"the Turkish combat report", {"çatışma raporu jett", "", ""}, {}, std::nullopt, "SKIP (combat-report bleed"},
      {"spectator strip", {"spectating jett", "", ""}, {}, std::nullopt, "SKIP spectator-strip"},
      {"overlay text", {"orvek aktif jett", "", ""}, {}, std::nullopt, "SKIP (overlay/garbage)"},
      {"a rejected multi-agent text feeds the ability fallback", {"updraft jett sage", "", ""}, {}, "jett",
       "✅ 'jett' via in-game ABILITY-fallback"},
      {"abilities of two agents give no fallback", {"jett sage updraft", "reyna omen barrier orb", ""}, {},
       std::nullopt, "❌ all regions failed to match an agent"},
      {"the bottom-left text is no ability text", {"", "", "jett sage updraft"}, {}, std::nullopt,
       "❌ all regions failed"},
      {"a chat line still anchors the user name", {"(team) zed jett: push b", "", ""}, "zed", "jett",
       "✅ 'jett' via USERNAME-anchor"},
      {"chatter is skipped", {"zed picking", "", ""}, {}, std::nullopt, "SKIP (agent-select chatter)"},
      {"skipped chatter still counts for the ability fallback", {"amy picking updraft", "", ""}, {}, "jett",
       "✅ 'jett' via in-game ABILITY-fallback"},
      {"nothing on screen", {"", "", ""}, {}, std::nullopt, "[OCR-AGENT] ability-hud: ocr_region returned None"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Must come before the name is stored, since the name is kept in the marks that this clears.
    reset();
    if (c.self_name) {
      ASSERT_TRUE(ocr::store_self_user_name(*c.self_name));
    }
    const auto session = scripted(c.texts);
    log::LogCapture logs;
    EXPECT_EQ(read_agent(frame_, detection::get_match_agent()), c.agent);
    EXPECT_TRUE(logs.contains(c.line)) << c.line;
    // Player names stay out of the log.
    for (const auto& line : logs.lines()) EXPECT_EQ(line.find("zed"), std::string::npos) << line;
  }
}

TEST_F(AgentReadersTest, ReadAgentStopsReadingAtTheFirstMatch) {
  const auto session = scripted({"reyna", "jett", "sage"});
  EXPECT_EQ(read_agent(frame_, detection::get_match_agent()), std::optional<std::string>("reyna"));
  EXPECT_EQ(session->engine().calls().size(), 1u);
}

// The caller saw the health number, which the open buy menu covers.
TEST_F(AgentReadersTest, ReadAgentLeavesTheBuyMenuOutWhenItCannotBeOpen) {
  // Two texts, for the ability bar and the bottom left. A buy menu that was still read would take
  // 'jett' and return the same agent, so the log checks below tell the two apart.
  const auto session = scripted({"", "jett"});
  log::LogCapture logs;
  EXPECT_EQ(read_agent(frame_, detection::get_match_agent(), false), std::optional<std::string>("jett"));
  EXPECT_EQ(session->engine().calls().size(), 2u);
  EXPECT_TRUE(logs.contains("[OCR-AGENT] bottom-left-name: ✅ matched 'jett'"));
  EXPECT_FALSE(logs.contains("buy-menu-right"));
}

TEST_F(AgentReadersTest, ReadAgentChatterStampsThePickingTime) {
  const auto session = scripted({"amy seçiyor", "", ""});
  // Moves time on first, so that the expected stamp is the moment of this read and not the clock's
  // starting value.
  clock_->advance(std::chrono::milliseconds(700));
  EXPECT_EQ(read_agent(frame_, detection::get_match_agent()), std::nullopt);
  EXPECT_EQ(ocr::picking_words_seen_at(), clock_->monotonic_ms());
}

// Neither read returns an agent, because the one named belongs to the enemy, yet the name is kept
// for the retro killer. The script holds three texts per read, so that the second read meets the
// report in its ability bar again.
TEST_F(AgentReadersTest, ReadAgentFeedsTheRetroKillerFromACombatReportBleed) {
  const auto session = scripted({"killed by reyna", "", "", "killed by reyna", "", ""});
  for (int i = 0; i < 2; ++i) EXPECT_EQ(read_agent(frame_, detection::get_match_agent()), std::nullopt);
  EXPECT_EQ(take_retro_killer(), std::optional<std::string>("reyna"));
}

TEST_F(AgentReadersTest, ReadAgentSaysLessWhenTheMatchAlreadyHasAnAgent) {
  // With an agent already in the match context a failed read is expected, so the closing line
  // carries no ❌ mark.
  ASSERT_TRUE(detection::write_match_context([](detection::MatchContext& c) { c.agent = "jett"; }));
  const auto session = scripted({"", "", ""});
  log::LogCapture logs;
  EXPECT_EQ(read_agent(frame_, detection::get_match_agent()), std::nullopt);
  EXPECT_TRUE(logs.contains("[OCR-AGENT] all regions failed to match an agent (beklenen: ajan zaten biliniyor"));
  EXPECT_FALSE(logs.contains("❌"));
}

TEST_F(AgentReadersTest, ADamagedUserNameSlotOnlyDisablesTheAnchor) {
  ASSERT_TRUE(ocr::store_self_user_name("zed"));
  // Poisoned after a valid name was stored. The table above resolves this same text to jett
  // through the anchor, so the nullopt below comes from the unreadable slot, and the read still
  // completes.
  ocr::AgentScreenMarks::instance().self_user_name.poison_for_test();
  const auto session = scripted({"(team) zed jett: push b", "", ""});
  EXPECT_EQ(read_agent(frame_, detection::get_match_agent()), std::nullopt);
}

TEST_F(AgentReadersTest, NoEngineNoReadingAnywhere) {
  const auto session = scripted({"jett", "jett", "jett"});
  ScriptedOcrSession::drop_engine();
  EXPECT_EQ(read_agent(frame_, detection::get_match_agent()), std::nullopt);
  EXPECT_FALSE(confirm_lock_in(frame_));
  EXPECT_FALSE(confirm_agent_select(frame_));
  EXPECT_EQ(read_lock_in_card(frame_), std::nullopt);
  EXPECT_EQ(read_lock_in_center(frame_), std::nullopt);
  EXPECT_TRUE(session->engine().calls().empty());
}

struct BoolCase {
  const char* name;
  std::vector<std::string> texts;
  bool expected;
  std::size_t recognitions;
};

// The notice and the button differ by a few letters: 'locked in' and 'locking in' count, 'lock in'
// does not. A refusal also costs one recognition, as there is no second region to try.
TEST_F(AgentReadersTest, ConfirmLockInWantsTheLockInNotice) {
  const BoolCase cases[] = {
      {"locked in", {"LOCKED IN"}, true, 1},       {"Turkish", {"KİLİTLENDİ"}, true, 1},
      {"locking in", {"locking in"}, true, 1},     {"the button is no notice", {"lock in"}, false, 1},
      {"overlay text", {"orvek locked in"}, false, 1}, {"nothing", {""}, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto session = scripted(c.texts);
    EXPECT_EQ(confirm_lock_in(frame_), c.expected);
    EXPECT_EQ(session->engine().calls().size(), c.recognitions);
  }
}

// The corner needs a map and a mode together; 'ascent' alone goes on to the centre, at the price
// of a second recognition. 'blocking' contains the letters 'lockin', so a plain substring search
// for the compact button would wrongly accept it.
TEST_F(AgentReadersTest, ConfirmAgentSelectByCornerOrCentre) {
  const BoolCase cases[] = {
      {"map and mode in the corner", {"ASCENT - COMPETITIVE"}, true, 1},
      {"Turkish mode", {"bind rekabetçi"}, true, 1},
      {"a map without a mode falls through to the centre", {"ascent", "lock in 12"}, true, 2},
      {"the centre's compact button beside a countdown", {"", "lockin 9"}, true, 2},
      {"blocking is no button", {"", "blocking"}, false, 2},
      {"an overlay corner falls through", {"orvek ascent competitive", "kilitle"}, true, 2},
      {"nothing", {"", ""}, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto session = scripted(c.texts);
    EXPECT_EQ(confirm_agent_select(frame_), c.expected);
    EXPECT_EQ(session->engine().calls().size(), c.recognitions);
  }
}

struct CardCase {
  const char* name;
  std::vector<std::string> texts;
  // An agent name in the card test, but the whole recognised text in the centre test.
  std::optional<std::string> agent;
};

// Overlay text is dropped as a whole: 'orvek jett' in the lock row does not give jett, and reyna
// from the info card is returned. In the info card, the last place tried, it leaves no result.
TEST_F(AgentReadersTest, ReadLockInCardTriesTheLockRowThenTheInfoCard) {
  const CardCase cases[] = {
      {"lock row", {"jett locked in"}, "jett"},
      {"info card", {"", "SAGE / SENTINEL"}, "sage"},
      {"overlay lock row", {"orvek jett", "reyna"}, "reyna"},
      {"ability on the card", {"", "barrier orb"}, "sage"},
      {"nothing matches", {"hello", "world"}, std::nullopt},
      {"overlay card", {"", "orvek jett"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto session = scripted(c.texts);
    EXPECT_EQ(read_lock_in_card(frame_), c.agent);
  }
}

// The text comes back lower-cased with the player name still in it: 'AMY SEÇİYOR' gives 'amy
// seçiyor', so the dotted capital has to become a plain i.
TEST_F(AgentReadersTest, ReadLockInCenterGivesTheTextAsRecognisedAndStampsNothing) {
  const CardCase cases[] = {
      {"picking", {"AMY SEÇİYOR"}, "amy seçiyor"},
      {"locked in", {"zed locked in"}, "zed locked in"},
      {"the button is no picking word", {"lock in"}, std::nullopt},
      {"overlay", {"orvek picking"}, std::nullopt},
      {"nothing", {""}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto session = scripted(c.texts);
    EXPECT_EQ(read_lock_in_center(frame_), c.agent);
  }
  // Checked once after a loop without resets, so a stamp set by an earlier row would still be
  // visible. Chatter met by read_agent does set this time.
  EXPECT_EQ(ocr::picking_words_seen_at(), 0);
}

}  // namespace
}  // namespace orvek::screens
