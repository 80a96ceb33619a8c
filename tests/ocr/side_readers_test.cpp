/*
 * Drives the spawn-side reader with scripted recognitions and checks the side it settles on, how
 * many regions it reads and what it logs. Two table tests first pin the word matchers on plain
 * strings. The fixture tests then queue texts on a scripted engine, call read_spawn_side on a grey
 * frame, and look at the result, the engine's record and the captured log. The n-th queued text
 * answers the n-th recognition, and calls past the queue read as empty. Marks and lobby evidence
 * sit in shared instances, so the fixture clears them around each test.
 */
#include "ocr/side_readers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log_backend.h"
#include "ocr/agent_marks.h"
#include "ocr/lobby_evidence.h"
#include "ocr/scripted_ocr_engine.h"
#include "ocr/text_match.h"

namespace orvek::ocr {
namespace {

using test::ScriptedOcrSession;

capture::CaptureFrame grey_frame() { return test::uniform_frame(960, 540); }

TEST(SideWordsTest, ExactWordsInTheFoldedAndTheBlankFreeText) {
  struct Case {
    const char* text;  // as recognised (lower case)
    // First flag attacking, second defending. Both can be set, so the matcher reports hits and
    // leaves the choice to its caller.
    SideWordHits expected;
  };
  const Case cases[] = {
      {"attacker side spawn", {true, false}},
      {"attacking", {true, false}},
      {"att acking", {true, false}},  // split by the engine: only the blank-free form holds it
      {"attack er", {true, false}},
      {"saldırı", {true, false}},  // dotless ı folds to "saldiri"
      {"sal diran taraf", {true, false}},
      {"defenders", {false, true}},
      {"defense", {false, true}},
      {"savunan taraf", {false, true}},
      {"savu nucu", {false, true}},
      {"defend er", {false, true}},
      {"attackers defenders", {true, true}},  // both: no single answer
      {"ttacker side", {false, false}},       // a fragment is not a word
      {"spawn", {false, false}},
      {"", {false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(match_side_words(fold_turkish_letters(c.text)), c.expected);
  }
}

TEST(SideWordsTest, FragmentsNeedOneSideOnly) {
  struct Case {
    const char* folded;
    // Empty both when no fragment is found and when the two sides' fragments appear together, as
    // in "ttack efend". "savun" alone gives "defending", so the demand for the word spawn is the
    // reader's, not this function's.
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"ttacker side spawn", "attacking"}, {"ender side spawn", "defending"}, {"sald spawn", "attacking"},
      {"savun", "defending"},              {"ttack efend", std::nullopt},   {"side spawn", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folded);
    EXPECT_EQ(side_from_fragments(c.folded), c.expected);
  }
}

class SpawnSideTest : public ::testing::Test {
 protected:
  // The log level outlives a test, so the old one is kept here for TearDown to put back.
  void SetUp() override {
    AgentScreenMarks::instance().reset_for_test();
    LobbyEvidenceState::instance().reset_for_test();
    level_before_ = log::level();
    log::set_level(log::Level::debug);
  }
  void TearDown() override {
    log::set_level(level_before_);
    AgentScreenMarks::instance().reset_for_test();
    LobbyEvidenceState::instance().reset_for_test();
  }

  ScriptedOcrSession session_;
  log::LogCapture logs_;
  log::Level level_before_ = log::Level::info;
};

// Whole words naming one side decide at once; fragments count only beside "spawn". So "ttacker
// side spawn" ends the sweep after one recognition, while "ender side" is passed over and
// "defenders" decides on the second.
TEST_F(SpawnSideTest, RegionsAreTriedInOrderUntilOneNamesASide) {
  struct Case {
    const char* name;
    std::vector<std::string> answers;  // region by region, in table order
    std::optional<std::string> expected;
    // Shows where the sweep stopped; 15 is a full sweep without an answer, so it has to follow the
    // size of the region table.
    std::size_t recognitions;
    // For a refused text this is the line of the region passed over, not of the one that decided.
    // Empty means no line is checked.
    std::string line;  // up to the text, which is logged in its cleaned form
  };
  const Case cases[] = {
      {"the first label decides at once", {"attacker side spawn"}, "attacking", 1,
       "[OCR-SIDE] top-left-spawn-label ✅ attacking — text='"},
      {"a Turkish label in the second region", {"", "savunan taraf"}, "defending", 2,
       "[OCR-SIDE] top-left-spawn-tight ✅ defending — text='"},
      {"a clipped label with spawn goes by fragments", {"ttacker side spawn"}, "attacking", 1,
       "[OCR-SIDE] top-left-spawn-label (fuzzy) attacking — text='"},
      {"a clipped label without spawn is no answer", {"ender side", "defenders"}, "defending", 2,
       "[OCR-SIDE] top-left-spawn-label no match — text='"},
      {"both sides named without spawn: next region", {"attackers defenders", "saldiran"}, "attacking", 2,
       "[OCR-SIDE] top-left-spawn-label no match — text='"},
      {"both fragments with spawn: next region", {"ttack efend spawn", "defending"}, "defending", 2,
       "[OCR-SIDE] top-left-spawn-label no match — text='"},
      {"a team chat line never decides", {"(team) nightowl: attack a", "defending"}, "defending", 2,
       "[OCR-SIDE] top-left-spawn-label skipped — chat/comms text"},
      {"the overlay and developer text are skipped", {"orvek aktif attacking", "npm run attack", "defending"},
       "defending", 3, "[OCR-SIDE] top-above-left-bar ✅ defending — text='"},
      {"no label anywhere", {}, std::nullopt, 15, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new engine per case keeps unused answers and call counts from leaking into the next. Its
    // destructor resets the OCR state and does not put session_'s engine back.
    ScriptedOcrSession session;
    logs_.clear();
    for (const auto& answer : c.answers) session.engine().then_text(answer);
    EXPECT_EQ(read_spawn_side(grey_frame()), c.expected);
    EXPECT_EQ(session.engine().calls().size(), c.recognitions);
    if (!c.line.empty()) {
      EXPECT_TRUE(logs_.contains(c.line)) << c.line;
    }
    EXPECT_EQ(logs_.count("nightowl"), 0u);  // player names never reach the log
  }
}

// Every place of the sweep is read as a side label, which the engine may
// cut down to its light letters.
TEST_F(SpawnSideTest, EveryPlaceIsReadAsASideLabel) {
  // With nothing scripted no region can end the sweep early, so the plans can be compared with the
  // whole table.
  EXPECT_FALSE(read_spawn_side(grey_frame()).has_value());
  const auto families = session_.engine().planned_families();
  ASSERT_EQ(families.size(), SIDE_PROBE_REGIONS.size());
  for (const auto family : families) EXPECT_EQ(family, platform::OcrRegionFamily::side_label);
  // The side-label family must not outlast the sweep, or later reads would be planned as side
  // labels.
  EXPECT_EQ(current_region_family(), platform::OcrRegionFamily::other);
}

TEST_F(SpawnSideTest, AnUnansweredRegionIsHandedToThePickingWords) {
  session_.engine().then_text("nightowl picking");
  EXPECT_FALSE(read_spawn_side(grey_frame()).has_value());
  EXPECT_GT(picking_words_seen_at(), 0);

  // Without this the stamp left by the first half would still be there and the check for 0 would
  // fail.
  AgentScreenMarks::instance().reset_for_test();
  ScriptedOcrSession chat;
  chat.engine().then_text("(team) nightowl: picking");
  EXPECT_FALSE(read_spawn_side(grey_frame()).has_value());
  EXPECT_EQ(picking_words_seen_at(), 0);  // a chat line is skipped before the hand-off
}

TEST_F(SpawnSideTest, ClientMenuWordsAreStampedOnTheWay) {
  session_.engine().then_text("player cards");
  session_.engine().then_text("attacker side");
  EXPECT_EQ(read_spawn_side(grey_frame()), "attacking");
  // The first region's text names no side, yet its menu words are recorded before the second
  // region answers.
  EXPECT_TRUE(menu_seen_recently());
}

}  // namespace
}  // namespace orvek::ocr
