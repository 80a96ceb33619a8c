/*
 * Drives the rules that settle a round's result after the round itself gave none, by adopting a
 * late score, filling unknown rounds after a jump, or raising a suspicion of death at a close. The
 * tests put the match record, the shared atomics and the test clock into a known state, call one
 * rule, then check its verdict, what reached the record and what was logged. That state outlives a
 * single case, so the table loops reset it before they build the next one. The match is started
 * before stamps and record edits are laid over it.
 */
#include "detection/late_results.h"

#include <gtest/gtest.h>

#include "detection/death_signal_state.h"
#include "detection/handover_queues.h"
#include "detection/score_fixture.h"
#include "services/switches.h"

namespace orvek::detection {
namespace {

class LateResultsTest : public ScoreRulesTest {
 protected:
  /// A live round that began now on a 4-4 that has not moved since.
  void live_round_on_four_four() {
    start_at("competitive", {4, 4});
    // Stamped from the test clock, so cues stored after this call belong to the running round.
    statics().live_round_start_ms.store(mono_now());
  }
};

// Neither an unconfirmed banner nor a raw strip score settles the round alone. Together they do
// when they point the same way, lie close enough in time, and the strip does not precede the
// banner by too much.
TEST_F(LateResultsTest, TwoWeakCuesDecideABuyPhaseClose) {
  // The banner is seen 100 s into the round; the strip was read `strip_at` s in.
  struct Case {
    const char* name;
    std::uint8_t banner;
    ScorePair strip;
    std::int64_t strip_at_ms;
    // Null leaves a switch unset, so the rule's default applies.
    const char* order_switch;
    const char* pair_switch;
    std::uint8_t result;
    std::optional<ScorePair> committed_after;
    // Null means that no log text is checked for the case.
    const char* log;
  };
  // From 4-4, a strip of 5-4 agrees with a won banner and 4-5 with a lost one. Read at 96 s the
  // strip leads the 100 s banner by 4 s and passes; at 94 s it leads by 6 s and the order gate
  // refuses it, unless that gate is off. After the banner, 10 s is accepted and 31 s is too far
  // apart.
  const Case cases[] = {
      {"won, strip 4 s before the banner", kRoundWon, {5, 4}, 96'000, nullptr, nullptr, kRoundWon, ScorePair{5, 4},
       "iki zayıf kanıt: onaysız tek-kare banner WON + 4.0 sn arayla"},
      {"won, strip 6 s before the banner", kRoundWon, {5, 4}, 94'000, nullptr, nullptr, kRoundUnknown,
       ScorePair{4, 4}, "sıra kapısı: ham şerit 5-4 onaysız banner adayından 6.0 sn ÖNCE"},
      {"order gate switched off", kRoundWon, {5, 4}, 94'000, "0", nullptr, kRoundWon, ScorePair{5, 4},
       "AYNI yönde ham şerit okuması 5-4"},
      {"lost, strip after the banner", kRoundLost, {4, 5}, 110'000, nullptr, nullptr, kRoundLost, ScorePair{4, 5},
       "banner LOST + 10.0 sn arayla"},
      {"strip the other way", kRoundWon, {4, 5}, 99'000, nullptr, nullptr, kRoundUnknown, ScorePair{4, 4}, nullptr},
      {"more than 30 s apart", kRoundLost, {4, 5}, 131'000, nullptr, nullptr, kRoundUnknown, ScorePair{4, 4},
       nullptr},
      {"weak pair switched off", kRoundWon, {5, 4}, 99'000, nullptr, "0", kRoundUnknown, ScorePair{4, 4},
       "round sonucunu WON YAZARDI — KAPALI (ORVEK_WEAK_PAIR=0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Comes before the switches are set, so this case's values are the ones in force when the rule
    // runs.
    start_case(/*reread_switches=*/true);
    if (c.order_switch) env_->set("ORVEK_WEAK_PAIR_ORDER", c.order_switch);
    if (c.pair_switch) env_->set("ORVEK_WEAK_PAIR", c.pair_switch);
    live_round_on_four_four();
    const std::uint64_t start = mono_now();
    const std::int64_t banner_at = 100'000;
    const auto stamp_banner = [&] {
      statics().banner_candidate.store(c.banner);
      statics().banner_candidate_ms.store(start + banner_at);
    };
    // The strip store takes no time argument, so the clock must already stand at the moment of the
    // reading. Both branches therefore replay the cues in time order: for 96'000, advance 96 s,
    // store the strip, advance 4 s, stamp the banner.
    if (c.strip_at_ms < banner_at) {
      advance_ms(c.strip_at_ms);
      ocr::store_last_strip_score(c.strip.left, c.strip.right);
      advance_ms(banner_at - c.strip_at_ms);
      stamp_banner();
    } else {
      advance_ms(banner_at);
      stamp_banner();
      advance_ms(c.strip_at_ms - banner_at);
      ocr::store_last_strip_score(c.strip.left, c.strip.right);
    }
    EXPECT_EQ(adopt_late_score(), c.result);
    EXPECT_EQ(committed(), c.committed_after);
    // A score adopted from weak cues is also kept as provisional; a refused one leaves 4-4 and no
    // provisional score.
    EXPECT_EQ(record().provisional_score.has_value(), (c.committed_after != ScorePair{4, 4}));
    if (c.log) {
      EXPECT_TRUE(logs_.contains(c.log)) << c.log;
    }
    // Otherwise a "0" set here would still hold in the following cases.
    env_->unset("ORVEK_WEAK_PAIR_ORDER");
    env_->unset("ORVEK_WEAK_PAIR");
  }
}

// Each row spoils one input of a pair that agrees on 5-4 won, and the verdict must fall back to
// unknown.
TEST_F(LateResultsTest, WeakCuesNeedTheirInputs) {
  struct Case {
    const char* name;
    bool banner, strip, previous, committed_moved, before_live_start;
  };
  const Case cases[] = {
      {"no banner", false, true, true, false, false},
      {"no strip", true, false, true, false, false},
      {"no previous score", true, true, false, false, false},
      {"committed moved this round", true, true, true, true, false},
      {"strip from the round before", true, true, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_detection_record_for_test();
    reset_score_rules_for_test();
    start_at("competitive", {4, 4});
    if (c.strip) ocr::store_last_strip_score(5, 4);
    advance_ms(1000);
    // The strip was stored one second ago. A live start of now makes it older than the round; a
    // start one second back coincides with it.
    statics().live_round_start_ms.store(c.before_live_start ? mono_now() : mono_now() - 1000);
    if (c.banner) {
      statics().banner_candidate.store(kRoundWon);
      statics().banner_candidate_ms.store(mono_now());
    }
    edit([&](MatchContext& m) {
      if (!c.previous) m.previous_score.reset();
      if (c.committed_moved) m.committed_score = ScorePair{4, 5};
    });
    EXPECT_EQ(adopt_late_score(), kRoundUnknown);
  }
}

// A score's total names the round it belongs to: 6-5 adds up to 11, so the step from 5-5 is the
// result of round 11. It is late only if round 11 is over and still lacks a result.
TEST_F(LateResultsTest, ScoreChangeOfTheRoundAlreadyClosed) {
  struct Case {
    const char* name;
    std::uint32_t entry_count, closed_round;
    bool sum_known;
    std::uint8_t verdict;
    // Empty while the result is unknown. The last case expects false because the record is marked
    // known with its win flag left at the default.
    std::optional<bool> round11;
  };
  const Case cases[] = {
      {"the round in progress began after round 11 closed", 11, 11, false, kLateResultOfPreviousRound, true},
      {"entry count 10: round 11 is the live one", 10, 11, false, kNotALateResult, std::nullopt},
      {"no entry count: the closed count decides", kNoRound, 11, false, kLateResultOfPreviousRound, true},
      {"round 11 already has its result", 11, 11, true, kNotALateResult, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_case();
    start_at("competitive", {6, 5});
    edit([&](MatchContext& m) {
      m.previous_score = ScorePair{5, 5};
      RoundRecord round11;
      round11.round_index = 11;
      round11.result_known = c.sum_known;
      m.round_ledger.push_back(round11);
    });
    // An entry count of 11 puts round 11 in the past, while 10 means it is still being played.
    // With kNoRound the closed round passed to the call decides instead.
    statics().live_round_entry_count.store(c.entry_count);
    EXPECT_EQ(late_score_result(c.closed_round), c.verdict);
    EXPECT_EQ(result_of(11), c.round11);
    if (c.verdict == kLateResultOfPreviousRound) {
      EXPECT_TRUE(logs_.contains("Some((5, 5)) → 6-5: toplam 11 ≤ kapanmis round (11 / giris"));
      EXPECT_TRUE(logs_.contains("SCORE-RETRO: round 11 won=true"));
      // Once the result is taken, the previous score catches up with the committed 6-5.
      EXPECT_EQ(record().previous_score, std::optional<ScorePair>(ScorePair{6, 5}));
    }
  }
}

TEST_F(LateResultsTest, LateResultTargetsTheLatestUnknownRound) {
  start_at("competitive", {6, 5});
  edit([](MatchContext& m) { m.previous_score = ScorePair{6, 4}; });
  add_unknown_rounds({9, 11});
  // The rounds were added in ascending order, so the last entry is round 11.
  edit([](MatchContext& m) { m.round_ledger.back().result_known = true; });  // round 11 known
  statics().live_round_entry_count.store(11);
  EXPECT_EQ(late_score_result(11), kNotALateResult);  // round 11 itself already has a result

  reset_detection_record_for_test();
  start_at("competitive", {6, 5});
  edit([](MatchContext& m) { m.previous_score = ScorePair{6, 4}; });
  // Round 11 has no entry here, so the result goes to the latest unknown round, 9. The step from
  // 6-4 to 6-5 is on the right, hence a loss.
  add_unknown_rounds({9});
  statics().live_round_entry_count.store(11);
  EXPECT_EQ(late_score_result(11), kLateResultOfPreviousRound);
  EXPECT_EQ(result_of(9), std::optional<bool>(false));
  EXPECT_TRUE(logs_.contains("round 9 won=false (D1-d hedef: bayat defterin en son bilinmeyen round'u; toplam 11)"));
}

TEST_F(LateResultsTest, LateScoreWithoutAOneRoundStepWritesNothing) {
  start_at("competitive", {6, 5});
  // From 4-5 to 6-5 the left side gains two, which cannot be pinned on one round. The score still
  // counts as late, but round 11 stays unknown.
  edit([](MatchContext& m) { m.previous_score = ScorePair{4, 5}; });
  add_unknown_rounds({11});
  statics().live_round_entry_count.store(11);
  EXPECT_EQ(late_score_result(11), kLateResultOfPreviousRound);
  EXPECT_EQ(result_of(11), std::nullopt);
  EXPECT_TRUE(logs_.contains("tek-tarafli +1 degil → sonuc yazilmadi"));
}

TEST_F(LateResultsTest, LateScoreNeedsACommittedScoreAndASoundRecord) {
  // No match has been started yet, so there is no committed score to judge.
  EXPECT_EQ(late_score_result(5), kNotALateResult);
  start_at("competitive", {3, 2});
  poison_record();
  EXPECT_EQ(late_score_result(5), kNotALateResult);
}

// A jump on one side alone gives all the rounds it covers the same result; gains on both sides
// leave open who won which round, so nothing is written.
TEST_F(LateResultsTest, FillingTheRoundsOfAOneSidedJump) {
  struct Case {
    const char* name;
    ScorePair from, to;
    bool fill;
    std::vector<std::uint32_t> written;  // rounds that get the result
    bool won;
    const char* log;
  };
  const Case cases[] = {
      {"won jump, fill on", {3, 2}, {6, 2}, true, {5, 6, 7}, true, "round 5 sonucu tek yönlü puan korunumundan"},
      {"won jump, fill off", {3, 2}, {6, 2}, false, {}, true, "[(5, true), (6, true), (7, true)] YAZARDI"},
      {"lost jump beyond the unknown rounds", {3, 2}, {3, 9}, true, {4, 5, 6, 7}, false, "won=false"},
      {"mixed directions", {3, 2}, {5, 4}, true, {}, true, "karışık yön (+2 sol / +2 sağ)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_detection_record_for_test();
    logs_.clear();
    // From 3-2 to 6-2 is three wins, given to the latest unknown rounds up to the new total of 8:
    // 5, 6 and 7. The repeated 7 counts once, and 20 lies beyond the total. From 3-2 to 3-9 is
    // seven losses, but only four rounds are there to take them.
    add_unknown_rounds({4, 5, 6, 7, 7, 20});
    fill_unknown_rounds(c.from.left, c.from.right, c.to.left, c.to.right, "promote", c.fill);
    for (const std::uint32_t r : {4u, 5u, 6u, 7u, 20u}) {
      const bool expect = std::find(c.written.begin(), c.written.end(), r) != c.written.end();
      EXPECT_EQ(result_of(r), expect ? std::optional<bool>(c.won) : std::nullopt) << "round " << r;
    }
    EXPECT_TRUE(logs_.contains(c.log)) << c.log;
  }
}

// A round closing as lost with no death latched raises the suspect flag if a signature peak was
// recorded in the round. Either switch set to "0" suppresses it.
TEST_F(LateResultsTest, SuspectFlagAtACloseWithoutALatchedDeath) {
  struct Case {
    const char* name;
    bool died;
    const char* peak_switch;
    const char* close_switch;
    bool raised;
  };
  const Case cases[] = {
      {"signature peak this round", false, nullptr, nullptr, true},
      {"death already latched", true, nullptr, nullptr, false},
      {"peak rule off", false, "0", nullptr, false},
      {"suspect close off", false, nullptr, "0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    services::reset_switches_for_test();
    // Clears the flag a previous case may have raised, which would hide a rule that failed to stay
    // silent.
    death_signal_state().reset_for_test();
    logs_.clear();
    if (c.peak_switch) env_->set("ORVEK_SUSPECT_PEAK", c.peak_switch);
    if (c.close_switch) env_->set("ORVEK_SUSPECT_CLOSE", c.close_switch);
    death_signal_state().k06b_latched_ms.store(mono_now());
    death_signal_state().k06b_peak.store(7);
    allow_round_end_by_score(c.died, "SCORE BACKUP", kRoundLost);
    EXPECT_EQ(death_signal_state().suspect_death_flag.load(), c.raised);
    // Checked in both directions: the log lines must be absent whenever the flag is not raised.
    EXPECT_EQ(logs_.contains("[DEATH] SCORE BACKUP kapanışı: ölüm bayrağı yok ama ŞÜPHE bayrağı var"), c.raised);
    EXPECT_EQ(logs_.contains("round-yerel tepe 7"), c.raised);
    env_->unset("ORVEK_SUSPECT_PEAK");
    env_->unset("ORVEK_SUSPECT_CLOSE");
  }
  // The death signal state is shared beyond this test, so the last case's peak must not stay
  // behind.
  death_signal_state().reset_for_test();
}

}  // namespace
}  // namespace orvek::detection
