/*
 * Checks what the agent screen leaves behind for later use: the player's own name read from their
 * card, and the time at which picking words were last seen. A fake engine supplies the card text,
 * capture_self_user_name reads it on some of its calls, and self_user_name gives back what was
 * stored. All of this state is process-wide, so tests and table cases reset it before they begin.
 * The last two tests run the word matchers on plain strings and need no engine.
 */
#include "ocr/agent_marks.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/log_backend.h"
#include "core/test_clock.h"
#include "ocr/fake_ocr_backend.h"
#include "ocr/lock_in_words.h"
#include "ocr/ocr_budget.h"
#include "ocr/ocr_engine.h"
#include "ocr/region_recognizer.h"
#include "screens/agent_test_support.h"

namespace orvek::ocr {
namespace {

using ocr::test::FakeOcrEngine;

class AgentMarksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resets before the fake engine goes in, so that the reset cannot undo the setup below.
    reset();
    OcrEngineState::instance().engine.assign(engine_);
    OcrEngineState::instance().ready.store(true);
  }
  // Resets again afterwards, because the singletons outlive the fixture and later tests in the
  // same process would find the fake engine in them.
  void TearDown() override { reset(); }
  static void reset() {
    OcrEngineState::instance().reset_for_test();
    OcrBudget::instance().reset_for_test();
    RecognizerConfig::instance().reset_for_test();
    AgentScreenMarks::instance().reset_for_test();
  }

  // Shared with the engine state, so a test can change the answer and count the calls after the
  // handover.
  std::shared_ptr<FakeOcrEngine> engine_ = std::make_shared<FakeOcrEngine>();
  capture::CaptureFrame frame_ = screens::test::plain_frame();
};

TEST_F(AgentMarksTest, TheOwnCardIsReadOnEveryThirdCall) {
  engine_->answer("ZED DUELIST");
  std::vector<std::size_t> recognitions;
  for (int call = 1; call <= 7; ++call) {
    capture_self_user_name(frame_);
    recognitions.push_back(engine_->calls().size());
  }
  // Calls 1, 4 and 7 read the card; the others make no recognition.
  EXPECT_EQ(recognitions, (std::vector<std::size_t>{1, 1, 1, 2, 2, 2, 3}));
  EXPECT_EQ(self_user_name(), std::optional<std::string>("zed"));
}

struct CardCase {
  const char* name;
  const char* text;
  std::optional<std::string> stored;
};

// A card is taken only if it holds a role, agent or lock-in word and exactly one other word that
// can be a name. "zed amy jett" leaves two such words and "zed" alone has no vocabulary beside it,
// so neither is stored.
TEST_F(AgentMarksTest, OnlyACardWithScreenVocabularyAndOneNameIsTaken) {
  const CardCase cases[] = {
      {"role word and a name", "Zed  Duelist", "zed"},
      {"agent and a name", "jett zed", "zed"},
      {"Turkish letters folded", "ŞEYMA KİLİTLENDİ", "seyma"},
      {"no vocabulary", "zed", std::nullopt},
      {"two names", "zed amy jett", std::nullopt},
      {"overlay text", "orvek aktif jett zed", std::nullopt},
      {"developer noise", "npm run jett zed", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Also restarts the call count. Without it only every third case would read its card.
    AgentScreenMarks::instance().reset_for_test();
    engine_->answer(c.text);
    log::LogCapture logs;
    log::set_level(log::Level::debug);
    capture_self_user_name(frame_);
    log::set_level(log::Level::info);
    EXPECT_EQ(self_user_name(), c.stored);
    if (c.stored) {
      EXPECT_EQ(logs.count("[OCR-AGENT] self-username captured:"), 1u);
    } else if (std::string(c.text).empty()) {
      EXPECT_TRUE(logs.lines().empty());
    } else {
      EXPECT_EQ(logs.count("[OCR-AGENT] own-card okundu, ad çıkarılamadı text='"), 1u);
    }
    // The player's name never reaches the log as it stands.
    for (const auto& line : logs.lines()) EXPECT_EQ(line.find("zed"), std::string::npos) << line;
  }
}

TEST_F(AgentMarksTest, ASecondCaptureOfTheSameNameIsSilentAndADifferentOneReplacesIt) {
  engine_->answer("zed duelist");
  // Call 1 reads the card and the loop makes calls 2 and 3, which do not. Call 4, the first under
  // the log capture, reads the same name again and must stay silent.
  capture_self_user_name(frame_);
  for (int i = 0; i < 2; ++i) capture_self_user_name(frame_);
  log::LogCapture logs;
  capture_self_user_name(frame_);
  EXPECT_EQ(logs.count("self-username captured"), 0u);
  EXPECT_EQ(self_user_name(), std::optional<std::string>("zed"));

  engine_->answer("amy sentinel");
  // These are calls 5 to 7, of which only 7 reads the card, so the new name is logged once.
  for (int i = 0; i < 3; ++i) capture_self_user_name(frame_);
  EXPECT_EQ(logs.count("self-username captured"), 1u);
  EXPECT_EQ(self_user_name(), std::optional<std::string>("amy"));
}

// A damaged slot stays damaged: the capture neither repairs it nor logs a name it could not store.
TEST_F(AgentMarksTest, ADamagedSlotReadsAsNoNameAndIsNotWritten) {
  AgentScreenMarks::instance().self_user_name.poison_for_test();
  engine_->answer("zed duelist");
  log::LogCapture logs;
  capture_self_user_name(frame_);
  EXPECT_EQ(self_user_name(), std::nullopt);
  EXPECT_TRUE(AgentScreenMarks::instance().self_user_name.is_damaged());
  EXPECT_EQ(logs.count("self-username captured"), 0u);
}

TEST_F(AgentMarksTest, NoEngineNoRecognitionButTheCallStillCounts) {
  shutdown_ocr_engine();
  capture_self_user_name(frame_);
  // The call is counted even with no engine, so the every-third rhythm does not depend on whether
  // one is loaded.
  EXPECT_EQ(AgentScreenMarks::instance().own_card_calls.load(), 1u);
  EXPECT_EQ(self_user_name(), std::nullopt);
}

// Used by both matcher tests below; picking is the expected result of whichever matcher is under
// test.
struct PickingCase {
  const char* text;
  bool picking;
};

TEST(MatchPickingWords, AHitStampsTheProcessClock) {
  const PickingCase cases[] = {
      {"AMY SEÇİYOR", true}, {"zed picking", true}, {"kilitlendi", true}, {"KİLİTLİYOR", true},
      {"locked in", true},   {"lock in", false},    {"jett", false},      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    core::ScopedTestClock clock;
    AgentScreenMarks::instance().reset_for_test();
    // Moves the clock on, so that a stamp can be told from 0, which means no picking words were
    // seen.
    clock->advance(std::chrono::milliseconds(500));
    EXPECT_EQ(match_picking_words(c.text), c.picking);
    EXPECT_EQ(picking_words_seen_at(), c.picking ? clock->monotonic_ms() : 0);
  }
  clear_picking_words_seen();
  EXPECT_EQ(picking_words_seen_at(), 0);
}

// The spaced and "locked" forms count by themselves, but "lockin" run together needs a digit in
// the text, such as a countdown. Hence "blocking" fails and "blocking 12" passes, as the fragment
// is looked for inside words too.
TEST(MatchLockInWords, ButtonWordsAndCompactFormsBesideADigit) {
  const PickingCase cases[] = {
      {"lock in", true},
      {"locked in", true},
      {"kilitle", true},
      {"kİlİtle", true},  // the dot that lower-casing İ leaves behind
      {"l o c k e d i n", true},
      {"lockin", false},
      {"blocking", false},  // "lockin" inside a word, no countdown
      {"blocking 12", true},
      {"lockin 5", true},
      {"lock", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(match_lock_in_words(c.text), c.picking);
  }
}

}  // namespace
}  // namespace orvek::ocr
