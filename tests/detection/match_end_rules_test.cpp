// Match end by score, the round announced with MatchEnded, the probe's
// urgency, and the side swaps of the mode.
#include <gtest/gtest.h>

#include <string>

#include "detection/banner_notes.h"
#include "detection/match_end_rules.h"
#include "detection/record_fixture.h"
#include "detection/side_flip.h"
#include "detection/side_rules.h"

namespace orvek::detection {
namespace {

// Clears the three singletons on both sides of a test, because they outlive it: a swap, probe time
// or banner note left behind would change the next test's result.
class MatchEndTest : public RecordTest {
 protected:
  MatchEndTest() { reset(); }
  ~MatchEndTest() override { reset(); }
  // Static and callable mid-test, so a table test can also start each row from unset marks.
  static void reset() {
    MatchEndMarks::instance().reset_for_test();
    SideMarks::instance().reset_for_test();
    BannerNotes::instance().reset_for_test();
  }
  // Passing nullopt leaves the record without a committed score, which the rules treat differently
  // from a score that has not reached the end.
  void set_mode_and_score(std::string mode, std::optional<ScorePair> score) {
    edit([&](MatchContext& c) {
      c.mode = mode;
      c.committed_score = score;
    });
  }
  // The banner tally lives in the detection statics, not in the record, so editing the record
  // leaves it as it was. A test that moves from one source to the other has to set both.
  static void set_tally(std::uint32_t wins, std::uint32_t losses) {
    detection_statics().banner_wins.store(wins);
    detection_statics().banner_losses.store(losses);
  }
  static void set_rounds(std::uint32_t rounds) { detection_statics().round_count.store(rounds); }
};

// In competitive and unrated, 13 wins end the match only with a lead of two: 13-11 ends it, 13-12
// does not, 14-12 does. The label turns to the overtime one when the losing side has 12 or more.
// Swiftplay and spike_rush end on reaching 5 or 4, even with a lead of one, and other modes are
// never ended by score here.
TEST(MatchEndByScore, PerModeRules) {
  struct Case {
    const char* mode;
    std::uint32_t ours, theirs;
    std::uint8_t verdict;
    const char* label;
  };
  const Case cases[] = {
      {"competitive", 13, 11, kMatchWon, "competitive regulation"},
      {"competitive", 11, 13, kMatchLost, "competitive regulation"},
      {"competitive", 13, 12, kMatchNotEnded, ""},
      {"competitive", 14, 12, kMatchWon, "competitive OT 2-pt lead"},
      {"competitive", 13, 15, kMatchLost, "competitive OT 2-pt lead"},
      {"competitive", 12, 12, kMatchNotEnded, ""},
      {"competitive", 13, 13, kMatchNotEnded, ""},
      {"unrated", 13, 11, kMatchWon, "competitive regulation"},
      {"unrated", 13, 12, kMatchNotEnded, ""},
      {"unrated", 14, 12, kMatchWon, "competitive OT 2-pt lead"},
      {"unrated", 12, 12, kMatchNotEnded, ""},
      {"swiftplay", 5, 3, kMatchWon, "swiftplay 5-X reached"},
      {"swiftplay", 4, 5, kMatchLost, "swiftplay 5-X reached"},
      {"swiftplay", 4, 4, kMatchNotEnded, ""},
      {"spike_rush", 4, 0, kMatchWon, "spike_rush 4-X reached"},
      {"spike_rush", 3, 4, kMatchLost, "spike_rush 4-X reached"},
      {"deathmatch", 40, 2, kMatchNotEnded, ""},
      {"", 13, 0, kMatchNotEnded, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.ours) + "-" + std::to_string(c.theirs));
    const ScoreVerdict v = match_end_by_score(c.mode, c.ours, c.theirs);
    EXPECT_EQ(v.verdict, c.verdict);
    EXPECT_EQ(v.label, c.label);
  }
}

// Three sources are asked in turn: the banner tally, the round ledger, then the committed score. A
// source that reaches no verdict passes the question on, and the log prefix shows which one
// decided.
TEST_F(MatchEndTest, TalliesDecideBeforeTheLedgerAndTheLedgerBeforeTheScore) {
  struct Case {
    const char* name;
    const char* mode;
    std::uint32_t wins, losses;
    std::uint32_t ledger_wins, ledger_losses;
    std::optional<ScorePair> score;
    std::uint8_t verdict;
    const char* line;
  };
  // The first three rows share a 13/12 tally, which lacks the two-round lead. With an empty ledger
  // the 14-12 score then decides; with an 11/13 ledger the match is lost although the score says
  // 13-12; with neither it goes on.
  const Case cases[] = {
      {"W13/L12 falls through to the score", "competitive", 13, 12, 0, 0, ScorePair{14, 12}, kMatchWon,
       "[MATCH-END-SCORE] ★ competitive OT 2-pt lead: 14-12 → is_win=true"},
      {"W13/L12 falls through to the ledger", "competitive", 13, 12, 11, 13, ScorePair{13, 12}, kMatchLost,
       "[MATCH-END-HISTORY] ★ mode='competitive' threshold=13 reached via round_history: wins=11 losses=13"},
      {"W13/L12 and nothing else: not ended", "competitive", 13, 12, 0, 0, ScorePair{13, 12}, kMatchNotEnded, ""},
      {"W13/L15 lost", "competitive", 13, 15, 0, 0, std::nullopt, kMatchLost,
       "[MATCH-END-BANNER] ★ mode='competitive' threshold=13 reached via banner count: wins=13 losses=15 → "
       "is_win=false"},
      {"W14/L12 won", "competitive", 14, 12, 0, 0, std::nullopt, kMatchWon, "wins=14 losses=12 → is_win=true"},
      {"W13/L7 won", "unrated", 13, 7, 0, 0, std::nullopt, kMatchWon, "mode='unrated' threshold=13"},
      {"W4/L13 lost", "competitive", 4, 13, 0, 0, std::nullopt, kMatchLost, "wins=4 losses=13 → is_win=false"},
      {"swiftplay tally beats the score", "swiftplay", 5, 2, 0, 0, ScorePair{4, 2}, kMatchWon, "threshold=5"},
      {"deathmatch skips tally and ledger", "deathmatch", 40, 0, 20, 0, ScorePair{40, 0}, kMatchNotEnded, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, a line logged by an earlier row could satisfy a later one.
    logs_.clear();
    set_tally(c.wins, c.losses);
    edit([&](MatchContext& m) {
      m.mode = c.mode;
      m.committed_score = c.score;
      // The record carries over from row to row, so the ledger is emptied before the row's own
      // rounds go in.
      m.round_ledger.clear();
      for (std::uint32_t i = 0; i < c.ledger_wins + c.ledger_losses; ++i) {
        RoundRecord r;
        r.round_index = i + 1;
        r.result_known = true;
        // Wins come first and losses after: for 11 wins and 13 losses, rounds 1 to 11 are won and
        // 12 to 24 lost.
        r.won = i < c.ledger_wins;
        m.round_ledger.push_back(r);
      }
      // A round without a known result never counts.
      RoundRecord open;
      // Marked as won but left without a known result, so a rule that looked at the won flag alone
      // would report 12 wins in the second row instead of the expected 11.
      open.round_index = 99;
      open.won = true;
      m.round_ledger.push_back(open);
    });
    EXPECT_EQ(check_match_end_by_score(), c.verdict);
    // An empty expected line means that the row makes no claim about the log, not that nothing was
    // logged.
    if (*c.line != '\0') {
      EXPECT_TRUE(logs_.contains(c.line)) << testing::PrintToString(logs_.lines());
    }
  }
  poison_record();
  set_tally(13, 0);
  EXPECT_EQ(check_match_end_by_score(), kMatchNotEnded);
  EXPECT_EQ(end_match_if_score_final(), ScoreFinal{});
}

TEST_F(MatchEndTest, ScoreFinalNeedsACommittedScore) {
  set_mode_and_score("competitive", std::nullopt);
  EXPECT_EQ(end_match_if_score_final(), ScoreFinal{});
  set_mode_and_score("competitive", ScorePair{13, 12});
  // The second field is the sum of both scores and is filled in even when the score is not final:
  // 13 + 12 = 25 here, 13 + 7 = 20 below.
  EXPECT_EQ(end_match_if_score_final(), (ScoreFinal{false, 25}));
  set_mode_and_score("competitive", ScorePair{13, 7});
  EXPECT_EQ(end_match_if_score_final(), (ScoreFinal{true, 20}));
}

// The answer is the round number to announce, and the stored counter may differ from it. Of the
// phases tried here, only LiveRound moves the counter, because the match can end before that
// round's own close has counted it. The answer is at least 1, even where the counter stays at 0.
TEST_F(MatchEndTest, FinalRoundCountPerPhase) {
  struct Case {
    const char* name;
    GameState phase;
    bool by_score;
    // The score's round sum, which guards against counting the last round twice. With a total of
    // 20, a counter at 19 rises to 20, while one already at 20 stays and logs the Y15 line. A
    // total of 0 gives no such guard, so the round is counted.
    std::uint32_t total;
    std::uint32_t counter_before;
    std::uint32_t answer;
    std::uint32_t counter_after;
    bool y15_line;
    // The live round's ticks so far and the HUD-less run up to this tick.
    std::uint32_t live_ticks = 40;
    // Compared with live_ticks to tell whether the HUD was ever seen in this live round. A run of
    // 6 within 6 live ticks still counts the round; a run of 7 began before the phase did, so the
    // final screen opened it and nothing is added.
    std::uint32_t hudless = 0;
    // A live round that followed a buy phase without buy text is not counted once rounds exist: 2
    // stays 2. From a counter of 0 the round is still counted, giving 1.
    bool buy_text_seen = true;  // in the buy phase before the live round
  };
  const Case cases[] = {
      {"PostRound at 0 announces 1, counter stays", GameState::PostRound, false, 0, 0, 1, 0, false},
      {"BuyPhase keeps the counter", GameState::BuyPhase, true, 20, 19, 19, 19, false},
      {"LiveRound already counted by the score", GameState::LiveRound, true, 20, 20, 20, 20, true},
      {"LiveRound counts the last round", GameState::LiveRound, true, 20, 19, 20, 20, false},
      {"LiveRound not by score counts it", GameState::LiveRound, false, 0, 20, 21, 21, false},
      {"LiveRound by score with a zero total", GameState::LiveRound, true, 0, 0, 1, 1, false},
      {"LiveRound whose HUD went with the final screen counts it", GameState::LiveRound, false, 0, 2, 3, 3, false, 40,
       12},
      {"LiveRound whose HUD was seen on its last tick counts it", GameState::LiveRound, false, 0, 2, 3, 3, false, 6, 6},
      {"LiveRound opened by the final screen adds nothing", GameState::LiveRound, false, 0, 2, 2, 2, false, 6, 7},
      {"LiveRound opened on the final screen's first tick adds nothing", GameState::LiveRound, false, 0, 2, 2, 2,
       false, 0, 1},
      {"a HUD-less LiveRound before any round announces 1", GameState::LiveRound, false, 0, 0, 1, 0, false, 3, 9},
      {"LiveRound after a buy phase without buy text adds nothing", GameState::LiveRound, false, 0, 2, 2, 2, false, 12,
       0, false},
      {"the first round's LiveRound without buy text still announces 1", GameState::LiveRound, false, 0, 0, 1, 1,
       false, 12, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logs_.clear();
    set_rounds(c.counter_before);
    detection_statics().live_round_ticks.store(c.live_ticks);
    detection_statics().hudless_ticks.store(c.hudless);
    // The answer and the counter are checked separately because they can part: a counter of 0 may
    // be announced as 1 and remain 0.
    EXPECT_EQ(final_round_count(c.phase, c.by_score, c.total, c.buy_text_seen), c.answer);
    EXPECT_EQ(detection_statics().round_count.load(), c.counter_after);
    EXPECT_EQ(logs_.contains("ek +1 YOK (Y15)"), c.y15_line);
  }
}

// The probe is urgent when either the committed score or the banner tally has a side one win from
// the target: 12-5 by score, or a 12/11 tally while the score still reads 11-11. Deathmatch has no
// round target, so 30-30 is not urgent.
TEST_F(MatchEndTest, ProbeUrgencyAndItsCauseLine) {
  set_mode_and_score("competitive", ScorePair{12, 5});
  EXPECT_TRUE(match_end_probe_is_urgent());
  set_mode_and_score("competitive", ScorePair{11, 11});
  set_tally(11, 11);
  EXPECT_FALSE(match_end_probe_is_urgent());
  set_tally(12, 11);
  EXPECT_TRUE(match_end_probe_is_urgent());
  set_tally(0, 0);
  set_mode_and_score("deathmatch", ScorePair{30, 30});
  EXPECT_FALSE(match_end_probe_is_urgent());

  // Not urgent: no line even with the lobby latch, but the probe time moves.
  label_match_end_cause(GameState::LiveRound, false, true, kEndScreenNothing);
  EXPECT_FALSE(logs_.contains("[MATCH-END-KADANS]"));
  // The time is stored even though no line was written, and the next call measures its 1500 ms gap
  // from it.
  const std::uint64_t first = MatchEndMarks::instance().last_match_end_probe_ms.load();
  EXPECT_NE(first, 0u);

  // A fresh mode title makes it urgent, as a drift suspicion.
  advance_ms(1500);
  detection_statics().mode_title_ms.store(mono_now());
  label_match_end_cause(GameState::LiveRound, false, false, kEndScreenVictory);
  EXPECT_TRUE(logs_.contains("[MATCH-END-KADANS] prob koştu — önceki koşudan 1500 ms · kare 0 · durum LiveRound · "
                             "neden drift şüphesi → ZAFER (D4g, yalnız log)"));
  // The clock has not moved since the title was stamped, so its age is exactly 120000 ms here and
  // 120001 ms after the next step.
  advance_ms(120'000);
  EXPECT_TRUE(mode_title_seen_recently()) << "exactly 120 s still counts";
  advance_ms(1);
  EXPECT_FALSE(mode_title_seen_recently());

  // The first probe of a match shows no gap; a forced capture reset always logs.
  MatchEndMarks::instance().clear();
  // The title has expired and the mode is still deathmatch, so urgency cannot cause this line; it
  // comes from the forced-reset argument.
  label_match_end_cause(GameState::PostRound, true, false, kEndScreenNoResult);
  EXPECT_TRUE(logs_.contains("önceki koşudan - · kare 0 · durum PostRound · neden WGC yeniden kurulumu (zorlanmış) "
                             "→ bitiş ekranı (sonuçsuz)"));
}

// Counts the swaps due after a number of completed rounds. Competitive has one at 12, a second at
// 24 and another with each overtime round, so 25 gives 3. Swiftplay swaps once at 4 and spike_rush
// once at 3, with no later swap: swiftplay at 9 still gives 1.
TEST(SideFlip, ExpectedSwapsPerMode) {
  struct Case {
    const char* mode;
    std::uint32_t rounds;
    std::uint32_t swaps;
  };
  const Case cases[] = {
      {"competitive", 11, 0}, {"competitive", 12, 1}, {"competitive", 23, 1}, {"competitive", 24, 2},
      {"competitive", 25, 3}, {"unrated", 12, 1},     {"swiftplay", 3, 0},    {"swiftplay", 4, 1},
      {"swiftplay", 9, 1},    {"spike_rush", 2, 0},   {"spike_rush", 3, 1},   {"deathmatch", 24, 0},
      {"", 12, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.rounds));
    EXPECT_EQ(expected_side_flip(c.mode, c.rounds), c.swaps);
  }
}

// The round counter alone does not flip the side. At counter 12 a 6-6 score also sums to 12 and
// the swap is applied; 5-5 sums to 10, so the side stays and the limited flag is raised.
TEST_F(MatchEndTest, HalfTimeSwapIsHeldBackUntilTheScoreConfirmsIt) {
  struct Case {
    const char* name;
    ScorePair score;
    const char* side_after;
    std::uint32_t applied_after;
    bool limited;
  };
  const Case cases[] = {
      {"6-6 flips", {6, 6}, "defending", 1, false},
      {"5-5 is held back", {5, 5}, "attacking", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first row leaves one applied swap behind, which would spoil the second row's expected 0.
    reset();
    edit([&](MatchContext& m) {
      m.mode = "competitive";
      m.side = "attacking";
      m.committed_score = c.score;
    });
    set_rounds(12);
    reconcile_side_with_ocr(12);
    EXPECT_EQ(get_match_side(), c.side_after);
    EXPECT_EQ(SideMarks::instance().applied_side_swaps.load(), c.applied_after);
    EXPECT_EQ(SideMarks::instance().side_swap_score_limited.load(), c.limited);
  }
  EXPECT_TRUE(logs_.contains("swap SKOR-KORELASYONUNA takildi"));
}

// The side word changes while the counter still reads 10, so the credit books that change as the
// swap of round 12. When the counter gets there, the reconcile only raises the applied count from
// 0 to 1; flipping again would turn the side back to attacking.
TEST_F(MatchEndTest, TheHalfTurnCreditIsNotAppliedTwice) {
  edit([](MatchContext& m) { m.mode = "competitive"; });
  set_rounds(9);
  (void)apply_half_turn_credit("attacking", "frame 1");
  set_rounds(10);
  (void)apply_half_turn_credit("defending", "frame 2");
  EXPECT_EQ(SideMarks::instance().credited_swap_round.load(), 12u);
  EXPECT_TRUE(logs_.contains("yari-donus gecikme kredisi: OCR tarafi R12"));

  set_rounds(12);
  reconcile_side_with_ocr(12);
  EXPECT_EQ(get_match_side(), "defending");
  EXPECT_EQ(SideMarks::instance().applied_side_swaps.load(), 1u);
  EXPECT_TRUE(logs_.contains("defter OCR-topragina esitlendi (applied 0→1, beklenen 1)"));
}

// Without a mode the number of swaps due is unknown, so the side stays as it was and a warning
// names the round. The late reconcile applies nothing either while the mode is still empty.
TEST_F(MatchEndTest, MissingModeOnlyWarnsAndDamagedRecordChangesNothing) {
  edit([](MatchContext& m) { m.side = "attacking"; });
  reconcile_side_with_ocr(12);
  EXPECT_EQ(get_match_side(), "attacking");
  EXPECT_TRUE(logs_.contains("detected_mode EMPTY at R12"));
  reconcile_side_late_mode();
  EXPECT_EQ(SideMarks::instance().applied_side_swaps.load(), 0u);
}

// The mode arrives after half time: 8-6 makes 14 completed rounds, so one swap is due and none is
// applied, and the side flips once.
TEST_F(MatchEndTest, LateModeFlipsTheSideRetroactively) {
  edit([](MatchContext& m) {
    m.side = "attacking";
    m.mode = "competitive";
    m.committed_score = ScorePair{8, 6};
  });
  set_rounds(14);
  reconcile_side_late_mode();
  EXPECT_EQ(get_match_side(), "defending");
  EXPECT_EQ(SideMarks::instance().applied_side_swaps.load(), 1u);
  EXPECT_TRUE(logs_.contains("GEC MOD — retroaktif duzeltme (mode=competitive, completed=14)"));
  // A second call finds the swap applied.
  reconcile_side_late_mode();
  EXPECT_EQ(get_match_side(), "defending");
}

// A side word must be read on two consecutive frames before it sets the match side. Further frames
// of the same run neither change the side nor log again.
TEST_F(MatchEndTest, HudSideWordLocksOncePerRun) {
  const std::optional<std::string_view> attacking = "attacking";
  side_word(attacking, 1);
  EXPECT_EQ(get_match_side(), "");
  side_word(attacking, 2);
  EXPECT_EQ(get_match_side(), "attacking");
  side_word(attacking, 3);
  side_word(attacking, 4);
  EXPECT_EQ(logs_.count("[OCR-SIDE]"), 1u);
  EXPECT_TRUE(logs_.contains("spawn-etiketi (2 ardisik kare) frame 2 round 0: locked 'attacking' (was empty)"));
  // One defending frame breaks the run without locking, and the attacking frame after it starts
  // again from one.
  side_word(std::string_view("defending"), 5);
  side_word(attacking, 6);
  EXPECT_EQ(get_match_side(), "attacking") << "a word in between restarts the run";
  side_word(std::nullopt, 7);
  // Two defending frames in a row replace the side locked earlier, so a lock holds only until
  // another word completes a run.
  side_word(std::string_view("defending"), 8);
  side_word(std::string_view("defending"), 9);
  EXPECT_EQ(get_match_side(), "defending");
}

// With the counter at 11, the banners belong to the round in progress, 12. Only a close of that
// round can claim both titles: a close by buy_phase_ocr gets none and logs it, and round 11 does
// not match.
TEST_F(MatchEndTest, BuyPhaseCloseClaimsNoTitleRound) {
  set_rounds(11);
  note_match_point_banner();
  note_half_time_banner();
  EXPECT_EQ(check_round_end_reason_latch(12, "won"), (RoundEndTitles{true, true}));
  EXPECT_EQ(check_round_end_reason_latch(12, "buy_phase_ocr"), RoundEndTitles{});
  EXPECT_TRUE(logs_.contains("round 12 buy_phase_ocr ile kapandı"));
  EXPECT_EQ(check_round_end_reason_latch(11, "won"), RoundEndTitles{});
  BannerNotes::instance().reset_for_test();
  EXPECT_EQ(check_round_end_reason_latch(0, "won"), RoundEndTitles{}) << "no stamp is not round 0";
}

}  // namespace
}  // namespace orvek::detection
