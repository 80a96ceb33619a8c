/*
 * Feeds a MatchBoundary scores tick by tick and checks when it takes them for a new match while
 * the report rows of the old one are still held. A raised wipe counter makes every_tick freeze the
 * old match's context along with the last score total of the rows. A later tick with
 * match_confirmed set and a readable score uses that frozen context up and rules either for the
 * same match or for a boundary. A boundary finalises the old match if it is still due a report,
 * then resets the records kept between matches. Rows, session state and detection statics are
 * shared by the whole process, so table cases clear the ones they depend on.
 */
#include "watch/match_boundary.h"

#include <gtest/gtest.h>

#include <string>

#include "watch/report_rounds.h"
#include "watch_rig.h"

namespace orvek::watch {
namespace {

// Starts each test as loop generation 1 with the watch on. The live UI context names the old
// match, so a finalise request can be checked for "Ascent" and "Jett".
class MatchBoundaryTest : public testing::WatchRigTest {
 protected:
  MatchBoundaryTest() {
    session_state().watch_gen.store(1);
    session_state().watching.store(true);
    ports.ui_context.map = "Ascent";
    ports.ui_context.agent = "Jett";
    ports.ui_context.mode = "competitive";
    boundary.start_session();
  }

  /// `rounds` report rows whose newest score totals `total`.
  static void old_match(std::uint32_t rounds, std::uint32_t total) {
    // Just the newest row carries `total`; earlier rows score their own round number.
    // old_match(14, 14) writes 1-0 up to 14-0, while old_match(2, 14) writes 1-0 and then 14-0, a
    // short match with a high total.
    for (std::uint32_t r = 1; r <= rounds; ++r) {
      const std::uint32_t sum = r == rounds ? total : r;
      report_round_list().push_round_record(new_report_round(r, std::to_string(sum) + "-0", 1));
    }
  }

  /// The detection step entered agent select and wiped the match context.
  static void wipe() { detection::detection_statics().agent_select_wipes.fetch_add(1); }

  MatchBoundary boundary{app, ports};
};

// The totals decide: 0-0 against 14 and 0-1 against 4 are new matches. A first score of 1-1 totals
// 2 and stays the same match even against 14, and 0-1 against 3 falls one short of the gap that 4
// gives.
TEST_F(MatchBoundaryTest, FirstScoreDecidesBetweenANewMatchAndTheSameOne) {
  struct Case {
    const char* name;
    std::uint32_t ledger_total;
    const char* first_score;
    bool boundary;
  };
  for (const Case& c : {Case{"0-0 after 14 rounds", 14, "0-0", true}, Case{"1-1 is the same match", 14, "1-1", false},
                        Case{"0-1 against 3 is not enough", 3, "0-1", false}, Case{"0-1 against 4", 4, "0-1", true}}) {
    SCOPED_TRACE(c.name);
    report_round_list().clear();
    ports.finalized.clear();
    MatchReportState::instance().set_match_id("old-id");
    logs.clear();
    old_match(c.ledger_total, c.ledger_total);
    // The wipe comes before the next match is confirmed, so the first tick can freeze the context
    // but has neither a confirmation nor a score to decide on.
    detection::detection_statics().match_confirmed.store(false);

    wipe();
    boundary.every_tick("?-?");
    ASSERT_TRUE(boundary.frozen().has_value());
    EXPECT_TRUE(logs.contains("(son toplam " + std::to_string(c.ledger_total) + "), bağlam donduruldu"));

    detection::detection_statics().match_confirmed.store(true);
    boundary.every_tick(c.first_score);
    EXPECT_FALSE(boundary.frozen().has_value()) << "consumed either way";
    EXPECT_EQ(ports.finalized.size(), c.boundary ? 1u : 0u);
    EXPECT_EQ(MatchReportState::instance().match_id().empty(), c.boundary);
    EXPECT_EQ(logs.contains("AYNI maç, sınır ilan edilmedi"), !c.boundary);
    if (c.boundary) {
      const FinalizeRequest& request = ports.finalized[0];
      EXPECT_EQ(request.end_reason, "new_match");
      ASSERT_TRUE(request.context.has_value());
      EXPECT_EQ(request.context->map, "Ascent");
      ASSERT_TRUE(request.summary.has_value());
      EXPECT_EQ(request.summary->mode, "competitive");
      EXPECT_FALSE(request.summary->from_live_state);
      EXPECT_TRUE(request.allow_unconfirmed);
      EXPECT_TRUE(request.detached);
      EXPECT_FALSE(request.no_ui_events);
      EXPECT_TRUE(logs.contains("map='Ascent' agent='Jett'"));
      EXPECT_EQ(ports.count("reset_between:new-match-boundary"), 1u);
      // The call list grows across cases; without this the last case, also a boundary, would count
      // two resets.
      ports.calls.clear();
    }
  }
}

// The match is confirmed from the start here, so the unread score alone holds the decision back.
// The second "?-?" tick brings no new wipe and must not drop what the first one froze.
TEST_F(MatchBoundaryTest, UnreadScoreKeepsTheFrozenContextUntilAScoreIsRead) {
  old_match(14, 14);
  detection::detection_statics().match_confirmed.store(true);
  wipe();
  boundary.every_tick("?-?");
  boundary.every_tick("?-?");
  ASSERT_TRUE(boundary.frozen().has_value());
  EXPECT_TRUE(ports.finalized.empty());
  boundary.every_tick("0-0");
  EXPECT_EQ(ports.finalized.size(), 1u);
}

// Each case takes away one condition for freezing: the wipe, a row with a readable score, or the
// absence of a suspended match.
TEST_F(MatchBoundaryTest, NoEvidenceWithoutAFreshWipeAScoredLedgerOrWithASuspendedMatch) {
  struct Case {
    const char* name;
    bool wiped;
    bool scored_rows;
    bool suspended;
  };
  for (const Case& c : {Case{"no wipe", false, true, false}, Case{"no scored row", true, false, false},
                        Case{"suspended match held", true, true, true}}) {
    SCOPED_TRACE(c.name);
    report_round_list().clear();
    if (c.scored_rows) old_match(14, 14);
    else report_round_list().push_round_record(new_report_round(1, "?-?", 2));
    ports.suspended = c.suspended ? std::optional<MatchSummary>(MatchSummary{}) : std::nullopt;
    if (c.wiped) wipe();
    boundary.every_tick("?-?");
    EXPECT_FALSE(boundary.frozen().has_value());
  }
}

// start_session takes the current wipe count as its baseline. Calling it again after the wipe
// leaves no increase for the next tick to see.
TEST_F(MatchBoundaryTest, WipesBeforeTheLoopStartedAreNoEvidence) {
  old_match(14, 14);
  wipe();
  boundary.start_session();
  boundary.every_tick("?-?");
  EXPECT_FALSE(boundary.frozen().has_value());
}

TEST_F(MatchBoundaryTest, AlreadyReportedOrShortMatchIsDroppedButStillResets) {
  struct Case {
    const char* name;
    std::uint32_t rounds;
    bool latch;
  };
  for (const Case& c : {Case{"report latch set", 14, true}, Case{"two rounds only", 2, false}}) {
    SCOPED_TRACE(c.name);
    report_round_list().clear();
    ports.calls.clear();
    logs.clear();
    // The newest total is 14 in both cases, so 0-0 is a boundary each time and just the latch or
    // the row count keeps the report from being sent.
    old_match(c.rounds, 14);
    session_state().report_latch.store(c.latch);
    session_state().report_phase.store(static_cast<std::uint8_t>(ReportPhase::sent));
    MatchReportState::instance().set_match_id("old-id");
    detection::detection_statics().match_confirmed.store(true);
    wipe();
    // One tick does both steps here: it sees the fresh wipe, and with the match confirmed and the
    // score readable it also decides.
    boundary.every_tick("0-0");
    EXPECT_TRUE(ports.finalized.empty());
    EXPECT_TRUE(logs.contains("önceki maçın " + std::to_string(c.rounds) +
                              " round'u raporsuz düşürülüyor (rapor mandalı=" + (c.latch ? "true" : "false") + ")"));
    EXPECT_EQ(ports.count("reset_between:new-match-boundary"), 1u);
    EXPECT_EQ(ports.count("clear_victory_claim"), 1u);
    EXPECT_TRUE(MatchReportState::instance().match_id().empty());
    EXPECT_FALSE(session_state().report_latch.load());
    EXPECT_EQ(session_state().report_phase.load(), 0u);
  }
}

// The old match's report waits for an AI call in flight; a session started
// meanwhile owns the report records, and the old loop's boundary resets none.
TEST_F(MatchBoundaryTest, ASessionStartedDuringTheBoundarysReportIsLeftAlone) {
  MatchBoundary loop_boundary{app, ports, 1};
  loop_boundary.start_session();
  old_match(14, 14);
  MatchReportState::instance().set_match_id("old-id");
  // Stands for a player's restart while the finalise call waits. Once the call returns, the
  // boundary finds generation 2 against its own 1 and must skip its resets, or it would erase
  // "new-id" and the pending phase.
  ports.during_finalize = [] {
    session_state().watch_gen.store(2);
    MatchReportState::instance().set_match_id("new-id");
    session_state().report_phase.store(static_cast<std::uint8_t>(ReportPhase::pending));
  };
  wipe();
  loop_boundary.every_tick("?-?");
  detection::detection_statics().match_confirmed.store(true);
  loop_boundary.every_tick("0-0");

  ASSERT_EQ(ports.finalized.size(), 1u);
  EXPECT_EQ(ports.finalized[0].loop_gen, 1u) << "the report's own wait is told whose it is";
  EXPECT_EQ(ports.count("reset_between:new-match-boundary"), 0u);
  EXPECT_EQ(ports.count("clear_victory_claim"), 0u);
  EXPECT_EQ(MatchReportState::instance().match_id(), "new-id");
  EXPECT_EQ(session_state().report_phase.load(), static_cast<std::uint8_t>(ReportPhase::pending));
  EXPECT_TRUE(logs.contains("maç sınırı beklemesi sırasında yeni izleme oturumu başladı (gen=1 → 2)"));
}

// The unreadable newest row is passed over and 5-3 gives 8. An empty or a poisoned list gives no
// total, and the last reset keeps the poisoned state from reaching other tests.
TEST(LastReportScoreTotal, NewestReadableRowWins) {
  report_round_list().reset_for_test();
  EXPECT_FALSE(last_report_score_total().has_value());
  report_round_list().push_round_record(new_report_round(1, "5-3", 1));
  report_round_list().push_round_record(new_report_round(2, "?-?", 2));
  EXPECT_EQ(last_report_score_total(), 8u);
  report_round_list().poison_for_test();
  EXPECT_FALSE(last_report_score_total().has_value());
  report_round_list().reset_for_test();
}

}  // namespace
}  // namespace orvek::watch
