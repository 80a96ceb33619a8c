/*
 * Checks the verdict for each score offered through apply_score_change: committed, rejected, or
 * recovered when a lower score replaces a wrong one. An offer first meets the limit of its mode,
 * then the gates for a first score or the comparison with the committed pair. Commits update the
 * record, the latches and, for OCR reads, the result of a ledger round; rejections can feed
 * streaks that later allow a correction. Streaks, counts and latches persist between calls, so the
 * order of offers matters and each table row begins with start_case.
 */
#include "detection/score_policy.h"

#include <gtest/gtest.h>

#include "detection/handover_queues.h"
#include "detection/score_fixture.h"
#include "services/switches.h"

namespace orvek::detection {
namespace {

using ScorePolicyTest = ScoreRulesTest;

// The limit applies to each side and includes the limit itself: 4 passes in spike_rush and 5 in
// swiftplay, while one more is refused. An empty mode still refuses 31.
TEST_F(ScorePolicyTest, PairsBeyondTheModeLimitAreRejectedBeforeAnyRule) {
  struct Case {
    const char* mode;
    std::uint32_t left, right;
    bool rejected;
  };
  const Case cases[] = {
      {"spike_rush", 5, 0, true},  {"spike_rush", 4, 0, false}, {"swiftplay", 6, 0, true},
      {"swiftplay", 0, 5, false},  {"competitive", 31, 0, true}, {"", 0, 31, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.left) + "-" + std::to_string(c.right));
    start_case();
    // The mode has to be set after start_case, which wipes the record.
    edit([&](MatchContext& m) { m.mode = c.mode; });
    set_rounds(c.left + c.right);  // old enough for any first score
    set_frame(200);
    const auto verdict = apply_score_change(c.left, c.right, ScoreSource::Ocr);
    EXPECT_EQ(verdict, c.rejected ? kScoreRejected : kScoreCommitted);
    EXPECT_EQ(logs_.contains("exceeds max"), c.rejected);
    EXPECT_EQ(committed().has_value(), !c.rejected);
  }
}

// With no committed score to compare against, plausibility comes from elsewhere. An OCR read at 30
// frames may total at most 4, and at 60 frames this gate is gone. A backup read is held to the
// counter instead: with counter 3 a total of 4 passes and 5 does not.
TEST_F(ScorePolicyTest, FirstScoreOfAMatchIsGatedByItsAgeAndTheCounter) {
  struct Case {
    const char* name;
    ScoreSource source;
    std::uint32_t rounds, frames, left, right;
    bool committed;
    const char* reason;
  };
  const Case cases[] = {
      {"ocr young sum 4", ScoreSource::Ocr, 0, 30, 3, 1, true, ""},
      {"ocr young sum 5", ScoreSource::Ocr, 0, 30, 3, 2, false, "match too young (30 frames) for sum 5"},
      {"ocr 60 frames", ScoreSource::Ocr, 0, 60, 3, 2, true, ""},
      {"backup young sum 3", ScoreSource::Backup, 0, 30, 2, 1, false, "sum 3 > ROUND_COUNT+1 (1)"},
      // The backup read may run at most one round ahead of the counter.
      {"backup counter 3 sum 4", ScoreSource::Backup, 3, 30, 2, 2, true, ""},
      {"backup counter 3 sum 5", ScoreSource::Backup, 3, 30, 3, 2, false, "sum 5 > ROUND_COUNT+1 (4)"},
      {"backup counter 3 sum 6", ScoreSource::Backup, 3, 30, 3, 3, false, "sum 6 > ROUND_COUNT+1 (4)"},
      {"backup young sum 1", ScoreSource::Backup, 0, 30, 1, 0, true, ""},
      {"backup counter 2 young sum 3", ScoreSource::Backup, 2, 30, 2, 1, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_case();
    set_rounds(c.rounds);
    set_frame(c.frames);
    const auto verdict = apply_score_change(c.left, c.right, c.source);
    EXPECT_EQ(verdict, c.committed ? kScoreCommitted : kScoreRejected);
    EXPECT_EQ(committed(), c.committed ? std::optional<ScorePair>(ScorePair{c.left, c.right}) : std::nullopt);
    if (!c.committed) {
      EXPECT_TRUE(logs_.contains(c.reason));
    }
  }
}

// From 5-3 a single offer may add one round to one side. 6-4 adds two and is refused, and 4-4 is
// refused although its total is still 8, because the left side fell. The step to a total of 9 also
// settles round 9, won if the left side grew.
TEST_F(ScorePolicyTest, StepsFromACommittedFiveThree) {
  struct Case {
    const char* name;
    std::uint32_t left, right;
    std::uint8_t verdict;
    ScorePair after;
    const char* log;
    std::optional<bool> round9;
  };
  const Case cases[] = {
      {"same score re-commits", 5, 3, kScoreCommitted, {5, 3}, "[SCORE-OCR] Updated: 5-3", std::nullopt},
      {"won round", 6, 3, kScoreCommitted, {6, 3}, "round 9 sonucu skor deltasından onaylandı → won=true", true},
      {"lost round", 5, 4, kScoreCommitted, {5, 4}, "won=false", false},
      {"two rounds at once", 6, 4, kScoreRejected, {5, 3}, "delta 2 from previous 5-3", std::nullopt},
      {"side regression", 4, 4, kScoreRejected, {5, 3}, "taraf gerilemesi (onceki 5-3, toplam delta 0)",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_case();
    start_at("competitive", {5, 3});
    add_unknown_rounds({9});
    const auto committed_at = ScoreLatchState::instance().committed_at.read();
    // Without this step a new commit would carry the same time as the one made by start_at, and
    // the comparison below could not tell them apart.
    advance_ms(500);
    EXPECT_EQ(apply_score_change(c.left, c.right, ScoreSource::Ocr), c.verdict);
    EXPECT_EQ(committed(), std::optional<ScorePair>(c.after));
    EXPECT_TRUE(logs_.contains(c.log)) << c.log;
    EXPECT_EQ(result_of(9), c.round9);
    // A commit re-stamps the commit time; a rejection leaves it.
    EXPECT_EQ(ScoreLatchState::instance().committed_at.read() != committed_at, c.verdict == kScoreCommitted);
  }
}

// The refused 6-4 may be real, so the strip reader gets an exemption that ends 60 s after the
// refusal.
TEST_F(ScorePolicyTest, RefusedJumpOpensTheStripExemption) {
  start_at("competitive", {5, 3});
  EXPECT_EQ(apply_score_change(6, 4, ScoreSource::Ocr), kScoreRejected);
  EXPECT_EQ(ocr::score_strip_exempt_until(), mono_now() + 60'000);
}

// 6-3 closes round 9, but the ledger has only an unknown row for round 7, which then takes the
// win. With the counter at 8 the total of 9 is ahead of it and no credit is given, unless the
// closed-only switch is 0. Round 9 stays empty in all rows because the ledger has no such entry.
TEST_F(ScorePolicyTest, WonRoundCreditGoesToTheLatestUnknownRoundOfAStaleLedger) {
  struct Case {
    const char* name;
    const char* target_switch;
    const char* closed_only_switch;
    std::uint32_t rounds;  // ROUND_COUNT at the offer
    std::optional<bool> round7, round9;
  };
  const Case cases[] = {
      {"stale ledger", nullptr, nullptr, 9, true, std::nullopt},
      {"counter behind the total", nullptr, nullptr, 8, std::nullopt, std::nullopt},
      {"counter behind, closed-only off", nullptr, "0", 8, true, std::nullopt},
      {"target switch off", "0", nullptr, 9, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_case(/*reread_switches=*/true);
    if (c.target_switch) env_->set("ORVEK_LATE_RESULT_TARGET", c.target_switch);
    if (c.closed_only_switch) env_->set("ORVEK_LATE_RESULT_CLOSED_ONLY", c.closed_only_switch);
    start_at("competitive", {5, 3});
    // Must follow start_at, which sets the counter to the total of 8.
    set_rounds(c.rounds);
    add_unknown_rounds({7});
    EXPECT_EQ(apply_score_change(6, 3, ScoreSource::Ocr), kScoreCommitted);
    EXPECT_EQ(result_of(7), c.round7);
    EXPECT_EQ(result_of(9), c.round9);
    EXPECT_EQ(logs_.contains("D1-d hedef"), c.round7.has_value());
    env_->unset("ORVEK_LATE_RESULT_TARGET");
    env_->unset("ORVEK_LATE_RESULT_CLOSED_ONLY");
  }
}

// The same step from 5-3 to 6-3 settles round 9 when it comes from OCR. A backup read moves the
// score but leaves the round result unknown.
TEST_F(ScorePolicyTest, BackupCommitCreditsNoRound) {
  start_at("competitive", {5, 3});
  add_unknown_rounds({9});
  EXPECT_EQ(apply_score_change(6, 3, ScoreSource::Backup), kScoreCommitted);
  EXPECT_EQ(result_of(9), std::nullopt);
  EXPECT_FALSE(logs_.contains("Updated"));
}

// 7-7 was derived from 6-7, so reading 6-7 again contradicts the added round. Three reads on frame
// 10 make one vote; the read on frame 11 is the second and brings back 6-7 with the recovered
// verdict.
TEST_F(ScorePolicyTest, ProvisionalScoreIsUndoneByContradictingReadsOnTwoFrames) {
  start_at("competitive", {7, 7});
  edit([&](MatchContext& c) { c.provisional_score = ProvisionalScore{7, 7, 6, 7, mono_now()}; });
  // The demote is counted per frame, not per call.
  play({
      {10, 0, 6, 7, kScoreRejected, {7, 7}},
      {10, 100, 6, 7, kScoreRejected, {7, 7}},
      {10, 100, 6, 7, kScoreRejected, {7, 7}},
      {11, 900, 6, 7, kScoreRecovered, {6, 7}},
  });
  EXPECT_EQ(record().provisional_score, std::nullopt);
  // Count and frame both go back to their start, so that a later provisional score needs two fresh
  // frames of its own.
  EXPECT_EQ(statics().score_demote_count.load(), 0u);
  EXPECT_EQ(statics().score_demote_frame.load(), kNoRound);
  EXPECT_TRUE(logs_.contains("aday 1/2 farklı kare"));
  EXPECT_TRUE(logs_.contains("geçici türetilmiş 7-7 → 6-7 geri alındı"));
  EXPECT_EQ(ScoreMarks::instance().committed_score_packed.load(), pack_score(6, 7));
}

// Reading 5-4 confirms the provisional pair, and 5-5 is a normal step past it. Either way the pair
// is now backed by OCR, so the note and any half-finished demote are dropped.
TEST_F(ScorePolicyTest, ProvisionalScoreConfirmedOrReplacedByOcr) {
  struct Case {
    std::uint32_t left, right;
    const char* log;
  };
  const Case cases[] = {{5, 4, "geçici 5-4 OCR ile TEYİT edildi (1500 ms sonra, kaynak SCORE-OCR"},
                        {5, 5, "geçici 5-4 yerine OCR 5-5 commit edildi"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log);
    start_case();
    start_at("competitive", {5, 4});
    edit([&](MatchContext& m) { m.provisional_score = ProvisionalScore{5, 4, 4, 4, mono_now()}; });
    statics().score_demote_count.store(1);
    advance_ms(1500);
    EXPECT_EQ(apply_score_change(c.left, c.right, ScoreSource::Ocr), kScoreCommitted);
    EXPECT_EQ(record().provisional_score, std::nullopt);
    EXPECT_EQ(statics().score_demote_count.load(), 0u);
    EXPECT_TRUE(logs_.contains(c.log));
  }
}

// A committed pair that is too high would block each true read below it. Twelve equal lower reads
// override it: eleven are refused and the twelfth recovers 8-4.
TEST_F(ScorePolicyTest, SustainedLowerReadCorrectsAMisread) {
  start_at("competitive", {9, 4});
  std::vector<Offer> offers;
  for (std::uint32_t i = 0; i < 11; ++i) offers.push_back({100, 0, 8, 4, kScoreRejected, {9, 4}});
  // Every offer counts, frames are not compared.
  offers.push_back({100, 0, 8, 4, kScoreRecovered, {8, 4}});
  play(offers);
  EXPECT_TRUE(logs_.contains("correcting 9-4 → 8-4 after 12 sustained confirmed reads"));
  EXPECT_EQ(ScoreRecoveryState::instance().correction_streak.load(), 0u);
}

// 9-3 has the same total as 8-4 but is another pair, so it starts a streak of its own at 1.
// Returning to 8-4 starts over as well: the first five reads are lost and twelve new ones are
// needed.
TEST_F(ScorePolicyTest, MisreadCorrectionRestartsOnAnotherLowerPair) {
  start_at("competitive", {9, 4});
  for (int i = 0; i < 5; ++i) EXPECT_EQ(apply_score_change(8, 4, ScoreSource::Ocr), kScoreRejected);
  EXPECT_EQ(apply_score_change(9, 3, ScoreSource::Ocr), kScoreRejected);
  EXPECT_EQ(ScoreRecoveryState::instance().correction_streak.load(), 1u);
  for (int i = 0; i < 11; ++i) EXPECT_EQ(apply_score_change(8, 4, ScoreSource::Ocr), kScoreRejected);
  EXPECT_EQ(apply_score_change(8, 4, ScoreSource::Ocr), kScoreRecovered);
}

// The streak is kept only for small drops. 8-4 is one below the total of 13 and counts; 4-4 is
// five below, which clears the streak. With a stored recovery jump of 11 the same five fall within
// the tolerance and the streak starts at 1.
TEST_F(ScorePolicyTest, DropBeyondTheToleranceClearsTheCorrection) {
  start_at("competitive", {9, 4});
  EXPECT_EQ(apply_score_change(8, 4, ScoreSource::Ocr), kScoreRejected);
  EXPECT_EQ(ScoreRecoveryState::instance().correction_streak.load(), 1u);
  EXPECT_EQ(apply_score_change(4, 4, ScoreSource::Ocr), kScoreRejected);  // 5 below: not a misread
  EXPECT_EQ(ScoreRecoveryState::instance().correction_streak.load(), 0u);
  EXPECT_TRUE(logs_.contains("REJECTED 4-4 (sum 8 < previous sum 13)"));
  // After a recovery jump of 11 the tolerance is the jump.
  ScoreRecoveryState::instance().recovery_jump.store(11);
  EXPECT_EQ(apply_score_change(4, 4, ScoreSource::Ocr), kScoreRejected);
  EXPECT_EQ(ScoreRecoveryState::instance().correction_streak.load(), 1u);
}

// The counts are drained first so that only the offer on the damaged record is seen. It adds one
// rejection and writes no log line, leaving the count as its trace.
TEST_F(ScorePolicyTest, DamagedRecordRejectsSilentlyAndCounts) {
  start_at("competitive", {2, 1});
  (void)take_score_offer_counts();
  logs_.clear();
  poison_record();
  EXPECT_EQ(apply_score_change(3, 1, ScoreSource::Ocr), kScoreRejected);
  EXPECT_TRUE(logs_.lines().empty());
  EXPECT_EQ(take_score_offer_counts(), (ScoreOfferCounts{0, 1}));
}

// Offering the pending pair itself clears the mark, while an offer of 5-1 leaves a pending 9-9 in
// place. Taking the counts also resets them, so the second take gives zeros.
TEST_F(ScorePolicyTest, OfferCountsAndThePendingObservation) {
  start_at("competitive", {2, 1});
  ScoreMarks::instance().pending_observation.store(pack_score(3, 1));
  EXPECT_EQ(apply_score_change(3, 1, ScoreSource::Ocr), kScoreCommitted);
  EXPECT_EQ(ScoreMarks::instance().pending_observation.load(), 0u);
  ScoreMarks::instance().pending_observation.store(pack_score(9, 9));
  EXPECT_EQ(apply_score_change(5, 1, ScoreSource::Ocr), kScoreRejected);
  EXPECT_EQ(ScoreMarks::instance().pending_observation.load(), pack_score(9, 9));
  EXPECT_EQ(take_score_offer_counts(), (ScoreOfferCounts{1, 1}));
  EXPECT_EQ(take_score_offer_counts(), (ScoreOfferCounts{0, 0}));
}

// A read drifts when a side is more than one away from the commit. 8-3 against 5-3 is three away
// and counts twice, but the repeat is not logged, so the line stays at n=1. 5-4 is one away and is
// not counted.
TEST_F(ScorePolicyTest, DriftNoteCountsEveryOfferButLogsEachDriftOnce) {
  start_at("competitive", {5, 3});
  (void)apply_score_change(8, 3, ScoreSource::Ocr);
  (void)apply_score_change(8, 3, ScoreSource::Ocr);
  (void)apply_score_change(5, 4, ScoreSource::Ocr);  // within one a side: no drift
  EXPECT_EQ(ScorePolicyState::instance().drift_count.load(), 2u);
  EXPECT_EQ(logs_.count("[SCORE-DRIFT] okuma 8-3 vs commit 5-3 (taraf sapmasi >1, n=1)"), 1u);
}

// The result is a yes or no, not a time. A missing commit counts as recent, 90,000 ms is still
// recent, and a damaged time is not.
TEST_F(ScorePolicyTest, CommitTimeIsRecentForNinetySeconds) {
  EXPECT_TRUE(get_committed_score_time());  // nothing committed yet
  latch_committed_score(1, 0);
  advance_ms(90'000);
  EXPECT_TRUE(get_committed_score_time());
  advance_ms(1);
  EXPECT_FALSE(get_committed_score_time());
  ScoreLatchState::instance().committed_at.poison_for_test();
  EXPECT_FALSE(get_committed_score_time());
}

// A missing committed score is stored as 0-0 rather than left empty, so later comparisons have a
// pair to work with.
TEST_F(ScorePolicyTest, SnapshotOfThePreviousScore) {
  snapshot_prev_score();
  EXPECT_EQ(record().previous_score, std::optional<ScorePair>(ScorePair{0, 0}));
  edit([](MatchContext& c) { c.committed_score = ScorePair{4, 2}; });
  snapshot_prev_score();
  EXPECT_EQ(record().previous_score, std::optional<ScorePair>(ScorePair{4, 2}));
  EXPECT_TRUE(logs_.contains("[SCORE] Snapshotted prev score: 4-2"));
}

// The second value is the sum of both sides, so 7 - 5 gives 12. Each side may be at most 30,
// spaces around the dash are allowed, and a third part or a number too long to hold makes the text
// invalid with a sum of 0.
TEST_F(ScorePolicyTest, ScorePairTextParsing) {
  struct Case {
    const char* text;
    ScorePairText expected;
  };
  const Case cases[] = {
      {"7 - 5", {true, 12}}, {"?-?", {false, 0}},  {"13-11", {true, 24}},   {"31 - 0", {false, 0}},
      {"30-30", {true, 60}}, {"1 - 2 - 3", {false, 0}}, {"", {false, 0}}, {"99999999999999999999-1", {false, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_score_pair_text(c.text), c.expected);
  }
}

// The refused 8-3 leaves a drift count and one rejection behind. Clearing removes the first but
// keeps the second, since the offer counts are emptied by take_score_offer_counts.
TEST_F(ScorePolicyTest, ClearingTheLatchesLeavesTheOfferCounts) {
  start_at("competitive", {5, 3});
  (void)apply_score_change(8, 3, ScoreSource::Ocr);
  ScoreRecoveryState::instance().recovery_jump.store(7);
  clear_score_latches();
  EXPECT_EQ(ScoreMarks::instance().committed_score_packed.load(), 0u);
  EXPECT_EQ(ScorePolicyState::instance().drift_count.load(), 0u);
  EXPECT_EQ(ScoreRecoveryState::instance().recovery_jump.load(), 0u);
  EXPECT_EQ(ScoreRecoveryState::instance().catch_up.streak(), 0u);
  EXPECT_EQ(ScoreLatchState::instance().committed_at.read(), std::nullopt);
  EXPECT_EQ(take_score_offer_counts(), (ScoreOfferCounts{0, 1}));
}

}  // namespace
}  // namespace orvek::detection
