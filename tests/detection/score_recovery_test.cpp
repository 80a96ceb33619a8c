/*
 * Offers score pairs to the recovery rules under a test clock and checks when a pair that was
 * refused at first replaces the committed score. Most tests hand a list of Offers to play(); an
 * entry holds the frame, the milliseconds to wait before it, the pair read, the expected result
 * and the committed score expected afterwards. Streaks and ages build up in the shared
 * ScoreRecoveryState from one offer to the next, so the order of the offers matters and looped
 * cases start from a reset.
 */
#include "detection/score_recovery.h"

#include <gtest/gtest.h>

#include "detection/score_fixture.h"
#include "services/switches.h"

namespace orvek::detection {
namespace {

using ScoreRecoveryTest = ScoreRulesTest;

// In milliseconds, the unit of advance_ms() and of the gap in an Offer.
constexpr std::int64_t kSecond = 1000;

TEST_F(ScoreRecoveryTest, CandidateCountsDistinctFramesAndFollowsARunUpwards) {
  ScoreCandidate candidate;
  const std::uint64_t start = mono_now();
  struct Step {
    ScorePair read;
    std::uint32_t frame;
    std::optional<std::uint32_t> streak;  // absent: not counted
    // When the current run began, relative to the start of the test. The clock moves one second
    // per step, so a run that begins at the fifth step has offset 4000.
    std::uint64_t first_seen_offset_ms;
  };
  const Step steps[] = {
      {{4, 3}, 1, 1u, 0},
      {{4, 3}, 1, std::nullopt, 0},  // the same frame counts once
      {{4, 4}, 2, 2u, 0},            // up by one round: the same run
      {{5, 4}, 3, 3u, 0},
      {{3, 4}, 4, 1u, 4000},         // a side went down: a new run
      {{5, 6}, 5, 1u, 5000},         // up by more than one round: a new run
  };
  for (const auto& s : steps) {
    SCOPED_TRACE("frame " + std::to_string(s.frame));
    const auto counted = candidate.count(s.read, s.frame);
    // Reduces the result to its streak, so that an uncounted read and a counted one compare
    // against the same optional.
    EXPECT_EQ(counted ? std::optional<std::uint32_t>(counted->streak) : std::nullopt, s.streak);
    // Must stop the test on failure, because the next line dereferences the run. An uncounted read
    // leaves the run in place.
    ASSERT_TRUE(candidate.run());
    EXPECT_EQ(candidate.run()->first_seen_ms, start + s.first_seen_offset_ms);
    // Time also passes after the uncounted repeat of frame 1. The first run still keeps offset 0
    // through {5, 4}, which shows that later reads do not move its start.
    advance_ms(kSecond);
  }
  EXPECT_EQ(candidate.run()->pair, (ScorePair{5, 6}));
}

TEST_F(ScoreRecoveryTest, DamagedCandidateRecordsNothing) {
  ScoreCandidate candidate;
  // After this the candidate must refuse to count and read as empty: streak 0 and no last frame.
  candidate.poison_for_test();
  EXPECT_EQ(candidate.count({1, 1}, 1), std::nullopt);
  EXPECT_EQ(candidate.streak(), 0u);
  EXPECT_EQ(candidate.last_frame(), kNoRound);
}

TEST_F(ScoreRecoveryTest, CatchUpAdoptsAfterThreeFramesAndSixtySecondsOrSixFrames) {
  struct Case {
    const char* name;
    std::int64_t gap_ms;  // between the reads
    std::uint32_t adopting_frame;
    // Whether the log must give the age as the reason; false when the number of frames alone was
    // enough.
    bool by_age;
  };
  const Case cases[] = {
      {"3 frames over 60 s", 30 * kSecond, 102, true},
      {"6 frames within seconds", kSecond, 105, false},
      {"3 frames over 59 s: the fourth, 88 s in", 29'500, 103, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_case();
    start_at("competitive", {3, 2});
    // 3-2 makes 5 rounds and 5-3 makes 8. These ledger entries have no result yet, so a fill of
    // round 6 would show up below.
    add_unknown_rounds({6, 7, 8});
    std::vector<Offer> offers;
    for (std::uint32_t frame = 100; frame < c.adopting_frame; ++frame) {
      // The first read opens the run and needs no gap. With gaps of 30 s, frames 100, 101 and 102
      // fall at 0, 30 and 60 s, so the third read adopts.
      offers.push_back({frame, frame == 100 ? 0 : c.gap_ms, 5, 3, kScoreRejected, {3, 2}});
    }
    offers.push_back({c.adopting_frame, c.gap_ms, 5, 3, kScoreRecovered, {5, 3}});
    play(offers);
    EXPECT_TRUE(logs_.contains("[SCORE-PROMOTE] ★ 5-3 kabul"));
    EXPECT_EQ(logs_.contains("60sn yas"), c.by_age);
    // Adoption must empty the candidate, or the next read of the same pair would continue a
    // finished run.
    EXPECT_EQ(ScoreRecoveryState::instance().catch_up.streak(), 0u);
    // The catch-up result goes through the round sync: one frame so far.
    EXPECT_EQ(rounds(), 5u);
    EXPECT_TRUE(logs_.contains("forward 5→8 pending stability 1/2"));
    // Without the fill switch the jumped rounds are only logged.
    EXPECT_TRUE(logs_.contains("[SCORE-RETRO] yakalama 3-2 → 5-3 (promote)"));
    EXPECT_EQ(result_of(6), std::nullopt);
  }
}

TEST_F(ScoreRecoveryTest, PromotingFillsTheJumpedRoundsOnlyWithTheFillSwitch) {
  for (const bool fill : {false, true}) {
    SCOPED_TRACE(fill ? "fill on" : "fill off");
    start_case();
    // Clears the switch state before this pass chooses its own value; the variable is removed
    // again at the end of the pass.
    services::reset_switches_for_test();
    if (fill) env_->set("ORVEK_CATCHUP_FILL", "1");
    start_at("competitive", {3, 2});
    // The jump from 3-2 to 6-2 covers rounds 5, 6 and 7, from the old total of 5 up to but not
    // including the new total of 8. Round 4 lies before it and must stay unknown in both passes.
    add_unknown_rounds({4, 5, 6, 7});
    std::vector<Offer> offers;
    for (std::uint32_t frame = 100; frame < 105; ++frame) offers.push_back({frame, kSecond, 6, 2, kScoreRejected, {3, 2}});
    offers.push_back({105, kSecond, 6, 2, kScoreRecovered, {6, 2}});
    play(offers);
    EXPECT_EQ(result_of(4), std::nullopt);
    // The right side stays at 2 while the left gains three, so the three jumped rounds can only be
    // wins.
    for (const std::uint32_t r : {5u, 6u, 7u}) EXPECT_EQ(result_of(r), fill ? std::optional<bool>(true) : std::nullopt);
    EXPECT_EQ(logs_.contains("[(5, true), (6, true), (7, true)] YAZARDI — KAPALI"), !fill);
    EXPECT_EQ(logs_.count("sonucu tek yönlü puan korunumundan → won=true"), fill ? 3u : 0u);
    env_->unset("ORVEK_CATCHUP_FILL");
  }
}

TEST_F(ScoreRecoveryTest, TimeBasedAdoptionOfALargeJump) {
  start_at("competitive", {4, 4});
  std::vector<Offer> offers;
  // The delta is (12 - 4) + (7 - 4) = 11. Six distinct frames one second apart adopt by count,
  // long before the age limit of 75 s.
  for (std::uint32_t frame = 100; frame < 105; ++frame) offers.push_back({frame, kSecond, 12, 7, kScoreRejected, {4, 4}});
  offers.push_back({105, kSecond, 12, 7, kScoreRecovered, {12, 7}});
  play(offers);
  EXPECT_EQ(ScoreRecoveryState::instance().recovery_jump.load(), 11u);
  EXPECT_EQ(rounds(), 19u);  // set at once from the adopted score
  // The age counts from the first read of the run, so the fifth read is at 4 s although a second
  // also passed before the first.
  EXPECT_TRUE(logs_.contains("[SCORE-ADOPT] aday 12-7 streak 5/6 yas=4s (committed 4-4, delta 11)"));
  EXPECT_TRUE(logs_.contains("★★ 12-7 BENİMSENDİ — 6 farklı-kare tutarlı okuma (5sn); committed 4-4 gerçeğin 11"));
}

TEST_F(ScoreRecoveryTest, TimeBasedAdoptionAfterSeventyFiveSeconds) {
  // Four frames are fewer than the six that adopt by count, so the age has to decide: 37,000 +
  // 37,999 + 1 = 75,000 ms.
  start_at("competitive", {4, 4});
  play({
      {100, 0, 12, 7, kScoreRejected, {4, 4}},
      {101, 37'000, 12, 7, kScoreRejected, {4, 4}},
      {102, 37'999, 12, 7, kScoreRejected, {4, 4}},  // 74.999 s: 74 whole seconds
      {103, 1, 12, 7, kScoreRecovered, {12, 7}},     // streak 4 at 75 s
  });
  EXPECT_TRUE(logs_.contains("(75sn) — zaman-tabanlı kabul"));
}

TEST_F(ScoreRecoveryTest, EachRuleTracksOnlyItsWindow) {
  struct Case {
    const char* name;
    ScorePair committed, read;
    // The delta adds the gains of both sides: 3-2 to 6-3 is 3 + 1 = 4, and 3-2 to 12-7 is 9 + 5 =
    // 14.
    std::uint32_t catch_up, by_time;  // streaks after one read
  };
  const Case cases[] = {
      {"delta 4: catch-up", {3, 2}, {6, 3}, 1, 0},
      {"delta 5: time-based only", {3, 2}, {7, 3}, 0, 1},
      {"delta 13: time-based", {0, 0}, {7, 6}, 0, 1},
      {"delta 14: neither", {3, 2}, {12, 7}, 0, 0},
      {"implausible 15-1", {4, 4}, {15, 1}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The streaks live in shared state, so without these resets one case would start with the
    // candidate of the case before it.
    reset_detection_record_for_test();
    reset_score_rules_for_test();
    start_at("competitive", c.committed);
    EXPECT_EQ(apply_score_change(c.read.left, c.read.right, ScoreSource::Ocr), kScoreRejected);
    EXPECT_EQ(ScoreRecoveryState::instance().catch_up.streak(), c.catch_up);
    EXPECT_EQ(ScoreRecoveryState::instance().by_time.streak(), c.by_time);
  }
}

TEST_F(ScoreRecoveryTest, ImplausiblePairDropsTheTimeBasedCandidate) {
  start_at("competitive", {4, 4});
  set_frame(1);
  EXPECT_EQ(apply_score_change(12, 7, ScoreSource::Ocr), kScoreRejected);
  // A single refused read is already visible here, although the committed score is still 4-4.
  EXPECT_EQ(get_last_confirmed_score(), (std::optional<ConfirmedScore>(ConfirmedScore{{12, 7}, 1})));
  set_frame(2);
  EXPECT_EQ(apply_score_change(15, 1, ScoreSource::Ocr), kScoreRejected);
  EXPECT_EQ(get_last_confirmed_score(), std::nullopt);
}

TEST_F(ScoreRecoveryTest, CrossLockNeedsFourFramesAndNinetySeconds) {
  // The pair is read with its sides swapped. Both pairs add up to 9, so the round total cannot
  // reveal the mistake and a separate rule has to.
  start_at("competitive", {6, 3});
  play({
      {100, 0, 3, 6, kScoreRejected, {6, 3}},
      {101, 30 * kSecond, 3, 6, kScoreRejected, {6, 3}},
      {102, 30 * kSecond, 3, 6, kScoreRejected, {6, 3}},
      {102, 30 * kSecond, 3, 6, kScoreRejected, {6, 3}},  // 90 s, but the same frame: streak stays 3
      {103, 0, 3, 6, kScoreRecovered, {3, 6}},
  });
  EXPECT_EQ(ScoreRecoveryState::instance().recovery_jump.load(), 4u);
  EXPECT_EQ(ScoreRecoveryState::instance().cross_lock.streak(), 0u);
  // The total is the same before and after, so the correction must not move the round count.
  EXPECT_EQ(rounds(), 9u);
  EXPECT_TRUE(logs_.contains("[SCORE-WEDGE] aday 3-6 n=3/4 yas=60s (committed 6-3 ile capraz-uyumsuz)"));
  EXPECT_TRUE(logs_.contains("4 farklı-kare, 90sn boyunca"));
}

TEST_F(ScoreRecoveryTest, CrossLockWithFourFramesTooEarlyWaits) {
  // The fourth frame arrives at 30 + 30 + 29 = 89 s, one second short. Adoption waits for the
  // fifth, at 90 s.
  start_at("competitive", {6, 3});
  play({
      {100, 0, 3, 6, kScoreRejected, {6, 3}},
      {101, 30 * kSecond, 3, 6, kScoreRejected, {6, 3}},
      {102, 30 * kSecond, 3, 6, kScoreRejected, {6, 3}},
      {103, 29 * kSecond, 3, 6, kScoreRejected, {6, 3}},  // 89 s
      {104, kSecond, 3, 6, kScoreRecovered, {3, 6}},
  });
}

TEST_F(ScoreRecoveryTest, ASuccessfulOfferClearsTheCrossLockCandidate) {
  start_at("competitive", {6, 3});
  set_frame(1);
  EXPECT_EQ(apply_score_change(3, 6, ScoreSource::Ocr), kScoreRejected);
  EXPECT_EQ(ScoreRecoveryState::instance().cross_lock.streak(), 1u);
  set_frame(2);
  // A read that agrees with the committed score contradicts the swapped pair, so its streak must
  // start again from nothing.
  EXPECT_EQ(apply_score_change(6, 3, ScoreSource::Ocr), kScoreCommitted);  // the committed score read again
  EXPECT_EQ(ScoreRecoveryState::instance().cross_lock.streak(), 0u);
}

}  // namespace
}  // namespace orvek::detection
