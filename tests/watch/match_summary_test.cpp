/*
 * Checks the two snapshots taken of a match: the summary of the live detection state and the short
 * report state, together with the test for modes without rounds. The tests write to the shared
 * counters, side marks, match context and report list, then compare what the snapshot functions
 * read back. The fixture resets that world before and after each test, as any value left behind
 * would show up in the next snapshot.
 */
#include "watch/match_summary.h"

#include <gtest/gtest.h>

#include <array>

#include "detection/banner_bookkeeping.h"
#include "detection/round_ledger.h"
#include "detection/side_rules.h"
#include "watch_fakes.h"

namespace orvek::watch {
namespace {

class MatchSummaryTest : public ::testing::Test {
 protected:
  MatchSummaryTest() { testing::reset_watch_world(); }
  ~MatchSummaryTest() override { testing::reset_watch_world(); }

  // Records the won rounds first and the lost ones after them, numbered from 1. With 7 and 5,
  // rounds 1 to 7 are won and 8 to 12 lost. Every result is marked as known, because the ledger
  // score appears only once a known result exists.
  static void ledger(std::uint32_t won, std::uint32_t lost) {
    std::uint32_t round = 1;
    for (std::uint32_t i = 0; i < won + lost; ++i, ++round) {
      detection::RoundRecordInput input;
      input.round_index = round;
      input.won = i < won;
      input.result_known = true;
      ASSERT_TRUE(detection::upsert_round_record(input));
    }
  }

  services::ScopedTestEnv env;
};

TEST_F(MatchSummaryTest, LedgerScoreIsAbsentUntilARoundHasAKnownResult) {
  EXPECT_FALSE(summarize_match_state().ledger_score.has_value());
  ledger(7, 5);
  EXPECT_EQ(summarize_match_state().ledger_score, "7 - 5");
}

TEST_F(MatchSummaryTest, TakesTheLiveCountersAndMarksItselfLive) {
  auto& statics = detection::detection_statics();
  statics.round_count.store(11);
  statics.death_seq.store(4);
  statics.died_this_round.store(true);
  auto& sides = detection::SideMarks::instance();
  // Two marks can verify the side, here rounds 9 and 12, and the summary must carry the higher.
  sides.applied_side_swaps.store(1);
  sides.ocr_side_lock_round.store(9);
  sides.credited_swap_round.store(12);
  auto& causes = detection::CloseSourceCounts::instance().counts;
  // Fills the first and last of the six causes, so a shifted or shortened copy would be noticed.
  causes[0].store(6);
  causes[5].store(2);
  ASSERT_TRUE(detection::write_match_context([](detection::MatchContext& context) {
    context.map = "Bind";
    context.mode = "competitive";
    context.side = "defending";
    context.agent = "Sova";
  }));

  const MatchSummary summary = summarize_match_state();
  EXPECT_TRUE(summary.from_live_state);
  EXPECT_EQ(summary.round_count, 11u);
  EXPECT_EQ(summary.death_seq, 4u);
  EXPECT_TRUE(summary.death_latched);
  EXPECT_EQ(summary.side_swaps_applied, 1u);
  EXPECT_EQ(summary.side_verified_round, 12u) << "the later of the two verification rounds";
  EXPECT_EQ(summary.round_end_causes, (std::array<std::uint32_t, 6>{6, 0, 0, 0, 0, 2}));
  EXPECT_EQ(summary.map, "Bind");
  EXPECT_EQ(summary.mode, "competitive");
  EXPECT_EQ(summary.side, "defending");
  EXPECT_EQ(summary.agent, "Sova");
  // Compared with the formatter's own answer, so the test does not fix the score's text.
  EXPECT_EQ(summary.score, detection::format_committed_score());
}

TEST_F(MatchSummaryTest, ReportSnapshotReadsEachSourceAndADamagedListAsEmpty) {
  detection::detection_statics().match_confirmed.store(true);
  report_round_list().push_round_record(new_report_round(1, "1 - 0", 1));
  report_round_list().push_round_record(new_report_round(2, "2 - 0", 1));
  MatchReportState::instance().set_match_id("m-1");
  session_state().report_latch.store(true);
  EXPECT_EQ(snapshot_report_state(), (ReportSnapshot{2, true, true, true}));

  report_round_list().poison_for_test();
  MatchReportState::instance().poison_for_test();
  // The damaged list turns the row count from 2 to 0, and the damaged report state makes the id
  // count as absent. The confirmed match and the latch come from other sources and stay true.
  EXPECT_EQ(snapshot_report_state(), (ReportSnapshot{0, true, false, true}));
}

TEST_F(MatchSummaryTest, RoundlessModeKeysAreByteExact) {
  // The capital D alone makes the second spelling of deathmatch fail, and an empty mode counts as
  // one with rounds.
  const std::array<std::pair<const char*, bool>, 7> cases{{
      {"deathmatch", true},
      {"team_deathmatch", true},
      {"gauntlet", true},
      {"escalation", true},
      {"Deathmatch", false},
      {"spike_rush", false},
      {"", false},
  }};
  for (const auto& [mode, roundless] : cases) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(is_roundless_mode_key(mode), roundless);
  }
}

}  // namespace
}  // namespace orvek::watch
