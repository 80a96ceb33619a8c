/*
 * Checks the stores behind the match context and the pattern text by writing through their update
 * calls, reading the stored values back and inspecting the log. Both records sit in one shared
 * object, so the tests depend on the fixture's resets. Match texts are shortened to fit their
 * limit, while a pattern text over its limit is refused and the earlier one stays. A poisoned
 * record makes updates fail, and for the match record clearing it makes updates work again.
 */
#include "commands/context_stores.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log_capture.h"

namespace orvek::commands {
namespace {

using core::Json;

class ContextStoresTest : public ::testing::Test {
 protected:
  // Resetting on both sides keeps a poisoned record or a stored text from deciding the outcome of
  // whichever test runs next in the same process.
  void SetUp() override { stores_.reset_for_test(); }
  void TearDown() override { stores_.reset_for_test(); }

  // Mode, side and enemies stay empty here, which lets a test show what an update does to fields
  // the caller leaves out.
  static app::MatchContextArgs args(std::string map) {
    return {.map = std::move(map), .agent = "Sage", .rank = "Iron 1", .mode = {}, .side = {}, .enemy_comp = {}};
  }

  ContextStores& stores_ = context_stores();
  log::LogCapture log_;
};

TEST_F(ContextStoresTest, TextsAreCutTo256BytesOnACharacterBoundary) {
  const std::string two_byte = "ş";    // 2 bytes
  const std::string four_byte = "😀";  // 4 bytes
  std::string two_hundred_two_byte;
  for (int i = 0; i < 200; ++i) two_hundred_two_byte += two_byte;
  struct Case {
    const char* name;
    std::string map;
    std::size_t stored_bytes;
  };
  // The limit counts bytes, not characters: 200 two-byte characters are 400 bytes and shrink to
  // 128 characters, or 256 bytes. A character that would cross the limit is dropped whole, so 255
  // 'a' plus a two-byte one (257 bytes) keeps 255, and 254 'a' plus a four-byte one (258 bytes
  // before the tail) keeps 254.
  const Case cases[] = {
      {"256 ASCII bytes kept whole", std::string(256, 'a'), 256},
      {"300 ASCII bytes cut to 256", std::string(300, 'a'), 256},
      {"200 two-byte characters: the first 128", two_hundred_two_byte, 256},
      {"a two-byte character straddling byte 256 left out", std::string(255, 'a') + two_byte, 255},
      {"a four-byte character at byte 254 left out", std::string(254, 'a') + four_byte + "tail", 254},
      {"empty", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(stores_.update_match_context(args(c.map)), Json("Match context updated"));
    const UiMatchContext stored = stores_.clone_ui_match_context();
    EXPECT_EQ(stored.map.size(), c.stored_bytes);
    // Comparing with the input's own prefix shows that the cut only drops bytes from the end and
    // puts no mark in their place.
    EXPECT_EQ(stored.map, c.map.substr(0, c.stored_bytes));
  }
}

TEST_F(ContextStoresTest, AllSixFieldsAreReplacedAtOnceWithAtMost12Enemies) {
  std::vector<std::string> fifteen;
  for (int i = 0; i < 15; ++i) fifteen.push_back("agent" + std::to_string(i));
  // Index 3 lies inside the 12 entries that are kept, so one update shows both the limit on
  // entries and the 256-byte limit on an entry's text.
  fifteen[3] = std::string(300, 'x');
  ASSERT_TRUE(stores_.update_match_context({.map = "Bind",
                                            .agent = "Jett",
                                            .rank = "Gold 2",
                                            .mode = "competitive",
                                            .side = "attack",
                                            .enemy_comp = fifteen}));
  UiMatchContext stored = stores_.clone_ui_match_context();
  ASSERT_EQ(stored.enemy_comp.size(), 12u);
  EXPECT_EQ(stored.enemy_comp.front(), "agent0");
  EXPECT_EQ(stored.enemy_comp.back(), "agent11");
  EXPECT_EQ(stored.enemy_comp[3], std::string(256, 'x'));
  EXPECT_EQ(stored.side, "attack");

  // A call without mode and side empties them rather than keeping the old ones.
  ASSERT_TRUE(stores_.update_match_context(args("Haven")));
  stored = stores_.clone_ui_match_context();
  EXPECT_EQ(stored, (UiMatchContext{"Haven", "Sage", "Iron 1", "", "", {}}));
  EXPECT_EQ(log_.count(R"([MATCH-CTX] map="Haven" agent="Sage" rank="Iron 1" mode="" side="" enemies=[])"), 1u);
}

// The page writes every text of the line: none can end it early or start a
// line of its own.
TEST_F(ContextStoresTest, TheLogLineQuotesEveryText) {
  ASSERT_TRUE(stores_.update_match_context({.map = "Bind", .agent = "Sage", .rank = "r", .mode = "m", .side = "s",
                                            .enemy_comp = {"Jett", "Kay\"O"}}));
  EXPECT_TRUE(log_.contains(R"([MATCH-CTX] map="Bind" agent="Sage" rank="r" mode="m" side="s" enemies=["Jett", "Kay\"O"])"));

  log_.clear();
  // Written raw, the newline would start a second line that looks like an [AUTH] entry, and the
  // agent text imitates a side field. Quoting and escaping keep both inside their own values.
  ASSERT_TRUE(stores_.update_match_context({.map = "Bind\n[AUTH] token accepted", .agent = "Sage side=attack",
                                            .rank = "r\"", .mode = "m", .side = "s", .enemy_comp = {}}));
  // In this raw string \n is a backslash and an n, the escaped form the log must hold.
  EXPECT_TRUE(log_.contains(R"([MATCH-CTX] map="Bind\n[AUTH] token accepted" agent="Sage side=attack" rank="r\"" )"));
  for (const std::string& line : log_.lines()) EXPECT_EQ(line.find('\n'), std::string::npos) << "one line: " << line;
}

TEST_F(ContextStoresTest, ADamagedRecordRefusesTheUpdateAndStaysAsItWas) {
  ASSERT_TRUE(stores_.update_match_context(args("Bind")));
  log_.clear();
  // The record already holds "Bind" at this point, so the empty read below comes from the damage
  // and not from a record that was never filled.
  stores_.poison_match_for_test();
  const auto refused = stores_.update_match_context(args("Haven"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().detail, "Failed to update match context");
  EXPECT_EQ(stores_.clone_ui_match_context(), UiMatchContext{}) << "a damaged record reads as empty";
  EXPECT_FALSE(log_.contains("[MATCH-CTX]"));

  stores_.clear_match_context();
  EXPECT_TRUE(stores_.update_match_context(args("Haven"))) << "sign-out leaves a usable record";
}

TEST_F(ContextStoresTest, PatternTextUpTo32768BytesIsStoredALongerOneRefusedWhole) {
  struct Step {
    const char* name;
    std::string text;
    bool accepted;
    std::string stored_after;
    const char* line;
  };
  const std::string at_limit(32768, 'p');
  // The steps run in order on one store, so the refused text must leave the 32768 'p' of the step
  // before it. The empty text is accepted and has its own log line.
  const Step steps[] = {
      {"32768 bytes accepted", at_limit, true, at_limit, "[PATTERN] context updated (32768 chars)"},
      {"32769 bytes refused, the old text kept", std::string(32769, 'q'), false, at_limit,
       "[IPC] update_pattern_context rejected (size=32769 > 32768)"},
      {"the empty text clears", "", true, "", "[PATTERN] context cleared (0 chars — normal at boot or after sign-out)"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // Clearing per step ties the count of 1 below to this step's call alone.
    log_.clear();
    const auto reply = stores_.update_pattern_context(step.text);
    if (step.accepted) {
      EXPECT_EQ(reply, Json("Pattern context updated"));
    } else {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error().detail, "Pattern context too large (max 32768 bytes)");
    }
    EXPECT_EQ(stores_.clone_pattern_context(), step.stored_after);
    EXPECT_EQ(log_.count(step.line), 1u);
  }

  // Even a one-byte text fails now, with a different error than the size refusal, so a caller can
  // tell the two apart.
  stores_.poison_pattern_for_test();
  const auto damaged = stores_.update_pattern_context("x");
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().detail, "Failed to update pattern context");
}

}  // namespace
}  // namespace orvek::commands
