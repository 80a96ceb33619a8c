// Round end in the live round: every close cause and backstop with its
// result and close source, the two rollbacks, the signals that must not
// close a round, and the whole tick result of a won, a lost and an
// undecided round.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "detection/round_stages_fixture.h"
#include "detection/round_timer_rules.h"

namespace orvek::detection {
namespace {

// Puts the round stages into a live round, plants one signal such as a banner, a score move, a
// death or a timer, runs ticks and checks the result, the shared statics and the log. The fake
// readers_ supply what is seen on screen, and the fake rules_ supply the verdicts of the rules.
// The order matters: start_case() begins a new table row, live_round() sets up the round, and only
// then may a signal be planted on top. Two tests bypass tick() to call a stage function directly
// with their own setup.
class RoundEndStageTest : public RoundStagesTest {
 protected:
  /// The committed score moved from `previous` to `committed` in this round.
  void scores(ScorePair previous, ScorePair committed) {
    // Our score comes first in each pair. The round end compares the two pairs, so equal pairs
    // mean that nobody scored.
    edit([&](MatchContext& c) {
      c.previous_score = previous;
      c.committed_score = committed;
    });
  }
  void strong_banner(bool won, std::string_view label = "won", bool ambiguous = false) {
    readers_.banner = banner(won, label, ambiguous);
    // The reading alone is not enough of a setup; the strong-hit flag is set along with it. With
    // ambiguous set, the label is a mere modifier such as "clutch", which does not say who won.
    screens::BannerFlags::instance().strong_hit.store(true);
  }
  void died_ago(std::uint32_t ticks, std::uint64_t ms) {
    statics().died_this_round.store(true);
    // Counts back from the current live ticks, so live_round() must come first and ticks must not
    // exceed its count. After live_round(…, 30), died_ago(2, …) gives death tick 28; the tick
    // under test is 31, so the rules see 3 ticks since the death.
    statics().death_tick.store(statics().live_round_ticks.load() - ticks);
    statics().death_time_ms.store(mono_now() - ms);
  }
};

TEST_F(RoundEndStageTest, EveryCauseClosesWithItsSourceAndResult) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    GameState phase;
    // The close source label of the result; "none" is expected where the round goes back to
    // BuyPhase without closing.
    const char* source;
    std::uint8_t won;
    bool died;
    std::uint32_t round;
    const char* line;
  };
  // Every row starts at 3-4 with the round counter at 7, so a close reports round 8 and a rollback
  // stays at 7. Scores planted by a row replace the score pair only, not the counter.
  const Case cases[] = {
      {"banner won, our score moved",
       [this] {
         scores({4, 3}, {5, 3});
         strong_banner(true);
       },
       GameState::PostRound, "won", kRoundWon, false, 8, "LiveRound → PostRound | WON (won) | round=8"},
      {"banner won but only theirs moved: overridden",
       [this] {
         // Only the enemy moved, 3 to 4. The score outweighs the banner, and the round is lost
         // although the banner said won.
         scores({4, 3}, {4, 4});
         strong_banner(true);
       },
       GameState::PostRound, "won", kRoundLost, false, 8, "[BANNER-OVERRIDE] banner=WIN but real score moved LOSS"},
      {"banner won while both scores moved: no override",
       [this] {
         // Both sides moved, so the score does not tell who took this round and the banner stands.
         scores({4, 3}, {5, 4});
         strong_banner(true);
       },
       GameState::PostRound, "won", kRoundWon, false, 8, "| WON (won) | round=8"},
      {"banner with the spectator strip up: the death is confirmed late",
       [this] {
         strong_banner(true);
         // No death was recorded before this tick. The spectator strip seen together with the
         // banner supplies it, hence died is true.
         readers_.strip = "spectating raze";
       },
       GameState::PostRound, "won", kRoundWon, true, 8, "LATE confirmation at banner time"},
      {"lost banner without a death: clutch inferred",
       [this] {
         strong_banner(false, "lost");
         // The lost banner alone does not prove a death; the clutch rule answering yes does.
         rules_.clutch = true;
       },
       GameState::PostRound, "lost", kRoundLost, true, 8, "CLUTCH-INFERRED death from LOST banner"},
      {"modifier-only banner, no score move",
       [this] { strong_banner(true, "clutch", true); },
       GameState::PostRound, "clutch", kRoundUnknown, false, 8, "round UNKNOWN (not assuming WIN)"},
      {"flawless after a confirmed death",
       [this] {
         // The banner reads as won, but a flawless round in which the player died belongs to the
         // enemy, so the result turns to lost.
         died_ago(3, 3000);
         strong_banner(true, "flawless", true);
         rules_.flawless = true;
       },
       GameState::PostRound, "flawless", kRoundLost, true, 8, "| LOST (flawless) | round=8 died=true"},
      {"score backup",
       [this] {
         scores({4, 3}, {4, 4});
         // No banner here: the re-read score closes the round by itself, and the side that moved
         // gives the result.
         rules_.backup_change = true;
       },
       GameState::PostRound, "score_change", kRoundLost, false, 8, "SCORE BACKUP | round=8 died=false won=LOST"},
      {"score backup with both scores moved",
       [this] {
         // Both sides moved, and the backup still reports a win for us, unlike a move on the
         // enemy's side alone.
         scores({4, 3}, {5, 4});
         rules_.backup_change = true;
       },
       GameState::PostRound, "score_change", kRoundWon, false, 8, "SCORE BACKUP | round=8 died=false won=WON"},
      {"buy text late in the round",
       [this] {
         // A minute into the round, buy text means that the next round has begun. The result is
         // then the one adopted late from the score.
         statics().live_round_start_ms.store(mono_now() - 60000);
         readers_.buy_banner = ocr::BuyBannerReading{true, std::nullopt};
         rules_.late_adoption = kRoundWon;
       },
       GameState::PostRound, "buy_phase_ocr", kRoundWon, false, 8, "BUY PHASE OCR | round=8 died=false won=WON"},
      {"buy text early, counter-evidence",
       [this] {
         statics().live_round_start_ms.store(mono_now() - 10000);
         // Ten seconds in, buy text alone would be a phantom. Title 10 against counter 7, with
         // verdict 0, is the counter-evidence that closes the round after all, without a result.
         readers_.buy_banner = ocr::BuyBannerReading{true, 10};
         rules_.buy_verdict = BuyBannerVerdict{0, 10};
       },
       GameState::PostRound, "buy_phase_ocr", kRoundUnknown, false, 8, "bu LiveRound'da 'TUR 10' okundu, sayaç 7"},
      {"round timer",
       [this] {
         died_ago(20, 20000);
         // The timer says that the round is over but not who won, so the result stays unknown.
         rules_.timer_end = true;
       },
       GameState::PostRound, "round_timer", kRoundUnknown, true, 8, "ROUND TIMER | round=8 died=true won=unknown"},
      {"death in the deciding round",
       [this] {
         // The enemy has 12, one short of the 13 that win the match. Dead since tick 18, the
         // player is at 13 ticks on live frame 31, and the round closes early.
         scores({3, 12}, {3, 12});
         died_ago(12, 12000);
       },
       GameState::PostRound, "last_round_death_latch", kRoundUnknown, true, 8,
       "enemy at threshold-1 + died + stuck 13f since death"},
      {"death stuck for 111 s",
       [this] { died_ago(2, 111000); },
       GameState::PostRound, "death_stuck_backstop", kRoundUnknown, true, 8, "DEATH-STUCK BACKSTOP | since_death=3 since_death_ms=111000 (lr=31 death_frame=28)"},
      {"131 s without any signal",
       [this] { statics().live_round_start_ms.store(mono_now() - 131000); },
       GameState::PostRound, "nodeath_stuck_backstop", kRoundUnknown, false, 8,
       "NO-DEATH STUCK BACKSTOP lr=31 live_ms=131000"},
      {"buy text 10 s in: phantom round, back to BuyPhase",
       [this] {
         // The same ten seconds as in the counter-evidence row, but no title was read, so the
         // round is taken back to BuyPhase instead of being closed.
         statics().live_round_start_ms.store(mono_now() - 10000);
         readers_.buy_banner = ocr::BuyBannerReading{true, std::nullopt};
       },
       GameState::BuyPhase, "none", kRoundUnknown, false, 7, "phantom round-end, ayni buy'in devami"},
      {"death carried over: back to BuyPhase",
       [] { statics().carried_death_rollback.store(true); },
       GameState::BuyPhase, "none", kRoundUnknown, false, 7, "taşınan ölüm at LiveRound frame 31"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_case();
    live_round({3, 4}, 30, "competitive");  // this tick is live frame 31
    // Has to follow live_round(), since the arrangements overwrite its values and died_ago()
    // counts from its ticks.
    c.arrange();
    const DetectionTickResult result = tick();
    EXPECT_EQ(result.phase, c.phase);
    EXPECT_EQ(statics().phase(), c.phase);
    EXPECT_EQ(result.round_ended, c.phase == GameState::PostRound);
    EXPECT_EQ(result.labels.close_source, c.source);
    EXPECT_EQ(result.round_won, c.won);
    EXPECT_EQ(result.died, c.died);
    EXPECT_EQ(result.round, c.round);
    EXPECT_EQ(rounds(), c.round);
    // The latch is cleared on both ways out, while the result keeps the death of the closed round.
    EXPECT_FALSE(statics().died_this_round.load());
    EXPECT_TRUE(logs_.contains(c.line)) << c.line;
    // A rollback leaves the live tick count as it was, at 31.
    if (c.phase == GameState::BuyPhase) {
      EXPECT_EQ(statics().live_round_ticks.load(), 31u);
    }
  }
}

TEST_F(RoundEndStageTest, SignalsThatDoNotCloseTheRound) {
  struct Case {
    const char* what;
    std::uint32_t lr;           // live frames before the tick
    std::uint32_t rounds;       // ROUND_COUNT
    std::uint32_t confirmed;    // CONFIRMED_TICKS
    const char* line;
  };
  // The tick under test is one past lr, so 3 gives live frame 4 of the 5 that are guarded. The
  // second row is past that guard with frame 10 and fails on the 10 confirmed ticks out of 15; the
  // 100 in the first row rule that cause out there.
  const Case cases[] = {
      {"a banner on live frame 4", 3, 7, 100, "Banner in early LiveRound (frame 4/5) — IGNORED"},
      {"the first round of a young match", 9, 0, 10, "match too young (10/15 frames)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_case();
    live_round({0, 0}, c.lr);
    // After live_round(), because a 0-0 score would leave the first row without its counter of 7.
    set_rounds(c.rounds);
    statics().confirmed_ticks.store(c.confirmed);
    strong_banner(false, "lost");
    const DetectionTickResult result = tick();
    EXPECT_EQ(result.phase, GameState::LiveRound);
    EXPECT_FALSE(result.round_ended);
    EXPECT_EQ(rounds(), c.rounds);
    EXPECT_TRUE(logs_.contains(c.line)) << c.line;
  }
}

TEST_F(RoundEndStageTest, ScoreBackupRunsEveryTickForTwelveTicksAfterTheDeathThenOnEvenOrThirdFrames) {
  live_round({3, 4}, 6);
  died_ago(1, 1000);
  for (int i = 0; i < 12; ++i) (void)tick();  // live frames 6 to 17
  EXPECT_EQ(rules_.backup_reads, 12u);
  for (int i = 0; i < 7; ++i) (void)tick();  // 18 to 24: 18, 20, 21, 22 and 24
  // 12 + 5 = 17. Frames 19 and 23 are neither even nor divisible by three, so nothing is read
  // there.
  EXPECT_EQ(rules_.backup_reads, 17u);
  // The reads found no change, so they did not close the round.
  EXPECT_EQ(statics().phase(), GameState::LiveRound);

  start_case();
  live_round({3, 4}, 5);
  for (int i = 0; i < 7; ++i) (void)tick();  // alive, frames 5 to 11: 6 and 9
  // While the player is alive only every third frame is read: the even frames 8 and 10 do not
  // count.
  EXPECT_EQ(rules_.backup_reads, 2u);
}

TEST_F(RoundEndStageTest, BannerCountsAndTimerStampFollowTheResult) {
  live_round({3, 4}, 5);
  strong_banner(true, "clutch", true);
  (void)tick();
  // An undecided round goes to neither tally. It is stamped as an unresolved close instead,
  // carrying the advanced counter, 7 + 1 = 8, and the note that the timer did not cause it.
  EXPECT_EQ(statics().banner_wins.load(), 0u);
  EXPECT_EQ(statics().banner_losses.load(), 0u);
  EXPECT_TRUE(logs_.contains("ambiguous round NOT tallied (win 0 loss 0)"));
  const std::optional<UnresolvedClose> stamped = RoundTimerState::instance().unresolved_close.read();
  ASSERT_TRUE(stamped.has_value());
  EXPECT_EQ(stamped->round_counter, 8u);
  EXPECT_FALSE(stamped->by_round_timer);

  start_case();
  live_round({3, 4}, 5);
  strong_banner(false, "lost");
  (void)tick();
  EXPECT_EQ(statics().banner_losses.load(), 1u);
  EXPECT_TRUE(logs_.contains("loss 1 (win 0)"));
}

// The clutch inference hears whether the banner said won once the score
// override and the flawless rule had their say; a modifier-only banner reads
// as won, so it never counts as a lost round's death evidence.
TEST_F(RoundEndStageTest, TheClutchInferenceIsAskedWithTheBannersWon) {
  struct Case {
    const char* what;
    bool won;
    std::string_view label;
    bool ambiguous;
    ScorePair previous;
    ScorePair committed;
    bool flawless;
    // What the clutch rule must be told, which can differ from the banner: the enemy moving from 4
    // to 5 turns a won banner into false, and so does the flawless rule.
    bool asked_won;
  };
  const Case cases[] = {
      {"won banner", true, "won", false, {3, 4}, {3, 4}, false, true},
      {"lost banner", false, "lost", false, {3, 4}, {3, 4}, false, false},
      {"modifier only, no score move", true, "clutch", true, {3, 4}, {3, 4}, false, true},
      {"won banner overridden by the enemy's score", true, "won", false, {3, 4}, {3, 5}, false, false},
      {"flawless decided by an earlier death", true, "flawless", true, {3, 4}, {3, 4}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_case();
    live_round({3, 4}, 30);
    scores(c.previous, c.committed);
    strong_banner(c.won, c.label, c.ambiguous);
    rules_.flawless = c.flawless;
    EXPECT_TRUE(tick().round_ended);
    // Comparing the whole list also proves that the rule is asked exactly once per close.
    EXPECT_EQ(rules_.clutch_asks, std::vector<bool>{c.asked_won});
  }
}

TEST_F(RoundEndStageTest, ACounterAlreadyAdvancedInThisTickIsNotAdvancedAgain) {
  live_round({3, 4}, 6);
  rules_.backup_change = true;
  // The score re-read of this tick adopted 4-4 and moved the counter to 8.
  rules_.reread_commits.reset();
  scores({3, 4}, {4, 4});
  // Built by hand so that it can hold the counter from the start of the tick, 7, while the live
  // counter already stands at 8. That difference shows that this round has been counted; another
  // step would give 9.
  TickContext context;
  context.tick_id = 0;
  context.entry_phase = GameState::LiveRound;
  context.round_count = 7;
  context.match_confirmed = true;
  set_rounds(8);
  const DetectionTickResult result = run_round_stages(frame_, context, readers_, rules_);
  EXPECT_TRUE(result.round_ended);
  EXPECT_EQ(result.round, 8u);
}

TEST_F(RoundEndStageTest, TickResultOfAWonALostAndAnUndecidedRound) {
  struct Case {
    const char* what;
    bool won;
    std::string_view label;
    bool ambiguous;
    bool died;
    DetectionTickResult expected;
  };
  // Fields not named here keep their defaults, so the full comparison below also catches a value
  // that should not have been set.
  auto expected = [](std::string score, std::string source, std::uint8_t won, bool died, std::string timing) {
    DetectionTickResult r;
    r.score_text = std::move(score);
    r.labels.close_source = std::move(source);
    r.labels.death_timing = std::move(timing);
    r.labels.death_timed = died;
    r.labels.hud_seen = true;
    r.round = 12;
    r.in_match = true;
    r.round_ended = true;
    r.died = died;
    r.round_won = won;
    r.phase = GameState::PostRound;
    r.previous_phase = GameState::LiveRound;
    return r;
  };
  // From 6-5 a win makes 7-5 and a loss 6-6, while an undecided round leaves the score alone. The
  // counter goes from 11 to 12 in each case.
  const Case cases[] = {
      {"won, the banner sets the score", true, "won", false, false, expected("7 - 5", "won", kRoundWon, false, "none")},
      {"lost with the death", false, "lost", false, true, expected("6 - 6", "lost", kRoundLost, true, "mid")},
      {"undecided", true, "clutch", true, false, expected("6 - 5", "clutch", kRoundUnknown, false, "none")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_case();
    live_round({6, 5}, 30);
    hud_ = true;
    if (c.died) died_ago(15, 15000);
    strong_banner(c.won, c.label, c.ambiguous);
    const DetectionTickResult result = tick();
    EXPECT_EQ(result, c.expected);
    // The death latch of the live round is gone by now; this one keeps the answer for the round
    // that has ended.
    EXPECT_EQ(stage().died_in_ended_round.load(), c.died);
    hud_ = false;
  }
}

TEST_F(RoundEndStageTest, ADamagedRecordStillClosesTheRoundWithoutResultOrSource) {
  live_round({3, 4}, 30);
  rules_.backup_change = true;
  // Must come after live_round(), which needs an intact record to set up the score.
  poison_record();
  const DetectionTickResult result = tick();
  EXPECT_TRUE(result.round_ended);
  EXPECT_EQ(result.phase, GameState::PostRound);
  // The phase and the counter do not depend on the record, so the round still closes as number 8.
  // Result, source and score do, and fall back to unknown, an empty label and "?-?".
  EXPECT_EQ(result.round_won, kRoundUnknown);
  EXPECT_EQ(result.labels.close_source, "");
  EXPECT_EQ(result.score_text, "?-?");
  EXPECT_EQ(result.round, 8u);
}

TEST_F(RoundEndStageTest, TheWholeStepClosesTheRoundOnAStrongBanner) {
  live_round({6, 5}, 30);
  readers_.hud(true);
  strong_banner(false, "lost");
  statics().tick_count.store(1);  // an odd tick: no score sync
  // Marks the side of the current round as already reconciled, which together with the odd tick
  // leaves the banner as the only thing for this step to act on.
  DetectionStepState::instance().side_reconciled_round.store(rounds());
  // Runs the full detection step rather than the round stages alone, to show that the close passes
  // through it unchanged.
  const DetectionTickResult result = run_detection_tick(frame_, readers_, rules_);
  EXPECT_TRUE(result.round_ended);
  EXPECT_EQ(result.phase, GameState::PostRound);
  EXPECT_EQ(result.previous_phase, GameState::LiveRound);
  EXPECT_EQ(result.round_won, kRoundLost);
  EXPECT_EQ(result.labels.close_source, "lost");
  EXPECT_TRUE(result.labels.hud_seen);
  EXPECT_EQ(result.round, 12u);
  EXPECT_EQ(statics().phase(), GameState::PostRound);
}

}  // namespace
}  // namespace orvek::detection
