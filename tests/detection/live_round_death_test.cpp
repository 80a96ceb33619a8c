// Death detection in the live round: the two-of-three death window over
// spectator, health and death-screen signals, the alive sampling around it,
// what the death records, the killer and revive watch after it, and the
// frame-kind code for the watch loop.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "detection/detection_step.h"
#include "detection/round_stages_fixture.h"
#include "detection/round_timer_rules.h"
#include "detection/score_record_link.h"
#include "ocr/score_strip_reader.h"
#include "ocr/scripted_ocr_engine.h"

namespace orvek::detection {
namespace {

class LiveRoundDeathTest : public RoundStagesTest {
 protected:
  /// A death-positive frame (the spectator strip), or a negative one (no
  /// strip text, live health).
  void frame_kind(bool positive) {
    readers_.strip = positive ? std::optional<std::string>("spectating raze") : std::nullopt;
    readers_.hp = positive ? std::nullopt : std::optional<std::uint8_t>(100);
  }
  /// One whole detection step; steps are one second apart.
  DetectionTickResult step() {
    statics().tick_count.store(step_id_++);
    const DetectionTickResult result = run_detection_tick(frame_, readers_, rules_);
    advance_ms(1000);
    return result;
  }

 private:
  std::uint32_t step_id_ = 0;
};

TEST_F(LiveRoundDeathTest, TwoPositivesAmongTheLastThreeTestedFramesConfirm) {
  struct Case {
    const char* what;
    std::string frames;         // P positive, N negative
    int confirmed_on;           // 1-based frame, 0 never
    const char* line;
  };
  const Case cases[] = {
      {"positive, positive", "PP", 2, "confirmed death (2 of last 3 positive, window=011)"},
      {"positive, negative, positive", "PNP", 3, "confirmed death (2 of last 3 positive, window=101)"},
      {"positive, negative, negative, positive", "PNNP", 0, "candidate (window=001, 1/2)"},
      {"one positive then negatives", "PNNN", 0, "candidate (window=001, 1/2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_case();
    live_round({3, 3}, 4);
    int confirmed_on = 0;
    for (std::size_t i = 0; i < c.frames.size(); ++i) {
      frame_kind(c.frames[i] == 'P');
      const DetectionTickResult result = tick();
      if (result.died && confirmed_on == 0) confirmed_on = static_cast<int>(i) + 1;
    }
    EXPECT_EQ(confirmed_on, c.confirmed_on);
    EXPECT_EQ(statics().died_this_round.load(), c.confirmed_on != 0);
    // No alive health is taken while a candidate is pending.
    EXPECT_EQ(statics().alive_hp_sample.load(), -1);
    EXPECT_TRUE(logs_.contains(c.line)) << c.line;
    if (c.confirmed_on != 0) {
      EXPECT_EQ(statics().death_tick.load(), 4u + static_cast<std::uint32_t>(c.confirmed_on) - 1);
      EXPECT_EQ(statics().death_seq.load(), 1u);
      EXPECT_TRUE(logs_.contains("CONFIRMED at LiveRound frame"));
    }
  }
}

TEST_F(LiveRoundDeathTest, NoDeathCheckInTheFirstFourLiveTicks) {
  live_round({0, 0}, 0);
  frame_kind(true);
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(tick().died);
  EXPECT_EQ(statics().death_positive_ring.load(), 0);
  EXPECT_FALSE(logs_.contains("spectator-strip read"));
  EXPECT_TRUE(tick().died == false);  // lr 4: the first positive only
  EXPECT_TRUE(tick().died);
}

TEST_F(LiveRoundDeathTest, HealthZeroIsADeathSignalWithTheDeathMomentCalloutAndNeverAnAliveSample) {
  live_round({2, 2}, 5);
  readers_.hp = 0;
  readers_.callout = "b main";
  (void)tick();  // lr 5: positive
  readers_.callout = "a site";
  const DetectionTickResult second = tick();  // lr 6: positive, confirmed
  EXPECT_TRUE(second.died);
  EXPECT_TRUE(logs_.contains("HP=0 read from HUD — confirming death (clutch path)"));
  EXPECT_EQ(record().death_moment_callout, "b main");
  EXPECT_TRUE(record().death_callout_certain);
  EXPECT_EQ(logs_.count("death-moment callout"), 1u);
  // A reading of 0 never stands for the health before the death.
  EXPECT_EQ(statics().alive_hp_sample.load(), -1);
  EXPECT_FALSE(hp_at_death().has_value());
  EXPECT_TRUE(logs_.contains("HP UNKNOWN — no alive sample this round"));
}

TEST_F(LiveRoundDeathTest, HealthAtDeathIsTheFreshestAliveSample) {
  live_round({2, 2}, 2);
  readers_.hp = 87;
  (void)tick();  // lr 2: sampled
  (void)tick();  // lr 3: sampled
  readers_.hp = 64;
  (void)tick();  // lr 4: death check reads 64, stores it
  frame_kind(true);
  (void)tick();  // lr 5
  EXPECT_TRUE(tick().died);  // lr 6
  ASSERT_TRUE(hp_at_death().has_value());
  EXPECT_EQ(*hp_at_death(), 64);
  EXPECT_EQ(stage().hp_sample_age_at_death.load(), 2u);
  EXPECT_TRUE(logs_.contains("HP (freshest alive sample): 64 (age 2s)"));
}

TEST_F(LiveRoundDeathTest, CalloutBecomesThePlaceOnItsFirstReadOrOnASecondEqualRead) {
  live_round({1, 1}, 2);
  readers_.hp = 100;
  const std::vector<std::string> reads = {"a site", "b main", "b main"};
  for (const std::string& callout : reads) {
    readers_.callout = callout;
    (void)tick();  // lr 2, 3, 4
  }
  const MatchContext context = record();
  EXPECT_EQ(context.alive_location, "b main");
  EXPECT_EQ(context.route, (std::vector<std::string>{"a site", "b main"}));
  ASSERT_EQ(context.alive_samples.size(), 2u);
  EXPECT_EQ(context.alive_samples[0].tag, "alive-promote");
  EXPECT_EQ(context.alive_samples[1].tag, "alive-confirm");
  EXPECT_TRUE(logs_.contains("(confirmed 2x)"));
  EXPECT_EQ(statics().location_read_mask.load(), (1u << 3) | (1u << 4) | (1u << 5));
}

TEST_F(LiveRoundDeathTest, UltimateIsReliableOnTheThirdReadyReadOfAnOldEnoughMatch) {
  struct Case {
    const char* what;
    std::uint32_t confirmed_ticks;
    bool reliable;
  };
  const Case cases[] = {{"confirmed 100 ticks", 100, true}, {"confirmed 80 ticks", 80, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_case();
    live_round({1, 1}, 2);
    statics().confirmed_ticks.store(c.confirmed_ticks);
    readers_.hp = 100;
    readers_.ult_ready = true;
    (void)tick();
    (void)tick();
    EXPECT_FALSE(stage().ult_ready_reliable.load());
    (void)tick();
    EXPECT_EQ(stage().ult_ready_reliable.load(), c.reliable);
  }
}

TEST_F(LiveRoundDeathTest, KillerIsReadAtTheDeathAndOnEvenFramesUntilKnown) {
  live_round({4, 4}, 4);
  edit([](MatchContext& c) {
    RoundRecord round;
    round.round_index = 9;
    round.died = true;
    c.round_ledger.push_back(round);
  });
  frame_kind(true);
  (void)tick();  // lr 4
  EXPECT_TRUE(tick().died);  // lr 5: confirmed, the killer is read once
  EXPECT_EQ(readers_.times("killed_by"), 1u);
  (void)tick();  // lr 6: even, still no killer
  EXPECT_EQ(readers_.times("killed_by"), 2u);
  readers_.killer = "killed by jett";
  (void)tick();  // lr 7: odd
  EXPECT_EQ(readers_.times("killed_by"), 2u);
  (void)tick();  // lr 8: read and written into the round's record
  (void)tick();  // lr 9
  (void)tick();  // lr 10: known now, not read again
  EXPECT_EQ(readers_.times("killed_by"), 3u);
  EXPECT_EQ(record().round_ledger.front().killer, "killed by jett");
}

TEST_F(LiveRoundDeathTest, TheKillerCardsSecondReadRunsOnceADeath) {
  live_round({4, 4}, 4);
  readers_.killer_card_shown = true;  // a first read that finds no killer
  frame_kind(true);
  (void)step();              // lr 4: a candidate
  ASSERT_TRUE(step().died);  // lr 5: confirmed; the card is read, then once more
  EXPECT_EQ(readers_.times("killer_card_retry"), 1u);
  for (int i = 0; i < 6; ++i) (void)step();  // lr 6 to 11: read on even frames, once each
  EXPECT_EQ(readers_.times("killed_by"), 4u);
  EXPECT_EQ(readers_.times("killer_card_retry"), 1u);

  // Back alive, and a second death in the round: its card gets its own second read.
  readers_.strip = "ammo 25 30";
  readers_.hp = 90;
  bool revived = false;
  for (int i = 0; i < 80 && !revived; ++i) revived = !step().died;
  ASSERT_TRUE(revived);
  frame_kind(true);
  bool died = false;
  for (int i = 0; i < 4 && !died; ++i) died = step().died;
  ASSERT_TRUE(died);
  EXPECT_EQ(readers_.times("killer_card_retry"), 2u);
}

struct CombatPanelCase {
  const char* what;
  CombatPanelScore panel;
  std::uint32_t reads;  // over the twelve ticks after the confirmed death (one in two free of other reads)
};

class CombatReportAfterDeathTest : public LiveRoundDeathTest,
                                   public ::testing::WithParamInterface<CombatPanelCase> {};

TEST_P(CombatReportAfterDeathTest, IsReadOnlyWhileItsPanelShows) {
  const CombatPanelCase& c = GetParam();
  SCOPED_TRACE(c.what);
  live_round({4, 4}, 4);
  frame_kind(true);
  (void)step();              // lr 4: a candidate
  ASSERT_TRUE(step().died);  // lr 5: confirmed
  readers_.asked.clear();
  readers_.combat = c.panel;
  for (int i = 0; i < 12; ++i) (void)step();  // lr 6 to 17
  EXPECT_EQ(readers_.times("combat_report"), c.reads);
  EXPECT_EQ(readers_.times("gate:combat-team"), c.reads) << "no panel leaves the probe's interval unspent";
}

INSTANTIATE_TEST_SUITE_P(
    Panels, CombatReportAfterDeathTest,
    ::testing::Values(CombatPanelCase{"no dark panel on the right", {0, 0.1, 0.0}, 0},
                      CombatPanelCase{"a dark panel without red", {8, 0.32, 0.0}, 6},
                      CombatPanelCase{"the red-on-dark report", {25, 0.5, 0.02}, 6}));

// The report's slots cost as much as the killer and spectated-player reads
// together, so after a death no tick makes the report with either: it takes
// a tick that makes neither (the odd one after them). Per tick from lr 6: K
// killer, S spectated player, C combat report, - nothing.
TEST_F(LiveRoundDeathTest, TheCombatReportTakesATickWithoutTheOtherReadsAfterADeath) {
  struct Case {
    const char* what;
    std::optional<std::string> killer;
    std::optional<std::string> spectated;
    CombatPanelScore panel;
    std::vector<std::string> ticks;
  };
  const Case cases[] = {
      {"killer and spectated player never read",
       std::nullopt,
       std::nullopt,
       {25, 0.5, 0.02},
       {"KS", "C", "KS", "C", "KS", "C"}},
      {"killer read at the death", "killed by jett", std::nullopt, {25, 0.5, 0.02}, {"S", "C", "S", "C", "S", "C"}},
      {"both known after the first even tick", "killed by jett", "omen", {25, 0.5, 0.02},
       {"S", "C", "C", "C", "C", "C"}},
      {"no panel", std::nullopt, std::nullopt, {0, 0.1, 0.0}, {"KS", "-", "KS", "-", "KS", "-"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_case();
    live_round({4, 4}, 4);
    frame_kind(true);
    readers_.killer = c.killer;
    readers_.spectated = c.spectated;
    readers_.combat = c.panel;
    (void)step();              // lr 4: a candidate
    ASSERT_TRUE(step().died);  // lr 5: confirmed
    std::vector<std::string> ticks;
    for (std::size_t i = 0; i < c.ticks.size(); ++i) {
      readers_.asked.clear();
      (void)step();
      std::string made;
      if (readers_.times("killed_by") != 0) made += 'K';
      if (readers_.times("spectating") != 0) made += 'S';
      if (readers_.times("combat_report") != 0) made += 'C';
      ticks.push_back(made.empty() ? "-" : made);
    }
    EXPECT_EQ(ticks, c.ticks);
  }
}

TEST_F(LiveRoundDeathTest, ReviveClearsTheDeathOnceTheSpectatorViewIsGoneAndHealthIsBack) {
  live_round({4, 4}, 4);
  frame_kind(true);
  (void)tick();
  ASSERT_TRUE(tick().died);
  readers_.strip = "ammo 25 30";  // the player's own HUD, no spectator sign
  readers_.hp = 90;
  bool revived = false;
  for (int i = 0; i < 80 && !revived; ++i) revived = !tick().died;
  EXPECT_TRUE(revived);
  EXPECT_FALSE(statics().died_this_round.load());
  EXPECT_EQ(statics().death_time_ms.load(), 0u);
  EXPECT_TRUE(logs_.contains("[REVIVE]"));
}

TEST_F(LiveRoundDeathTest, StrongCombatReportWithTheDeathTitleStampsBothTimes) {
  live_round({4, 4}, 1);
  readers_.combat = CombatPanelScore{25, 0.5, 0.02};
  screens::MatchEndMarks::instance().death_text_seen.store(true);
  const DetectionTickResult result = tick();
  EXPECT_NE(statics().combat_report_25_ms.load(), 0u);
  EXPECT_NE(statics().death_title_ms.load(), 0u);
  EXPECT_FALSE(screens::MatchEndMarks::instance().death_text_seen.load());
  EXPECT_TRUE(result.labels.combat_report_seen);
  EXPECT_TRUE(logs_.contains("ölüm-ekranı başlığı + COMBAT-RPT 25 aynı tikte"));
  EXPECT_TRUE(logs_.contains("dark=50.0% red=2.0% → score=25"));
}

// The timer at a death never runs longer than the mode's clock: a round
// lasts 1:40, so a strip read "7 2:32 4" (152 s) in a competitive match is a
// misread, as in a match whose mode is not known; only the modes without
// rounds count a longer match clock down.
TEST_F(LiveRoundDeathTest, TimerAtDeathComesFromTheStripTheRegionOrNowhere) {
  struct Case {
    const char* what;
    const char* mode;
    bool spike;
    bool estimate;
    std::uint32_t estimate_s;
    bool region;
    std::uint32_t region_s;
    std::uint32_t seconds;
    std::uint32_t region_reads;
    const char* line;
  };
  const Case cases[] = {
      {"strip estimate", "competitive", false, true, 41, false, 33, 41, 0,
       "Timer at death: 41s remaining (source=strip-cache)"},
      {"timer region", "competitive", false, false, 41, true, 33, 33, 1,
       "Timer at death: 33s remaining (source=timer-region)"},
      {"spike planted: not counting", "competitive", true, false, 41, true, 33, 0, 0,
       "okunamadi (sayac-canli-degil; spike=true"},
      {"the last second a round shows", "unrated", false, true, 105, false, 0, 105, 0,
       "Timer at death: 105s remaining (source=strip-cache)"},
      {"longer than a round, then the region", "competitive", false, true, 152, true, 47, 47, 1,
       "Timer at death: 47s remaining (source=timer-region)"},
      {"longer than a round in both", "competitive", false, true, 152, true, 152, 0, 1,
       "okunamadi (timer-region; spike=false"},
      {"no mode known yet", "", false, true, 106, true, 106, 0, 1, "okunamadi (timer-region; spike=false"},
      {"a deathmatch clock", "deathmatch", false, true, 523, false, 0, 523, 0,
       "Timer at death: 523s remaining (source=strip-cache)"},
      {"a team deathmatch clock from the region", "team_deathmatch", false, false, 0, true, 599, 599, 1,
       "Timer at death: 599s remaining (source=timer-region)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_case();
    live_round({4, 4}, 4);
    ASSERT_TRUE(write_match_context([&](MatchContext& context) { context.mode = c.mode; }));
    BannerNotes::instance().spike_planted.store(c.spike);
    readers_.timer_estimate.running = c.estimate;
    readers_.timer_estimate.seconds = c.estimate_s;
    readers_.timer_region.found = c.region;
    readers_.timer_region.seconds = c.region_s;
    frame_kind(true);
    (void)tick();
    ASSERT_TRUE(tick().died);
    EXPECT_EQ(stage().timer_at_death.load(), c.seconds);
    EXPECT_EQ(readers_.times("timer_region"), c.region_reads);
    EXPECT_TRUE(logs_.contains(c.line)) << c.line;
  }
}

// While no mode is known, the screen decides how long the clock may run: a
// round mode prints both team scores right beside the clock, so the strip's
// lone match clock ("8:47" from every crop, as on the deathmatch frames)
// gives the timer at a death, while the same clock with figures beside it
// (the glued "7 2:32 4") gives none, and a known round mode never takes it.
// Crops of one strip that read two clocks give none either, and neither
// does the timer's own region then; a clock no round shows beside the
// scores is a misread minute and disputes nothing. The real strip reader and timer
// estimate over a scripted engine.
TEST_F(LiveRoundDeathTest, AClockLongerThanARoundCountsOnlyWhereTheStripShowsItAlone) {
  struct Case {
    const char* what;
    const char* mode;
    std::vector<const char*> strip;  // the crops' texts, in turn
    std::optional<std::uint32_t> region;  // what the timer's region reads
    std::uint32_t seconds;
  };
  const Case cases[] = {
      {"no mode known, the clock alone", "", {"8:47"}, std::nullopt, 527},
      {"no mode known, a letter speck beside the clock", "", {"5:12 wa"}, std::nullopt, 312},
      {"no mode known, scores beside the clock", "", {"7 2:32 4"}, std::nullopt, 0},
      {"a known round mode", "competitive", {"8:47"}, std::nullopt, 0},
      {"a mode without rounds", "deathmatch", {"8:47"}, std::nullopt, 527},
      {"a round's clock alone", "", {"1:32"}, std::nullopt, 92},
      {"crops that read two clocks", "competitive", {"1:05", "1:06", "a"}, 63, 0},
      {"crops that read one clock, the region another", "competitive", {"1:05", "1:05"}, 63, 65},
      {"no clock on the strip, the region's", "competitive", {"a 4"}, 63, 63},
      {"a crop misreading the round clock's minute", "competitive", {"5 7:15 10", "5 1:15 10"}, 63, 75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_case();
    ocr::ScoreStripState::instance().reset_for_test();
    live_round({4, 4}, 4, c.mode);
    frame_ = ocr::test::uniform_frame(1920, 1080);
    readers_.real_timer_estimate = true;
    readers_.timer_region.found = c.region.has_value();
    readers_.timer_region.seconds = c.region.value_or(0);
    frame_kind(true);
    (void)tick();
    {
      ocr::test::ScriptedOcrSession ocr;
      for (std::size_t i = 0; i < 6; ++i) ocr.engine().then_text(c.strip[i % c.strip.size()]);
      (void)ocr::read_score_strip(frame_, score_record_link());
    }
    ASSERT_TRUE(tick().died);
    EXPECT_EQ(stage().timer_at_death.load(), c.seconds);
  }
}

// A health of 0 starts a death only as the health figure itself: the real
// health reader over a scripted engine, through the live round's death
// check. A 0 between a quarter and a third of the bitmap high (the armour's
// where the health figures were lost) is no reading, on every tick.
TEST_F(LiveRoundDeathTest, OnlyAZeroOfTheHealthFiguresSizeStartsADeath) {
  struct Case {
    const char* what;
    std::int32_t zero_height;  // of the 258-pixel bitmap of a 1080-line frame
    bool died;
  };
  const Case cases[] = {
      {"a 0 short of the health figures' size", 80, false},
      {"a 0 of the health figures' size", 110, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_case();
    live_round({4, 4}, 4);
    frame_ = ocr::test::uniform_frame(1920, 1080);
    readers_.real_hp = true;
    ocr::test::ScriptedOcrSession ocr;
    for (int i = 0; i < 12; ++i) ocr.engine().then(ocr::test::words_result({{"0", 10, c.zero_height}}));
    bool died = false;
    for (int i = 0; i < 4 && !died; ++i) died = tick().died;
    EXPECT_EQ(died, c.died);
    EXPECT_EQ(statics().died_this_round.load(), c.died);
  }
}

TEST_F(LiveRoundDeathTest, FrameKindCodeTellsSpectatorDeathScreenPlainAndUnread) {
  struct Case {
    const char* what;
    GameState phase;
    std::optional<std::string> strip;
    std::optional<std::uint8_t> hp;
    double combat;
    std::uint8_t code;
    bool strip_clear;
  };
  const Case cases[] = {
      {"spectator strip", GameState::LiveRound, "spectating raze", std::nullopt, 0, 3, false},
      {"health 0", GameState::LiveRound, std::nullopt, 0, 0, 2, true},
      {"strong combat report", GameState::LiveRound, std::nullopt, 100, 25, 2, true},
      {"strip read, nothing on it", GameState::LiveRound, std::nullopt, 100, 0, 1, true},
      {"strip with plain text", GameState::LiveRound, "raze", 100, 0, 1, true},
      {"nothing read outside the live round", GameState::PostRound, std::nullopt, std::nullopt, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_case();
    if (c.phase == GameState::LiveRound) {
      live_round({1, 1}, 6);
    } else {
      match_at(c.phase, {1, 1});
    }
    readers_.strip = c.strip;
    readers_.hp = c.hp;
    readers_.combat.score = c.combat;
    (void)tick();
    EXPECT_EQ(statics().hud_spectator_code.load(), c.code);
    EXPECT_EQ(statics().strip_clear.load(), c.strip_clear);
  }
}

}  // namespace
}  // namespace orvek::detection
