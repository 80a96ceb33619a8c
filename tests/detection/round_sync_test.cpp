/*
 * Checks that the round counter follows the evidence offered to it: numbers read from the round
 * banner, totals of the score, and a counter set by hand. Banner numbers go through
 * sync_round_number, which collects votes and either moves the counter or, when the counter
 * already agrees, lets a fresh pixel score replace the committed one. Score totals pull the
 * counter forward through apply_score_change and back through backward_sync_round, each needing a
 * second sighting. The counter, votes and drift marks live in shared state, so every table row
 * resets them first.
 */
#include "detection/round_sync.h"

#include <gtest/gtest.h>

#include "detection/score_fixture.h"
#include "services/switches.h"

namespace orvek::detection {
namespace {

using RoundSyncTest = ScoreRulesTest;

// Banner number N stands for N - 1 finished rounds, so a 7 takes the counter from 5 to 6. One
// round ahead needs a single vote, while going back needs two. In the rival row for counter 5, the
// 6 agrees with the counter but still counts against the 9: two votes to one is not enough, three
// to one moves the counter to 8.
TEST_F(RoundSyncTest, BannerNumberVotes) {
  struct Case {
    const char* name;
    std::uint32_t counter;
    std::vector<std::uint32_t> reads;
    std::vector<std::uint32_t> counter_after;  // after each read
  };
  const Case cases[] = {
      {"one round behind: one vote suffices", 5, {7}, {6}},
      {"far behind with a rival: margin 2", 5, {9, 6, 9, 9}, {5, 5, 5, 8}},
      {"counter ahead: two votes", 8, {7, 7}, {8, 6}},
      {"counter ahead with a rival needs two more than it", 8, {9, 7, 7, 7}, {8, 8, 8, 6}},
      {"in step: nothing to do", 4, {5, 5}, {4, 4}},
      {"outside 1..30 ignored", 4, {0, 31}, {4, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_detection_record_for_test();
    reset_score_rules_for_test();
    set_rounds(c.counter);
    for (std::size_t i = 0; i < c.reads.size(); ++i) {
      SCOPED_TRACE("read " + std::to_string(i));
      sync_round_number(c.reads[i]);
      // One second between reads keeps all votes of a row inside the twenty-second window.
      advance_ms(1000);
      EXPECT_EQ(rounds(), c.counter_after[i]);
    }
  }
}

// The third read leaves 9 with two votes against one for 6, a margin of 1 where 2 is needed, so
// the jump is only logged. The fourth read brings the margin to 2.
TEST_F(RoundSyncTest, DeferredJumpIsLoggedWithTheRival) {
  set_rounds(5);
  sync_round_number(9);
  sync_round_number(6);
  sync_round_number(9);
  EXPECT_TRUE(logs_.contains("jump 5→8 deferred (ocr=9 oy=2, rakip ocr=6 oy=1, gereken fark 2)"));
  sync_round_number(9);
  EXPECT_TRUE(logs_.contains("sync: ocr=9 expected_count=8 current_count=5 → resyncing"));
}

// If the 9 still counted, 7 would need three votes to lead it by two. At 20,001 ms it is just
// outside the window, so two votes suffice.
TEST_F(RoundSyncTest, VotesOlderThanTwentySecondsNoLongerCount) {
  set_rounds(8);
  sync_round_number(9);  // a rival for 7
  advance_ms(20'001);
  sync_round_number(7);
  sync_round_number(7);
  EXPECT_EQ(rounds(), 6u);  // the old 9 was dropped: two votes for 7 are enough
}

// 6 is the only number read twice, so it is the repeated maximum; 9 is higher but was seen once
// and goes to the single maximum.
TEST_F(RoundSyncTest, RepeatStatisticsOfTheBannerNumber) {
  for (const std::uint32_t n : {4u, 6u, 6u, 9u, 5u}) sync_round_number(n);
  EXPECT_EQ(ScoreMarks::instance().round_read_repeated_max.load(), 6u);
  EXPECT_EQ(ScoreMarks::instance().round_read_single_max.load(), 9u);
}

// Drift confirmations gathered against the old counter say nothing about the new one, so the move
// from 5 to 6 must drop them to 0.
TEST_F(RoundSyncTest, AlignmentClearsAStaleDriftConfirmation) {
  set_rounds(5);
  RoundDriftMarks::instance().confirmations.store(2);
  sync_round_number(7);
  EXPECT_EQ(RoundDriftMarks::instance().confirmations.load(), 0u);
  EXPECT_TRUE(logs_.contains("TUR N hizalaması bayat drift onayını SIFIRLADI 2/3 (sayaç 5→6) (DT5)"));
}

// Banner 13 means 12 finished rounds, which matches the counter but not the committed 5-5. A pixel
// score wins only if its total is also 12, neither side falls below the committed one, and it is
// at most 30 s old. 7-6 fails on the total, 4-8 on the left side.
TEST_F(RoundSyncTest, BannerNumberAndAFreshPixelScoreOverruleTheCommittedScore) {
  struct Case {
    const char* name;
    ScorePair pixel;
    std::int64_t pixel_age_ms;
    const char* recovery_switch;
    ScorePair committed_after;
  };
  const Case cases[] = {
      {"fresh pixel 7-5", {7, 5}, 1000, nullptr, {7, 5}},
      {"pixel 30 s old still counts", {7, 5}, 30'000, nullptr, {7, 5}},
      {"pixel older than 30 s", {7, 5}, 30'001, nullptr, {5, 5}},
      {"pixel total is not the counter", {7, 6}, 1000, nullptr, {5, 5}},
      {"pixel behind on a side", {4, 8}, 1000, nullptr, {5, 5}},
      {"recovery switched off", {7, 5}, 1000, "0", {5, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_case(/*reread_switches=*/true);
    if (c.recovery_switch) env_->set("ORVEK_SCORE_RECOVERY_M1", c.recovery_switch);
    start_at("competitive", {5, 5});
    set_rounds(12);
    store_pixel_score(c.pixel.left, c.pixel.right);
    advance_ms(c.pixel_age_ms);
    sync_round_number(13);
    sync_round_number(13);
    EXPECT_EQ(committed(), std::optional<ScorePair>(c.committed_after));
    EXPECT_EQ(rounds(), 12u);
    const bool adopted = c.committed_after == ScorePair{7, 5};
    // The jump is the difference of the totals: 7-5 is 12, 5-5 is 10, so 2 is stored.
    EXPECT_EQ(ScoreRecoveryState::instance().recovery_jump.load(), adopted ? 2u : 0u);
    EXPECT_EQ(logs_.contains("★ 7-5 BENİMSENDİ — 'TUR 13' 2 oy + sayaç 12 ↔ ★ toplamı 12"), adopted);
    if (adopted) {
      EXPECT_EQ(record().previous_score, std::optional<ScorePair>(ScorePair{7, 5}));
    }
    // Rows share the environment, so an override left behind would reach the next row when its
    // switches are read again.
    env_->unset("ORVEK_SCORE_RECOVERY_M1");
  }
}

// The provisional 5-5 was built on 4-5. Once 7-5 is adopted there is nothing left to confirm or
// undo, so the note must go with it.
TEST_F(RoundSyncTest, BannerAdoptionDropsAProvisionalScore) {
  start_at("competitive", {5, 5});
  edit([&](MatchContext& c) { c.provisional_score = ProvisionalScore{5, 5, 4, 5, mono_now()}; });
  set_rounds(12);
  store_pixel_score(7, 5);
  sync_round_number(13);
  sync_round_number(13);
  EXPECT_EQ(record().provisional_score, std::nullopt);
  EXPECT_TRUE(logs_.contains("geçici 5-5 TUR N↔★ mutabakatıyla 7-5 oldu"));
}

// The score commits at once, but the counter waits for the total to show on a second frame. Two
// offers on frame 10 count as one sighting.
TEST_F(RoundSyncTest, ForwardSyncNeedsTwoDistinctFrames) {
  start_at("competitive", {6, 3});
  set_frame(10);
  EXPECT_EQ(apply_score_change(7, 3, ScoreSource::Ocr), kScoreCommitted);
  EXPECT_EQ(apply_score_change(7, 3, ScoreSource::Ocr), kScoreCommitted);  // same frame: still pending
  EXPECT_EQ(rounds(), 9u);
  EXPECT_TRUE(logs_.contains("forward 9→10 pending stability 1/2 (frame 10)"));
  set_frame(11);
  EXPECT_EQ(apply_score_change(7, 3, ScoreSource::Ocr), kScoreCommitted);
  EXPECT_EQ(rounds(), 10u);
  EXPECT_TRUE(logs_.contains("score-derived count 10 > internal 9 (stable 2 frames) → resyncing forward"));
}

// The frame number never changes here, so this count goes by calls, unlike the forward direction.
TEST_F(RoundSyncTest, BackwardSyncPullsTheCounterBackOnTheSecondCall) {
  set_rounds(12);
  backward_sync_round(6, 5);
  EXPECT_EQ(rounds(), 12u);
  backward_sync_round(6, 5);
  EXPECT_EQ(rounds(), 11u);
  EXPECT_TRUE(logs_.contains("backward sync: stable score total 11 for 2 frames < internal 12 → pulling back"));
  backward_sync_round(20, 11);  // above 30: never moves the counter
  backward_sync_round(20, 11);
  EXPECT_EQ(rounds(), 11u);
}

// Totals of 11 and then 10 do not add up to two sightings: the 10 starts its own count and moves
// the counter on its second call.
TEST_F(RoundSyncTest, BackwardCountRestartsOnAnotherTotal) {
  set_rounds(12);
  backward_sync_round(6, 5);
  backward_sync_round(5, 5);
  EXPECT_EQ(rounds(), 12u);
  backward_sync_round(5, 5);
  EXPECT_EQ(rounds(), 10u);
}

// The counter becomes the sum of the two arguments, 4 + 4 = 8. Candidates and streaks measured
// against the old counter go back to their start values, with -1 for the drift side and kNoRound
// for the catch-up frame, so neither can pass for a real reading.
TEST_F(RoundSyncTest, SettingTheCounterRestartsTheScoreEvidence) {
  start_at("competitive", {3, 2});
  set_frame(1);
  (void)apply_score_change(5, 3, ScoreSource::Ocr);  // a catch-up candidate
  auto& drift = RoundDriftMarks::instance();
  drift.confirmations.store(2);
  drift.last_left.store(5);
  drift.first_seen_ms.store(77);
  drift.start_sum.store(8);
  ScoreRecoveryState::instance().correction_streak.store(3);
  set_round_counter(4, 4);
  EXPECT_EQ(rounds(), 8u);
  EXPECT_EQ(record().previous_score, std::optional<ScorePair>(ScorePair{3, 2}));
  EXPECT_EQ(drift.confirmations.load(), 0u);
  EXPECT_EQ(drift.last_left.load(), -1);
  EXPECT_EQ(drift.first_seen_ms.load(), 0u);
  EXPECT_EQ(drift.start_sum.load(), 0u);
  EXPECT_EQ(ScoreRecoveryState::instance().catch_up.streak(), 0u);
  EXPECT_EQ(ScoreRecoveryState::instance().catch_up.last_frame(), kNoRound);
  EXPECT_EQ(ScoreRecoveryState::instance().correction_streak.load(), 0u);
}

// The banner adds one round to the winner's side, the left one when won is true, and a missing
// score counts as 0-0. A provisional result also keeps the pair it was built on, so that it can be
// undone later, and restarts the demote count.
TEST_F(RoundSyncTest, ScoreDerivedFromABanner) {
  struct Case {
    std::optional<ScorePair> committed;
    bool won, provisional;
    ScorePair derived;
  };
  const Case cases[] = {
      {std::nullopt, false, false, {0, 1}},
      {ScorePair{4, 4}, true, true, {5, 4}},
      {ScorePair{4, 4}, false, true, {4, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.derived.left) + "-" + std::to_string(c.derived.right));
    reset_detection_record_for_test();
    reset_score_rules_for_test();
    statics().score_demote_count.store(1);
    edit([&](MatchContext& m) {
      m.committed_score = c.committed;
      derive_score_from_round(m, c.won, c.provisional);
    });
    EXPECT_EQ(committed(), std::optional<ScorePair>(c.derived));
    EXPECT_EQ(ScoreMarks::instance().committed_score_packed.load(), pack_score(c.derived.left, c.derived.right));
    if (c.provisional) {
      const ScorePair prior = c.committed.value_or(ScorePair{});
      EXPECT_EQ(record().provisional_score, (std::optional<ProvisionalScore>(ProvisionalScore{
                                                c.derived.left, c.derived.right, prior.left, prior.right, mono_now()})));
      EXPECT_EQ(statics().score_demote_count.load(), 0u);
    } else {
      EXPECT_EQ(record().provisional_score, std::nullopt);
    }
  }
}

}  // namespace
}  // namespace orvek::detection
