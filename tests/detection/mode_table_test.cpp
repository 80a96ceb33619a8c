/*
 * Checks the per-mode lookups for score limit, wins needed, match point and side switches, and the
 * two helpers that take the mode from a match record. The lookups are pure functions of the mode
 * key, so they run without a fixture; only the record helpers need one. An unknown key gets
 * fallback values instead of an error.
 */
#include "detection/mode_table.h"

#include <gtest/gtest.h>

#include <string>

#include "record_fixture.h"

namespace orvek::detection {
namespace {

// A rounds_to_win of 0 means that there is no round target; where there is one, match_point is one
// less. Roundless cannot be derived from that 0: replication has no target here and still is not
// roundless.
struct ModeRow {
  const char* mode;
  std::uint32_t score_limit;
  std::uint32_t rounds_to_win;
  std::uint32_t match_point;
  bool roundless;
};

TEST(ModeTable, PerModeValues) {
  const ModeRow rows[] = {
      {"competitive", 30, 13, 12, false}, {"unrated", 30, 13, 12, false},
      {"swiftplay", 5, 5, 4, false},      {"spike_rush", 4, 4, 3, false},
      {"deathmatch", 30, 0, 0, true},     {"team_deathmatch", 30, 0, 0, true},
      {"gauntlet", 30, 0, 0, true},       {"escalation", 30, 0, 0, true},
      {"replication", 30, 0, 0, false},   {"", 30, 0, 0, false},
      // Keys are byte-exact: another case is an unknown mode.
      {"Swiftplay", 30, 0, 0, false},     {"Deathmatch", 30, 0, 0, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.mode);
    EXPECT_EQ(mode_score_limit(row.mode), row.score_limit);
    EXPECT_EQ(mode_rounds_to_win(row.mode), row.rounds_to_win);
    EXPECT_EQ(mode_match_point(row.mode), row.match_point);
    EXPECT_EQ(is_roundless_mode_key(row.mode), row.roundless);
  }
}

// Modes without a rule of their own, the empty key included, switch at 12, 24 and 25 like
// competitive. expected_side_flip differs: it gives 0 swaps for deathmatch and for an empty mode.
TEST(ModeTable, SideSwitchRounds) {
  struct Case {
    const char* mode;
    std::uint32_t rounds;
    bool swaps;
  };
  const Case cases[] = {
      {"competitive", 11, false}, {"competitive", 12, true},  {"competitive", 13, false},
      {"competitive", 23, false}, {"competitive", 24, true},  {"competitive", 25, true},
      {"unrated", 12, true},      {"swiftplay", 4, true},     {"swiftplay", 3, false},
      {"swiftplay", 12, false},   {"swiftplay", 24, false},   {"spike_rush", 3, true},
      {"spike_rush", 4, false},   {"spike_rush", 12, false},  {"deathmatch", 12, true},
      {"", 12, true},             {"", 24, true},             {"", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.rounds));
    EXPECT_EQ(is_side_switch_round(c.mode, c.rounds), c.swaps);
    EXPECT_EQ(is_swap_round(c.mode, c.rounds), c.swaps);
  }
}

// Only a change between a roundless mode and one with rounds counts. The empty key is not
// roundless, so going from it to competitive crosses nothing.
TEST(ModeTable, RoundlessTransitionCrossesKinds) {
  EXPECT_TRUE(is_roundless_transition("competitive", "deathmatch"));
  EXPECT_TRUE(is_roundless_transition("gauntlet", "swiftplay"));
  EXPECT_FALSE(is_roundless_transition("deathmatch", "team_deathmatch"));
  EXPECT_FALSE(is_roundless_transition("competitive", "unrated"));
  EXPECT_FALSE(is_roundless_transition("", "competitive"));
}

class ModeRecordTest : public RecordTest {};

// A damaged record answers false even though escalation was stored before.
TEST_F(ModeRecordTest, RoundlessModeReadsTheRecord) {
  EXPECT_FALSE(is_roundless_mode());
  edit([](MatchContext& c) { c.mode = "escalation"; });
  EXPECT_TRUE(is_roundless_mode());
  poison_record();
  EXPECT_FALSE(is_roundless_mode());
}

// A result does not imply a target: deathmatch with a committed score returns 0 wins needed beside
// the 3-4 pair, and only a missing score gives nullopt.
TEST_F(ModeRecordTest, RoundsToWinNeedsACommittedScore) {
  MatchContext context;
  context.mode = "swiftplay";
  EXPECT_EQ(rounds_to_win_for_mode(context), std::nullopt);
  context.committed_score = ScorePair{3, 4};
  EXPECT_EQ(rounds_to_win_for_mode(context), (RoundsToWin{5, 3, 4}));
  context.mode = "deathmatch";
  EXPECT_EQ(rounds_to_win_for_mode(context), (RoundsToWin{0, 3, 4}));
}

}  // namespace
}  // namespace orvek::detection
