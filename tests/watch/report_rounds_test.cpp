/*
 * Checks the round rows of a match report and the score arithmetic around them. Score texts are
 * parsed into sides and totals, and those totals decide which of several readings to trust when
 * the last row is repaired or a victory screen corrects the final score. A desync flag makes both
 * repairs ignore the outside claim. The last test covers the shared row list, which stamps each
 * row with the current match generation.
 */
#include "watch/report_rounds.h"

#include <gtest/gtest.h>

#include <array>

#include "detection/match_context.h"
#include "watch_fakes.h"

namespace orvek::watch {
namespace {

// The result is the sum of both sides, or nothing if either side is not a plain number. Spaces
// around a side and one leading plus are accepted; a second minus, a missing side or a stray
// letter is not. The last case adds two 32-bit maxima to 8589934590, which is why the total needs
// 64 bits.
TEST(ReportRoundsTest, ScoreDashPairParsesExactlyTwoDecimalSides) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> total;
  };
  const std::array<Case, 12> cases{{
      {"7-5", 12},
      {"  7 - 5  ", 12},
      {"+7-5", 12},
      {"7-+5", 12},
      {"7--5", std::nullopt},
      {"?-?", std::nullopt},
      {"-5", std::nullopt},
      {"7-", std::nullopt},
      {"+-5", std::nullopt},
      {"7 5", std::nullopt},
      {"7x-5", std::nullopt},
      {"4294967295-4294967295", std::uint64_t{8589934590}},
  }};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_score_dash_pair(c.text), c.total);
  }
  EXPECT_FALSE(parse_score_dash_pair("4294967296-1").has_value()) << "a side past 32 bits fails the parse";
  EXPECT_EQ(parse_score_pair("12 - 10"), (std::pair<std::uint32_t, std::uint32_t>{12, 10}));
}

// A run too large for 32 bits is dropped whole and the scan goes on: 99999999999 disappears, the 3
// after it stays.
TEST(ReportRoundsTest, NumberRunsKeepEveryRunThatFits) {
  EXPECT_EQ(parse_number_runs("R12: 7-5 (x)"), (std::vector<std::uint32_t>{12, 7, 5}));
  EXPECT_EQ(parse_number_runs("a99999999999b3"), (std::vector<std::uint32_t>{3}));
  EXPECT_TRUE(parse_number_runs("no digits").empty());
  EXPECT_EQ(format_u32(4294967295u), "4294967295");
}

// Result codes other than 0 and 1 all read "unknown", 9 included. Comparing the whole row means
// that any further field set by the function would fail here.
TEST(ReportRoundsTest, NewRowCarriesOnlyRoundScoreAndResult) {
  const std::array<std::pair<std::uint8_t, const char*>, 4> kinds{{{0, "loss"}, {1, "win"}, {2, "unknown"}, {9, "unknown"}}};
  for (const auto& [kind, text] : kinds) {
    SCOPED_TRACE(text);
    RoundFeedback expected;
    expected.round = 4;
    expected.score = "3 - 1";
    expected.result = text;
    EXPECT_EQ(new_report_round(4, "3 - 1", kind), expected);
  }
}

// Numbers the rows from 1 in the order given. The second value of each pair is the match
// generation, which lets a test place a reset between two rows.
std::vector<RoundFeedback> rows_with(std::initializer_list<std::pair<const char*, std::uint32_t>> scores) {
  std::vector<RoundFeedback> rows;
  std::uint32_t round = 1;
  for (const auto& [score, generation] : scores) {
    RoundFeedback row = new_report_round(round++, score, 2);
    row.match_generation = generation;
    rows.push_back(row);
  }
  return rows;
}

// The last row is the newest; an earlier readable row serves as the anchor when it cannot be read.
// A candidate must have a strictly larger total: "12 - 9" (21) beats "11 - 9" (20), but "13-9"
// ties with "12 - 10" at 22 and loses. The flag in the expected value is true when the anchor
// comes from an older generation. An empty expected value means the row was left alone.
TEST(ReportRoundsTest, FinalRoundScoreRepair) {
  struct Case {
    const char* name;
    std::vector<RoundFeedback> rows;
    std::optional<std::string> candidate;
    bool desync;
    FinalScoreRepair expected;
    const char* newest_after;
  };
  const std::vector<Case> cases{
      {"unreadable newest takes the anchor", rows_with({{"11 - 9", 1}, {"?-?", 1}}), std::nullopt, false,
       {"11 - 9", false}, "11 - 9"},
      {"a larger candidate beats the anchor", rows_with({{"11 - 9", 1}, {"?-?", 1}}), "12 - 9", false,
       {"12 - 9", false}, "12 - 9"},
      {"desync ignores the candidate", rows_with({{"11 - 9", 1}, {"?-?", 1}}), "12 - 9", true, {"11 - 9", false},
       "11 - 9"},
      {"an equal total keeps the newest text", rows_with({{"12 - 10", 1}}), "13-9", false, {}, "12 - 10"},
      {"a strictly larger total replaces it", rows_with({{"12 - 10", 1}}), "13 - 10", false, {"13 - 10", false},
       "13 - 10"},
      {"an anchor from before the reset is stale", rows_with({{"6 - 6", 1}, {"?-?", 2}}), "5 - 5", false,
       {"6 - 6", true}, "6 - 6"},
      {"nothing readable anywhere", rows_with({{"?-?", 1}}), std::nullopt, false, {}, "?-?"},
      {"no base: any readable candidate wins", rows_with({{"?-?", 1}}), "0 - 1", false, {"0 - 1", false}, "0 - 1"},
  };
  // Taken by copy because the repair writes into the rows and the table is const.
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fill_final_round_score(c.rows, c.candidate, c.desync), c.expected);
    EXPECT_EQ(c.rows.back().score, c.newest_after);
  }
  // Needs a named list, since the function takes the rows by a reference it can write through.
  // With no last row to repair, it returns the empty result.
  std::vector<RoundFeedback> none;
  EXPECT_EQ(fill_final_round_score(none, "1 - 0", false), FinalScoreRepair{});
}

// The base is whichever of row and committed score has the larger total, and the winner's side
// gains one if it is still below the threshold: 12 of 13 becomes 13, while 13 - 12 stays. An
// unreadable score still yields the outcome, with no score text; a desync yields nothing at all.
TEST(ReportRoundsTest, VictoryScreenOverride) {
  struct Case {
    const char* name;
    bool win;
    const char* row;
    const char* committed;
    std::uint32_t threshold;
    bool desync;
    std::optional<VictoryOverride> expected;
  };
  const std::array<Case, 7> cases{{
      {"victory adds our round", true, "12 - 10", "12 - 10", 13, false, VictoryOverride{"won", "13 - 10"}},
      {"overtime is not bumped", true, "13 - 12", "13 - 12", 13, false, VictoryOverride{"won", "13 - 12"}},
      {"defeat adds theirs", false, "4 - 12", "4 - 12", 13, false, VictoryOverride{"lost", "4 - 13"}},
      {"desync ignores the claim", true, "12 - 10", "12 - 10", 13, true, std::nullopt},
      {"nothing readable", true, "?-?", "?-?", 13, false, VictoryOverride{"won", std::nullopt}},
      {"a larger committed score is the base", true, "10 - 10", "12 - 10", 13, false,
       VictoryOverride{"won", "13 - 10"}},
      {"a smaller committed score is not", false, "3 - 4", "3 - 2", 5, false, VictoryOverride{"lost", "3 - 5"}},
  }};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(victory_screen_override(c.win, c.row, c.committed, c.threshold, c.desync), c.expected);
  }
}

TEST(ReportRoundsTest, ListStampsRowsWithTheMatchGenerationAndDamagedReadsEmpty) {
  testing::reset_watch_world();
  // Stored after the reset, so that the reset cannot undo it.
  detection::MatchContextStore::instance().match_generation.store(6);
  report_round_list().push_round_record(new_report_round(1, "1 - 0", 1));
  ASSERT_EQ(report_round_list().size(), 1u);
  // The row was built without a generation, so the 6 can only have come from pushing it into the
  // list.
  EXPECT_EQ(report_round_list().copy().front().match_generation, 6u);
  // A damaged list must read as empty through both size and copy, although a row was pushed
  // before.
  report_round_list().poison_for_test();
  EXPECT_EQ(report_round_list().size(), 0u);
  EXPECT_TRUE(report_round_list().copy().empty());
  // The list is shared by the whole process and this test has no fixture to tidy up, so the
  // damaged state is cleared here before other tests use it.
  testing::reset_watch_world();
}

}  // namespace
}  // namespace orvek::watch
