// The detection step tick by tick over scripted readers on the test clock.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "detection/detection_step.h"
#include "detection/match_reset.h"
#include "detection/round_sync.h"
#include "detection/score_fixture.h"
#include "detection/scripted_seams.h"
#include "detection/match_end_rules.h"
#include "ocr/scripted_ocr_engine.h"
#include "ocr/score_pair_reader.h"
#include "services/switches.h"

namespace orvek::detection {
namespace {

// Runs the detection step one tick at a time with scripted frame readers and scripted rules, and
// checks both the returned result and the state left behind. A test first stages a confirmed
// match, then sets the tick number, which decides whether the score is read, and moves the test
// clock between ticks where spacing matters. A score read ahead of the round counter is a drift,
// which must be confirmed over three scored ticks before the missed round is closed. The record,
// the drift marks and the step state are process-wide, so table tests reset what their rows would
// otherwise inherit.
class DetectionStepTest : public ScoreRulesTest {
 protected:
  // The step state is a singleton that outlives the fixture, so it is cleared on both sides of a
  // test and no reconciled round leaks in or out.
  DetectionStepTest() { DetectionStepState::instance().reset_for_test(); }
  ~DetectionStepTest() override { DetectionStepState::instance().reset_for_test(); }

  /// A confirmed match at `committed` in `phase`, sides reconciled up to the counter.
  void confirmed_match(GameState phase, ScorePair committed, std::string mode = "competitive") {
    start_at(std::move(mode), committed);
    statics().match_confirmed.store(true);
    statics().set_phase(phase);
    // Read after start_at has set the counter to the sum of the pair: 5-3 gives 8, and marking 8
    // as reconciled leaves the next tick no old rounds to go through.
    DetectionStepState::instance().side_reconciled_round.store(rounds());
  }

  /// Runs one tick numbered `tick_id` (a multiple of 3 reads the score).
  DetectionTickResult tick_at(std::uint32_t tick_id) {
    // The step works under the stored number and leaves it one higher, so tick_at(3) runs as tick
    // 3, reads the score and leaves 4.
    statics().tick_count.store(tick_id);
    return run_detection_tick(frame_, readers_, rules_);
  }

  static RoundDriftMarks& drift() { return RoundDriftMarks::instance(); }

  capture::CaptureFrame frame_;
  ScriptedReaders readers_;
  ScriptedRules rules_;
};

// ---- force end ----

TEST_F(DetectionStepTest, ForceEndIsConsumedOnceAndChangesNoScore) {
  struct Case {
    const char* what;
    std::uint8_t stored_byte;
    bool confirmed;
    GameState previous;
  };
  const Case cases[] = {
      {"live round of a confirmed match", 4, true, GameState::LiveRound},
      {"no match confirmed", 0, false, GameState::QueueOrLobby},
      {"a stored byte of 9 reads as QueueOrLobby", 9, false, GameState::QueueOrLobby},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_detection_record_for_test();
    reset_score_rules_for_test();
    start_at("competitive", {7, 5});
    statics().match_confirmed.store(c.confirmed);
    // The raw byte is written instead of a phase so that a row can store a value outside the enum;
    // the 9 must come back as QueueOrLobby, not as an undefined phase.
    statics().phase_byte.store(c.stored_byte);
    statics().match_ended_ticks.store(4);
    statics().tick_count.store(10);
    // Two requests before the tick make one forced end.
    statics().force_end_requested.store(true);
    statics().force_end_requested.store(true);
    readers_.read(9, 5, true);
    // The readers are shared by all rows and their count keeps growing, so the check is against
    // this baseline. It shows that the early return of a forced end clears the cache key too.
    const std::uint32_t clears = readers_.epoch_clears;

    const DetectionTickResult ended = run_detection_tick(frame_, readers_, rules_);
    EXPECT_EQ(ended.phase, GameState::MatchEnded);
    EXPECT_EQ(ended.previous_phase, c.previous);
    EXPECT_TRUE(ended.in_match);
    EXPECT_FALSE(ended.round_ended);
    EXPECT_FALSE(ended.died);
    EXPECT_EQ(ended.round_won, kRoundUnknown);
    // The counter, 7 + 5, is reported as it stands.
    EXPECT_EQ(ended.round, 12u);
    EXPECT_EQ(ended.score_text, format_committed_score());
    EXPECT_EQ(ended.labels, default_tick_labels());
    EXPECT_EQ(statics().phase(), GameState::MatchEnded);
    EXPECT_EQ(statics().match_ended_ticks.load(), 0u);
    EXPECT_EQ(statics().tick_count.load(), 10u) << "a forced end is not a counted tick";
    EXPECT_EQ(readers_.epoch_clears, clears + 1);
    EXPECT_EQ(record().committed_score, (ScorePair{7, 5}));
    EXPECT_TRUE(logs_.contains("[END-MATCH] force tüketildi — "));

    // The request is spent, so this tick goes the normal way: it starts from MatchEnded and raises
    // the count from 10 to 11.
    const DetectionTickResult next = run_detection_tick(frame_, readers_, rules_);
    EXPECT_EQ(next.previous_phase, GameState::MatchEnded);
    EXPECT_EQ(statics().tick_count.load(), 11u) << "the second tick runs normally";
  }
}

// ---- tick counter and score cache key ----

TEST_F(DetectionStepTest, EveryTickCountsAndKeysTheScoreCacheByTickPlusOne) {
  confirmed_match(GameState::BuyPhase, {3, 3});
  readers_.read(3, 3, true);
  statics().tick_count.store(0);
  for (int i = 0; i < 7; ++i) {
    (void)run_detection_tick(frame_, readers_, rules_);
    EXPECT_EQ(readers_.epoch, 0u) << "the key is cleared when the step returns";
  }
  EXPECT_EQ(statics().tick_count.load(), 7u);
  // Adding one keeps the first tick's key at 1, distinct from the 0 that means no key is set.
  EXPECT_EQ(readers_.epochs_set, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(readers_.epoch_clears, 7u);
  // The score is read on ticks 0, 3 and 6, each under its own tick's key.
  EXPECT_EQ(readers_.epochs_at_read, (std::vector<std::uint64_t>{1, 4, 7}));
}

// Three gates must all be open for a read: a tick number divisible by 3, a round phase and a mode
// that has rounds. Each refusing row closes just one of them.
TEST_F(DetectionStepTest, ScoreSyncRunsOnlyInRoundPhasesOfRoundBasedModes) {
  struct Case {
    const char* what;
    GameState phase;
    std::string mode;
    std::uint32_t tick;
    bool reads;
  };
  const Case cases[] = {
      {"buy phase", GameState::BuyPhase, "competitive", 3, true},
      {"live round", GameState::LiveRound, "competitive", 6, true},
      {"post round", GameState::PostRound, "unrated", 9, true},
      {"not a third tick", GameState::LiveRound, "competitive", 4, false},
      {"agent select", GameState::AgentSelect, "competitive", 3, false},
      {"match ended", GameState::MatchEnded, "competitive", 3, false},
      {"round-less mode", GameState::LiveRound, "deathmatch", 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_detection_record_for_test();
    // The readers outlive a row, so an old entry would count as a read of this one.
    readers_.epochs_at_read.clear();
    confirmed_match(c.phase, {2, 2}, c.mode);
    readers_.read(2, 2, true);
    (void)tick_at(c.tick);
    EXPECT_EQ(readers_.epochs_at_read.size(), c.reads ? 1u : 0u);
  }
}

// The loading screen is not looked for on a frame the score sync read a
// round score off; without a pair, or outside the phases whose score is
// synced, it is.
TEST_F(DetectionStepTest, ARoundScoreOnTheFrameSparesTheLoadingScreen) {
  struct Case {
    const char* what;
    GameState phase;
    bool pair;
    bool loading_read;
  };
  const Case cases[] = {
      {"a pair read in the live round", GameState::LiveRound, true, false},
      {"a pair read in the buy phase", GameState::BuyPhase, true, false},
      {"no pair read", GameState::LiveRound, false, true},
      {"no score sync before the round phases", GameState::QueueOrLobby, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_detection_record_for_test();
    readers_.asked.clear();
    // Without this the row with no pair would still be served the 0-0 scripted by the row before
    // it.
    readers_.score.reset();
    confirmed_match(c.phase, {0, 0});
    edit([](MatchContext& m) {
      m.map.clear();
      m.side.clear();
    });
    // Tick 3 is a score tick, so in the round phases a scripted pair is really read. In the queue
    // it is there but never asked for, and the loading screen is looked for all the same.
    if (c.pair) readers_.read(0, 0, true);
    (void)tick_at(3);
    EXPECT_EQ(readers_.times("loading"), c.loading_read ? 1u : 0u);
  }
}

// ---- side reconciliation ----

TEST_F(DetectionStepTest, SideIsReconciledForEveryRoundCompletedSinceTheLastTick) {
  struct Case {
    const char* what;
    std::uint32_t reconciled;
    std::uint32_t counter;
    bool pending;
    std::vector<std::uint32_t> rounds;
  };
  const Case cases[] = {
      {"three rounds at once, ascending", 2, 5, false, {3, 4, 5}},
      {"nothing new", 5, 5, false, {}},
      {"nothing new but a pending reconciliation", 5, 5, true, {5}},
      {"pending before any round", 0, 0, true, {}},
      {"counter went back", 6, 4, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rules_.side_rounds.clear();
    rules_.side_pending = c.pending;
    DetectionStepState::instance().side_reconciled_round.store(c.reconciled);
    // The tick that follows is number 1, not a score tick, so no score read can move the counter
    // set here.
    set_rounds(c.counter);
    (void)tick_at(1);
    EXPECT_EQ(rules_.side_rounds, c.rounds);
    EXPECT_EQ(DetectionStepState::instance().side_reconciled_round.load(), c.counter);
  }
}

// ---- match end by score ----

TEST_F(DetectionStepTest, MatchEndsWhenTheCommittedScoreMeetsTheModeRule) {
  struct Case {
    const char* what;
    GameState phase;
    ScorePair score;
    std::uint8_t verdict;
    std::uint32_t last_round;
    bool died;
    const char* close;
  };
  const Case cases[] = {
      {"13-11 won in the live round", GameState::LiveRound, {13, 11}, kRoundWon, 24, true, "match_victory"},
      {"13-11 won after the round closed", GameState::PostRound, {13, 11}, kRoundWon, 24, false, "match_victory"},
      {"overtime 14-16 lost", GameState::BuyPhase, {14, 16}, kRoundLost, 30, false, "match_defeat"},
      {"during the loading screen", GameState::Loading, {11, 13}, kRoundLost, 24, false, "match_defeat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_detection_record_for_test();
    logs_.clear();
    confirmed_match(c.phase, c.score);
    statics().died_this_round.store(c.died);
    rules_.match_end_verdict = c.verdict;
    // The final total is the sum of the pair, 24 for 13-11 and 30 for 14-16, the same number the
    // row gives as the last round.
    rules_.score_final = ScoreFinal{true, c.score.left + c.score.right};
    rules_.last_round = c.last_round;

    // Tick 1 reads no score, so the end comes from the committed pair alone.
    const DetectionTickResult result = tick_at(1);
    EXPECT_EQ(result.phase, GameState::MatchEnded);
    EXPECT_EQ(statics().phase(), GameState::MatchEnded);
    EXPECT_EQ(result.previous_phase, c.phase);
    EXPECT_EQ(result.round, c.last_round);
    EXPECT_EQ(result.round_won, c.verdict);
    EXPECT_TRUE(result.round_ended);
    EXPECT_TRUE(result.in_match);
    EXPECT_EQ(result.died, c.died);
    EXPECT_FALSE(statics().died_this_round.load()) << "the death went with the final round";
    EXPECT_EQ(result.labels.close_source, c.close);
    // Even the row with a death reports no timing: the death is passed on in the result, but this
    // path does not stage it.
    EXPECT_EQ(result.labels.death_timing, "none");
    EXPECT_FALSE(result.labels.death_timed);
    EXPECT_FALSE(result.labels.score_changed);
    EXPECT_EQ(result.score_text, format_committed_score());
    EXPECT_TRUE(logs_.contains("[MATCH-END-SCORE] ★ score threshold reached → emitting MatchEnded (is_win="));
  }
}

// No verdict is scripted here, so the real rule answers. Thirteen wins are enough only with a lead
// of two: 13-11 ends, 13-12 does not, and 14-12 ends again.
TEST_F(DetectionStepTest, TheRealScoreRuleEndsAtThirteenAndInOvertimeByTwo) {
  struct Case {
    const char* what;
    ScorePair score;
    bool ends;
    std::uint8_t won;
  };
  const Case cases[] = {
      {"13-11", {13, 11}, true, kRoundWon},
      {"11-13", {11, 13}, true, kRoundLost},
      {"13-12 is overtime, not over", {13, 12}, false, kRoundUnknown},
      {"14-12 after overtime", {14, 12}, true, kRoundWon},
      {"12-12", {12, 12}, false, kRoundUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_detection_record_for_test();
    confirmed_match(GameState::PostRound, c.score);
    const DetectionTickResult result = tick_at(1);
    EXPECT_EQ(result.round_ended, c.ends);
    EXPECT_EQ(statics().phase(), c.ends ? GameState::MatchEnded : GameState::PostRound);
    if (c.ends) {
      EXPECT_EQ(result.round_won, c.won);
      EXPECT_EQ(result.round, c.score.left + c.score.right) << "after the round closed the counter is the last round";
    }
  }
}

// The first three rows script a win that must never be heard: if the step asked in spite of its
// gate, the match would end or the check would be counted.
TEST_F(DetectionStepTest, MatchEndByScoreIsNotAskedOutsideAConfirmedMatchOrItsPhases) {
  struct Case {
    const char* what;
    GameState phase;
    bool confirmed;
    std::uint8_t verdict;
    bool asked;
  };
  const Case cases[] = {
      {"not confirmed", GameState::LiveRound, false, kRoundWon, false},
      {"queue", GameState::QueueOrLobby, true, kRoundWon, false},
      {"already ended", GameState::MatchEnded, true, kRoundWon, false},
      {"confirmed, rule says not ended", GameState::LiveRound, true, kRoundUnknown, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_detection_record_for_test();
    // 12-12 does not end a match under the real rule either, so nothing but the scripted verdict
    // could end one here.
    confirmed_match(c.phase, {12, 12});
    statics().match_confirmed.store(c.confirmed);
    rules_.match_end_checks = 0;
    rules_.match_end_verdict = c.verdict;
    const DetectionTickResult result = tick_at(1);
    EXPECT_EQ(rules_.match_end_checks, c.asked ? 1u : 0u);
    // A match that had already ended must not fall back to the queue; every other row must not
    // reach MatchEnded.
    EXPECT_NE(statics().phase(), c.phase == GameState::MatchEnded ? GameState::QueueOrLobby : GameState::MatchEnded);
    EXPECT_FALSE(result.round_ended);
  }
}

// ---- drift confirmation ----

struct DriftRead {
  std::uint32_t left = 0;
  std::uint32_t right = 0;
  std::uint32_t confirmations_after = 0;
  const char* log = "";
};

// The reads run in order within one match, so each is judged against the drift left by the read
// before it.
struct DriftCase {
  const char* what;
  ScorePair committed;
  std::vector<DriftRead> reads;
};

// The drift is the sum of the pair minus the counter. From 4-3, a read of 5-3 is one ahead; 6-3
// after it adds one more round and still confirms, while 6-4 adds two and starts over. A side that
// goes down also starts over. 7-4 is 11 against 7, and a drift of four is too large to count at
// all.
TEST_F(DetectionStepTest, DriftConfirmationsCountRestartAndTolerateProgress) {
  const DriftCase cases[] = {
      {"same drift twice",
       {5, 3},
       {{5, 4, 1, "drift seen, confirmation reset to 1/3"}, {5, 4, 2, "drift confirmation 2/3 — observed=5-4"}}},
      {"growth of one keeps confirming",
       {4, 3},
       {{5, 3, 1, "drift seen"}, {6, 3, 2, "drift confirmation 2/3 (ilerleme-toleransli) — observed=6-3"}}},
      {"growth of two restarts",
       {4, 3},
       {{5, 3, 1, "drift seen"}, {6, 4, 1, "drift seen, confirmation reset to 1/3 — observed=6-4"}}},
      {"going back on one side restarts",
       {4, 3},
       {{5, 4, 1, "drift seen"}, {5, 3, 1, "drift seen, confirmation reset to 1/3 — observed=5-3"}}},
      {"a drift of four never confirms",
       {4, 3},
       {{7, 4, 0, "⚠ huge drift detected: observed=7-4 sum=11 internal=7 drift=4"}, {7, 4, 0, "huge drift"}}},
  };
  for (const DriftCase& c : cases) {
    SCOPED_TRACE(c.what);
    reset_detection_record_for_test();
    // The drift marks are process-wide; a confirmation left by the row before would turn the
    // expected 1/3 into a higher count.
    reset_score_rules_for_test();
    DetectionStepState::instance().reset_for_test();
    confirmed_match(GameState::LiveRound, c.committed);
    std::uint32_t tick = 0;
    for (const DriftRead& read : c.reads) {
      SCOPED_TRACE(read.log);
      logs_.clear();
      readers_.read(read.left, read.right, false);
      const DetectionTickResult result = tick_at(tick);
      // Steps of three keep every read on a score tick.
      tick += 3;
      advance_ms(3000);
      // Two reads can give at most two confirmations, one short of closing a round.
      EXPECT_FALSE(result.round_ended);
      EXPECT_EQ(drift().confirmations.load(), read.confirmations_after);
      EXPECT_TRUE(logs_.contains(read.log));
    }
    EXPECT_EQ(rounds(), c.committed.left + c.committed.right) << "no round was closed";
  }
}

// 8-4 is 12 against a counter of 7, five ahead. The stamp is taken at the tick, and the window
// includes its last millisecond: 120000 ms later it still holds, 120001 ms later it does not.
TEST_F(DetectionStepTest, AHugeDriftIsStampedForTheMatchEndProbe) {
  confirmed_match(GameState::LiveRound, {4, 3});
  EXPECT_FALSE(huge_drift_seen_within(120000));
  readers_.read(8, 4, true);
  (void)tick_at(0);
  EXPECT_EQ(readers_.exemptions, 1u);
  advance_ms(120000);
  EXPECT_TRUE(huge_drift_seen_within(120000));
  advance_ms(1);
  EXPECT_FALSE(huge_drift_seen_within(120000));
}

TEST_F(DetectionStepTest, TheFullResetForgetsTheHugeDriftAndTheReconciledRound) {
  confirmed_match(GameState::LiveRound, {4, 3});
  readers_.read(8, 4, true);
  (void)tick_at(0);
  // Shows that the stamp was there, so that its absence below is the work of the reset; the setup
  // likewise left the reconciled round at 7.
  ASSERT_TRUE(huge_drift_seen_within(120000));
  reset_match_state();
  EXPECT_FALSE(huge_drift_seen_within(120000));
  EXPECT_EQ(DetectionStepState::instance().side_reconciled_round.load(), 0u);
}

// Two confirmations of 5-4 are built up first, then met by two kinds of lower reading. 4-3 has a
// side behind the 5-3 commit, which cannot happen in a match, so it is treated as a misread and
// leaves the count alone. 5-3 is possible and sums to the counter, 8, so there is no missed round
// and the drift is dropped.
TEST_F(DetectionStepTest, AReadingAtOrBelowTheCounterResetsTheDrift) {
  confirmed_match(GameState::LiveRound, {5, 3});
  readers_.read(5, 4, false);
  (void)tick_at(0);
  (void)tick_at(3);
  ASSERT_EQ(drift().confirmations.load(), 2u);

  // Behind the commit on one side: impossible, the count stays, logged once.
  readers_.read(4, 3, false);
  (void)tick_at(6);
  (void)tick_at(9);
  EXPECT_EQ(drift().confirmations.load(), 2u);
  EXPECT_EQ(logs_.count("imkânsız okuma 4-3 (ham; commit 5-3'ten bir taraf geride) drift onayını SIFIRLAMADI 2/3"),
            1u);

  // At the counter: the drift is forgotten.
  readers_.read(5, 3, true);
  (void)tick_at(12);
  EXPECT_EQ(drift().confirmations.load(), 0u);
  // -1 means no pair is remembered; 0 would be a real score.
  EXPECT_EQ(drift().last_left.load(), -1);
  EXPECT_EQ(drift().first_seen_ms.load(), 0u);
  EXPECT_EQ(drift().start_sum.load(), 0u);
  EXPECT_TRUE(logs_.contains("drift onayı SIFIRLANDI 2/3 → 0 — okuma 5-3 (★ onaylı) toplam 8 ≤ sayaç 8"));
}

// An offer needs a confirmed pair, a score ahead of the commit and a phase other than the live
// round. Each refusing row fails one of these.
TEST_F(DetectionStepTest, AConfirmedPairAheadOfTheCommitIsOfferedOutsideTheLiveRound) {
  struct Case {
    const char* what;
    GameState phase;
    ScorePair read;
    bool confirmed;
    bool offered;
  };
  const Case cases[] = {
      {"buy phase, ahead", GameState::BuyPhase, {6, 3}, true, true},
      {"live round", GameState::LiveRound, {6, 3}, true, false},
      {"raw pair", GameState::PostRound, {6, 3}, false, false},
      {"equal to the commit", GameState::BuyPhase, {5, 3}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_detection_record_for_test();
    reset_score_rules_for_test();
    rules_.offers.clear();
    confirmed_match(c.phase, {5, 3});
    // 6-3 sums to 9, equal to this counter, so the pair is no drift and only the score lags
    // behind. It is set after the setup, which would put the counter back to 8.
    set_rounds(9);  // the counter already ran past the score
    readers_.read(c.read.left, c.read.right, c.confirmed);
    (void)tick_at(3);
    EXPECT_EQ(rules_.offers.size(), c.offered ? 1u : 0u);
  }
}

// ---- the retroactive round end ----

TEST_F(DetectionStepTest, ThreeDriftConfirmationsCloseTheMissedRoundRetroactively) {
  // A raw pair one round ahead, read identically on three scored ticks 3 s
  // apart: the spaced agreement commits it although the reader never confirmed it.
  struct Row {
    const char* what;
    std::uint32_t tick;
    std::int64_t advance_ms;
    GameState reported;
    bool round_ended;
    std::uint32_t round;
    const char* score_text;
    const char* log;
  };
  const Row rows[] = {
      {"first sighting", 0, 0, GameState::LiveRound, false, 0, "5 - 3", "drift seen, confirmation reset to 1/3"},
      {"an unscored tick", 1, 1000, GameState::LiveRound, false, 0, "5 - 3", ""},
      {"second", 3, 2000, GameState::LiveRound, false, 0, "5 - 3", "drift confirmation 2/3 — observed=5-4"},
      {"third closes", 6, 3000, GameState::PostRound, true, 9, "5 - 4",
       "★ RETROACTIVE round-end | round=9 died=false observed_score=5-4 (internal was 8)"},
      {"the next tick goes on in the live round", 9, 3000, GameState::LiveRound, false, 0, "5 - 4", ""},
  };
  confirmed_match(GameState::LiveRound, {5, 3});
  readers_.read(5, 4, false);
  // The rows are one continuous match with no reset between them: first seen at 0 s, again at 3 s
  // and closed at 6 s. The unscored tick at 1 s must neither add to the count nor break it.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    logs_.clear();
    advance_ms(row.advance_ms);
    const DetectionTickResult result = tick_at(row.tick);
    // PostRound is reported for the closing tick only; the last row is back in the live round,
    // since a new round is already being played.
    EXPECT_EQ(result.phase, row.reported);
    EXPECT_EQ(result.previous_phase, GameState::LiveRound);
    EXPECT_EQ(statics().phase(), GameState::LiveRound) << "the stored phase is never moved";
    EXPECT_EQ(result.round_ended, row.round_ended);
    EXPECT_EQ(result.score_text, row.score_text);
    EXPECT_TRUE(result.in_match);
    if (*row.log != '\0') {
      EXPECT_TRUE(logs_.contains(row.log));
    }
    if (row.round_ended) {
      EXPECT_EQ(result.round, row.round);
      // Only the right side's score grew, yet the retroactive end names no winner.
      EXPECT_EQ(result.round_won, kRoundUnknown);
      EXPECT_EQ(result.labels.close_source, "retroactive_sync");
      EXPECT_TRUE(result.labels.score_changed);
      EXPECT_FALSE(result.labels.death_timed);
      EXPECT_EQ(rounds(), 9u);
      EXPECT_EQ(record().committed_score, (ScorePair{5, 4}));
      EXPECT_EQ(record().round_close_source, "retroactive_sync");
      EXPECT_EQ(record().previous_score, (ScorePair{5, 4}));
      // The packed copy has to move together with the record, or readers of the two would see
      // different scores.
      EXPECT_EQ(ScoreMarks::instance().committed_score_packed.load(), pack_score(5, 4));
      // The count starts again from zero, and 5-4 now sums to the counter of 9, so the same pair
      // on the next score tick closes nothing more.
      EXPECT_EQ(drift().confirmations.load(), 0u);
      EXPECT_TRUE(logs_.contains("[TRIGGER] Late feedback will be emitted for missed round"));
    }
  }
}

// The final screen is read by the match-end probe alone, on its own cadence
// and gate: a drift that reaches its closing confirmation while the probe is
// not due reads no screen of its own (the end screen's title read as 0-4 here).
TEST_F(DetectionStepTest, TheDriftsClosingConfirmationLeavesTheFinalScreenToTheProbe) {
  // The counter stands at 1 and the pair read sums to 4: a drift of three, just under the four
  // that would never confirm.
  confirmed_match(GameState::PostRound, {0, 1});
  readers_.read(0, 4, false);
  // A victory is ready for whoever asks, so a read of the end screen by the drift path would show
  // up in the count below.
  readers_.end_screen = kEndScreenVictory;
  for (const std::uint32_t id : {0u, 3u}) {
    EXPECT_FALSE(tick_at(id).round_ended) << id;
    advance_ms(3000);
  }
  const DetectionTickResult result = tick_at(6);
  EXPECT_TRUE(logs_.contains("drift confirmation 3/3"));
  EXPECT_EQ(readers_.asked["end_screen"], 0u);
  EXPECT_EQ(result.labels.close_source, "retroactive_sync");
  EXPECT_EQ(statics().phase(), GameState::PostRound);
}

// In the live round a death at least 20 s after the drift was first seen belongs to the round now
// being played; an earlier one goes to the missed round. So 25000 ms stays and 10000 ms is taken.
// With the switch at 0, or once the round has closed, the missed round takes the death whatever
// its time.
TEST_F(DetectionStepTest, TheRetroactiveEndDecidesWhichRoundTheDeathBelongsTo) {
  struct Case {
    const char* what;
    GameState phase;
    const char* keep_switch;  // nullptr: default (on)
    std::int64_t death_after_drift_ms;  // negative: death before the drift
    bool missed_round_died;
    const char* log;
  };
  const Case cases[] = {
      {"death 25 s after the drift stays with the live round", GameState::LiveRound, nullptr, 25000, false,
       "ölüm bu (canlı) round'a ait; kaçan round 9 died=false"},
      {"switch off takes it", GameState::LiveRound, "0", 25000, true, "ORVEK_RETRO_LIVE_KEEP=0"},
      {"death 10 s after the drift is taken", GameState::LiveRound, nullptr, 10000, true,
       "ölüm damgası ölüm onayından 10000 ms SONRA"},
      {"death before the drift is taken", GameState::LiveRound, nullptr, -4000, true,
       "ölüm onayından 4000 ms önce (< 20000 ms marj)"},
      {"after the round closed the death is the missed round's", GameState::PostRound, nullptr, 25000, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_detection_record_for_test();
    reset_score_rules_for_test();
    env_.reset_cells();
    services::reset_switches_for_test();
    if (c.keep_switch) env_->set("ORVEK_RETRO_LIVE_KEEP", c.keep_switch);
    logs_.clear();
    confirmed_match(c.phase, {5, 3});
    // The scripted stage comes back as the death timing, but only when the missed round takes the
    // death.
    rules_.stage = "mid";
    readers_.read(5, 4, false);
    std::uint64_t death_ms = 0;
    // A death before the drift is stamped first and the clock then moved on, 4000 ms here, so that
    // the first sighting comes later than the death.
    if (c.death_after_drift_ms < 0) {
      death_ms = mono_now();
      advance_ms(-c.death_after_drift_ms);
    }
    (void)tick_at(0);  // the drift is first seen here
    if (c.death_after_drift_ms >= 0) {
      advance_ms(c.death_after_drift_ms);
      death_ms = mono_now();
    }
    // Set before the closing tick, because that is where the death is handed to one round or the
    // other.
    statics().died_this_round.store(true);
    statics().death_time_ms.store(death_ms);
    (void)tick_at(3);
    const DetectionTickResult result = tick_at(6);
    ASSERT_TRUE(result.round_ended);
    EXPECT_EQ(result.died, c.missed_round_died);
    // The death goes to exactly one round: taken by the missed round, the flag is cleared;
    // otherwise it stays up for the live one.
    EXPECT_EQ(statics().died_this_round.load(), !c.missed_round_died);
    EXPECT_EQ(result.labels.death_timed, c.missed_round_died);
    EXPECT_EQ(result.labels.death_timing, c.missed_round_died ? "mid" : "none");
    if (*c.log != '\0') {
      EXPECT_TRUE(logs_.contains(c.log));
    }
  }
}

TEST_F(DetectionStepTest, ADamagedRecordStillClosesTheMissedRound) {
  confirmed_match(GameState::BuyPhase, {5, 3});
  // Damaged after the setup, so the record already holds the 5-3 commit. The round must still
  // close, and the new score must still be readable.
  poison_record();
  readers_.read(5, 4, false);
  (void)tick_at(0);
  (void)tick_at(3);
  const DetectionTickResult result = tick_at(6);
  EXPECT_TRUE(result.round_ended);
  EXPECT_EQ(result.round, 9u);
  EXPECT_EQ(rounds(), 9u);
  EXPECT_EQ(result.score_text, "5 - 4");
}

// ---- the mode title where the counters stand ----

// The step's score read goes through the real strip reader over a scripted
// engine: a strip that reads "COMPETITIVE" in place of the counters stamps
// the mode title's time, which the match-end probe and the round's economy
// label ask about, and a strip with the counters does not.
class ModeTitleStepTest : public DetectionStepTest {
 protected:
  // The scripted readers with the score read by the program's own reader.
  class StripReaders final : public ScriptedReaders {
   public:
    // Only the score read is real; the other readers stay scripted, so the engine's answers go to
    // the strip alone.
    ocr::ScorePairReading read_score_pair(const capture::CaptureFrame& frame) override {
      return RealDetectionReaders{}.read_score_pair(frame);
    }
    // The real reader uses the real cache, so the step's keys must reach it and not just be noted
    // down by the scripted base.
    void set_score_cache_epoch(std::uint64_t value) override { ocr::set_score_cache_epoch(value); }
    void clear_score_cache_epoch() override { ocr::clear_score_cache_epoch(); }
  };

  DetectionTickResult strip_tick(std::uint32_t tick_id, const std::string& strip_text) {
    // One score read may ask the engine several times. Queuing the same text 40 times gives each
    // of those passes the same strip.
    for (int i = 0; i < 40; ++i) ocr_.engine().then_text(strip_text);
    statics().tick_count.store(tick_id);
    return run_detection_tick(frame_, strip_readers_, rules_);
  }

  ocr::test::ScriptedOcrSession ocr_;
  StripReaders strip_readers_;
};

TEST_F(ModeTitleStepTest, TheTitleInPlaceOfTheCountersIsStampedByTheStep) {
  // The real reader looks at the picture, so the empty default frame will not do here.
  frame_ = ocr::test::uniform_frame(640, 360);
  confirmed_match(GameState::LiveRound, {3, 2});
  ASSERT_FALSE(mode_title_seen_recently());
  (void)strip_tick(3, "COMPETITIVE");
  EXPECT_TRUE(mode_title_seen_recently());
  advance_ms(120'000);
  EXPECT_TRUE(mode_title_seen_recently()) << "exactly two minutes still counts";
  advance_ms(1);
  EXPECT_FALSE(mode_title_seen_recently());
}

// The strip has a counter on each side of the round clock. It is read on the same kind of tick as
// the title, so the missing stamp is due to the text and not to a skipped read.
TEST_F(ModeTitleStepTest, AStripWithItsCountersStampsNoTitle) {
  frame_ = ocr::test::uniform_frame(640, 360);
  confirmed_match(GameState::LiveRound, {3, 2});
  (void)strip_tick(3, "4 1:32 2");
  EXPECT_FALSE(mode_title_seen_recently());
}

// ---- the mode line through the step ----

// The step locks the mode the top caption names, read by the program's own
// mode reader over a scripted engine; a caption that only resembles a mode
// word in its ending locks nothing.
class ModeLockStepTest : public DetectionStepTest {
 protected:
  class ModeReaders final : public ScriptedReaders {
   public:
    std::optional<std::string> read_top_left_hud(const capture::CaptureFrame& frame) override {
      return RealDetectionReaders{}.read_top_left_hud(frame);
    }
    // The scripted engine takes the place of a loaded one, so the step is told that it can read.
    bool ocr_ready() override { return true; }
  };

  ocr::test::ScriptedOcrSession ocr_;
  ModeReaders mode_readers_;
};

// A gap may swallow letters: COMPE TIVE lacks two and still locks competitive. A different word
// may not pass: COMPETITION shares its first nine letters with the mode and locks nothing.
TEST_F(ModeLockStepTest, OnlyAWholeModeWordLocksTheMode) {
  struct Case {
    const char* caption;
    const char* mode;
  };
  const Case cases[] = {
      {"COMPETITIVE", "competitive"},
      {"COMPE TIVE", "competitive"},
      {"VALORANT COMPETITION", ""},
      {"REPLICATING", ""},
  };
  frame_ = ocr::test::uniform_frame(640, 360);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    // A mode locked by one row would otherwise still be there for the next and pass for its
    // result.
    ASSERT_TRUE(write_match_context([](MatchContext& context) { context.mode.clear(); }));
    ocr_.engine().then_text(c.caption);
    for (int i = 0; i < 4; ++i) ocr_.engine().then_text("");
    // The step leaves the count at 3, so it is put back for each row; otherwise the next one would
    // run on a score tick.
    statics().tick_count.store(2);
    (void)run_detection_tick(frame_, mode_readers_, rules_);
    EXPECT_EQ(get_match_mode(), c.mode);
  }
}

}  // namespace
}  // namespace orvek::detection
