// The round-banner window and the round cycle outside the live round:
// BuyPhase to LiveRound with the ranked floor, the PostRound hold and the
// automatic reset after a match end.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "detection/detection_step.h"
#include "detection/round_stages_fixture.h"

namespace orvek::detection {
namespace {

using RoundCycleTest = RoundStagesTest;

// ---- the banner window ----

TEST_F(RoundCycleTest, BannerWindowConfirmsOnTwoHitsOneStrongHitOrMatchPoint) {
  // One banner sighting; several in a case share the same window.
  struct Hit {
    std::int64_t after_ms;  // since the previous hit
    bool strong;
  };
  struct Case {
    const char* what;
    std::string mode;
    std::uint32_t wins;
    std::vector<Hit> hits;
    bool ambiguous;
    std::uint32_t confirmations;
    std::uint32_t candidates;
    bool single_hit;
    const char* line;
  };
  // The window is 8 s long. At 7.9 s the first hit still counts, so the second confirms: one
  // candidate, one confirmation. At 8.2 s the first has expired and the second starts over as a
  // candidate: two candidates, no confirmation. A strong hit alone confirms without a candidate,
  // but beside an earlier hit it is booked as a two-hit confirmation and leaves single_hit unset.
  const Case cases[] = {
      {"two hits 7.9 s apart confirm on the second", "unrated", 0, {{0, false}, {7900, false}}, false, 1, 1, false,
       "CONFIRMED (2 hit / 8s zaman-penceresi"},
      {"two hits 8.2 s apart: the first was dropped", "unrated", 0, {{0, false}, {8200, false}}, false, 0, 2, false,
       "Candidate 1 hit / 8s pencere"},
      {"a strong single hit confirms alone", "unrated", 0, {{0, true}}, false, 1, 0, true,
       "CONFIRMED (strong single-hit"},
      {"a strong hit beside another is a two-hit confirmation", "unrated", 0, {{0, false}, {3000, true}}, false, 1, 1,
       false, "CONFIRMED (2 hit"},
      {"swiftplay at 4 wins: one clean hit is enough", "swiftplay", 4, {{0, false}}, false, 1, 0, true,
       "match-point single-hit fast-confirm (mode=swiftplay)"},
      {"swiftplay at 4 wins: an ambiguous flawless is not", "swiftplay", 4, {{0, false}}, true, 0, 1, false,
       "Candidate 1 hit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_case();
    match_at(GameState::PostRound, {1, 1}, c.mode);
    // The fast path for a single hit looks at this win count together with the mode. Four wins in
    // swiftplay are one short of the match, and even there an ambiguous word needs a second hit.
    statics().banner_wins.store(c.wins);
    bool first = true;
    for (const Hit& hit : c.hits) {
      // Each tick already moves the clock on by one second.
      advance_ms(first ? hit.after_ms : hit.after_ms - 1000);
      first = false;
      readers_.banner = banner(true, c.ambiguous ? "flawless" : "won", c.ambiguous);
      // The strong mark travels in a process-wide flag beside the banner reading, so it is written
      // for each hit, false as well as true.
      screens::BannerFlags::instance().strong_hit.store(hit.strong);
      (void)tick();
    }
    EXPECT_EQ(stage().banner_confirmations.load(), c.confirmations);
    EXPECT_EQ(stage().banner_candidates.load(), c.candidates);
    EXPECT_EQ(stage().single_hit_confirm.load(), c.single_hit);
    EXPECT_TRUE(logs_.contains(c.line)) << c.line;
  }
}

// 215 is the brightest area that is still read, so 216 is the first value refused. The banner and
// strong flag are set up so that a read would confirm at once; no confirmation therefore shows
// that the area was skipped.
TEST_F(RoundCycleTest, FlashingBannerAreaIsNotReadAndLogsOnEvenTicks) {
  match_at(GameState::PostRound, {1, 1});
  readers_.banner_luma = 216;
  readers_.banner = banner(true, "won");
  screens::BannerFlags::instance().strong_hit.store(true);
  (void)tick();  // tick 0
  (void)tick();  // tick 1
  EXPECT_EQ(readers_.times("banner"), 0u);
  EXPECT_EQ(stage().banner_confirmations.load(), 0u);
  // Two ticks were skipped but one line is logged, by tick 0; the odd tick stays quiet.
  EXPECT_EQ(logs_.count("banner region brightness 216 > 215"), 1u);
}

// With the record unreadable even a strong hit is dropped: it neither confirms, nor counts as a
// candidate, nor leaves an instant in the window that a later hit could pair with.
TEST_F(RoundCycleTest, DamagedRecordMakesTheTickBannerLess) {
  match_at(GameState::PostRound, {1, 1});
  readers_.banner = banner(true, "won");
  screens::BannerFlags::instance().strong_hit.store(true);
  poison_record();
  (void)tick();
  EXPECT_EQ(stage().banner_confirmations.load(), 0u);
  EXPECT_EQ(stage().banner_candidates.load(), 0u);
  EXPECT_TRUE(statics().banner_window_instants.read().empty());
}

// In swiftplay the sides swap after four rounds, so a side already known is out of date there and
// is read again. The swap case keeps the gate closed and expects no question to it, which shows
// that the read goes around the gate and is not let through by it.
TEST_F(RoundCycleTest, SideIsReadOnASwapRoundEvenWhenKnownAndOtherwiseBehindTheGate) {
  struct Case {
    const char* what;
    std::uint32_t rounds;
    std::string side;
    bool granted;
    std::uint32_t gate_asks;
    std::uint32_t reads;
  };
  const Case cases[] = {
      {"swap round, side known: read without the gate", 4, "attacking", false, 0, 1},
      {"side known, no swap: no probe", 5, "attacking", true, 0, 0},
      {"side unknown: behind the gate", 5, "", false, 1, 0},
      {"side unknown, gate open", 5, "", true, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_case();
    // Splits the round total into a score: 4 rounds become 2-2, 5 become 3-2.
    match_at(GameState::BuyPhase, {c.rounds - 2, 2}, "swiftplay");
    edit([&](MatchContext& m) { m.side = c.side; });
    readers_.probes_granted = c.granted;
    readers_.spawn_side = "defending";
    (void)tick();
    EXPECT_EQ(readers_.times("gate:side"), c.gate_asks);
    EXPECT_EQ(readers_.times("spawn_side"), c.reads);
  }
}

TEST_F(RoundCycleTest, TheLiveRoundSideSeedWaitsWhileTheSpawnLineNamesAPlace) {
  // Whole detection steps, numbered from 0.
  const auto step = [this](std::uint32_t tick_id) {
    // The tick number is set by hand because sampling and seeding depend on it and on the
    // live-round count.
    statics().tick_count.store(tick_id);
    (void)run_detection_tick(frame_, readers_, rules_);
    // Whole steps are run directly, without tick(), so the clock has to be moved here.
    advance_ms(1000);
  };
  struct Case {
    const char* what;
    std::optional<std::string> callout;
    std::uint32_t reads;
  };
  // A place name shows that the player has left the spawn, so the side is not seeded from there. A
  // spawn label read as a callout is no such place and does not block the seed.
  const Case cases[] = {
      {"a place on the line under the minimap", "a site", 0},
      {"nothing read there", std::nullopt, 1},
      {"the spawn label read as a callout", "attacker side spawn", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_case();
    // Starts at live tick 20, an even one, so that the callout is sampled in the very first step.
    live_round({0, 0}, 20);
    readers_.callout = c.callout;
    step(0);  // samples the HUD at lr 20, then seeds
    EXPECT_EQ(readers_.times("callout"), 1u);
    EXPECT_EQ(readers_.times("spawn_side"), c.reads);
  }

  // The samples come every other live tick, out of step with the seed: a
  // place read on the tick before still counts, one read two ticks before
  // no longer does.
  start_case();
  live_round({0, 0}, 19);
  readers_.callout = "a site";
  step(0);  // lr 19: no sample, the sweep runs
  step(1);  // lr 20: the place is read; a quiet tick seeds nothing
  step(2);  // lr 21: no sample, the place of the tick before holds
  // The count runs over all steps so far: the one read is from lr 19, before a place was known,
  // and lr 21 added none.
  EXPECT_EQ(readers_.times("spawn_side"), 1u);
  readers_.callout = std::nullopt;
  step(3);  // lr 22: nothing read
  step(4);  // lr 23: the last place is two ticks old
  // The second read comes from lr 23, where the place from lr 20 is no longer recent enough to
  // hold it back.
  EXPECT_EQ(readers_.times("spawn_side"), 2u);
}

// The hit is a strong one, the kind that confirms alone, so the phase is what keeps it from ending
// the round. The round total must stay at 3 + 2 = 5.
TEST_F(RoundCycleTest, BannerOutsideTheLiveRoundNeverEndsARound) {
  for (const GameState phase : {GameState::BuyPhase, GameState::PostRound}) {
    SCOPED_TRACE(std::string(game_state_name(phase)));
    start_case();
    match_at(phase, {3, 2});
    readers_.banner = banner(false, "lost");
    screens::BannerFlags::instance().strong_hit.store(true);
    const DetectionTickResult result = tick();
    EXPECT_FALSE(result.round_ended);
    EXPECT_EQ(rounds(), 5u);
    EXPECT_TRUE(logs_.contains("— IGNORED"));
  }
}

// ---- BuyPhase to LiveRound ----

TEST_F(RoundCycleTest, BuyPhaseAdvancesByFramesGoneStreakAndTheRankedFloor) {
  // Frames are counted from the first tick after the one that enters BuyPhase, at one second each.
  struct Case {
    const char* what;
    std::string mode;
    ScorePair score;
    bool buy_hud;          // the buy HUD on every frame from frame 3
    std::uint32_t hud_until;  // ... up to this frame (0: always)
    std::uint32_t live_on;  // the frame that advances
    const char* line;
    bool ocr_ready = true;
  };
  // The buy HUD is first read on frame 3. In a later round the missing text counts from there:
  // frames 3, 4 and 5 make the streak of three. In the first round it counts only once the text
  // has been seen: seen up to frame 4, gone on 5, 6 and 7. Without such a streak frame 7 advances,
  // except in competitive, where the phase is held until 25 s have passed. A buy text that never
  // goes away is overruled at frame 75.
  const Case cases[] = {
      {"unranked, no buy text: frame 7", "swiftplay", {0, 0}, false, 0, 7, "ardisik kare, frame 7"},
      {"competitive, no buy text: 25 s after the buy start", "competitive", {0, 0}, false, 0, 25,
       "LiveRound ERTELENDİ (K05 duvar-saati tabanı)"},
      {"buy HUD on every frame: the ceiling at 75", "swiftplay", {0, 0}, true, 0, 75,
       "emniyet tavani ile zorla LiveRound"},
      {"later round: gone streak of 3 from frame 3", "swiftplay", {2, 1}, false, 0, 5,
       "buy text gone 3 ardisik kare, frame 5"},
      {"first round, buy seen then gone: streak of 3", "swiftplay", {0, 0}, true, 4, 7, "buy text gone 3 ardisik"},
      {"engine not ready: the streak is frozen, frame 7", "swiftplay", {2, 1}, false, 0, 7,
       "BuyPhase → LiveRound (after 7 frames = ~7s)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_case();
    match_at(GameState::AgentSelect, c.score, c.mode);
    // An engine that is not ready reads no text, and that must not pass for text that has gone:
    // the 2-1 round that would advance at frame 5 waits for frame 7.
    readers_.ready = c.ocr_ready;
    // This tick enters BuyPhase from AgentSelect and is not counted as a frame.
    ASSERT_EQ(tick().phase, GameState::BuyPhase);
    std::uint32_t frame = 0;
    DetectionTickResult result;
    // The limit lies above the ceiling of 75, so a phase that never advances ends the loop and
    // fails the frame check instead of hanging.
    while (frame < 100) {
      ++frame;
      readers_.hud_state.buy_words = c.buy_hud && (c.hud_until == 0 || frame <= c.hud_until);
      result = tick();
      if (result.phase == GameState::LiveRound) break;
      ASSERT_EQ(result.phase, GameState::BuyPhase);
    }
    EXPECT_EQ(frame, c.live_on);
    EXPECT_EQ(result.previous_phase, GameState::BuyPhase);
    EXPECT_EQ(statics().live_round_ticks.load(), 0u);
    EXPECT_TRUE(statics().agent_frozen_by_match.load());
    EXPECT_TRUE(logs_.contains(c.line)) << c.line;
  }
}

// Text seen and then gone dates the end of the buy phase, so the start goes back to the first tick
// without it. If the text was never seen, the streak says nothing about when the phase ended, and
// the start is the advancing tick itself.
TEST_F(RoundCycleTest, LiveStartIsBackDatedOnlyToAGoneStreakAfterBuyText) {
  struct Case {
    const char* what;
    bool buy_seen;
    std::uint64_t back_ms;  // how far the live start lies before the advancing tick
  };
  // The three ticks of a streak lie one second apart, so the first is 2000 ms before the third.
  const Case cases[] = {{"buy text seen: the streak's first tick", true, 2000}, {"never seen: now", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_case();
    match_at(GameState::BuyPhase, {2, 1}, "swiftplay");
    readers_.hud_state.buy_words = c.buy_seen;
    (void)tick();  // frame 1
    (void)tick();  // frame 2
    (void)tick();  // frame 3: the HUD is read for the first time
    readers_.hud_state.buy_words = false;
    DetectionTickResult result;
    // With the text seen, the streak needs all three passes. Without it, frame 3 was already the
    // first of the streak and the second pass advances.
    for (int i = 0; i < 3 && result.phase != GameState::LiveRound; ++i) {
      // Taken before the tick, because tick() moves the clock on after the step has used it.
      const std::uint64_t now = mono_now();
      result = tick();
      if (result.phase == GameState::LiveRound) {
        EXPECT_EQ(statics().live_round_start_ms.load(), now - c.back_ms);
      }
    }
    EXPECT_EQ(result.phase, GameState::LiveRound);
  }
}

TEST_F(RoundCycleTest, LiveRoundStartClearsTheRoundsDeathAndReads) {
  match_at(GameState::BuyPhase, {4, 4}, "swiftplay");
  // Leftovers of the previous round in the three places that hold them: the statics, the stage and
  // the match record. The checks below expect each to be cleared or moved on.
  statics().died_this_round.store(true);
  statics().death_tick.store(9);
  statics().alive_hp_sample.store(80);
  stage().hp_at_death.store(55);
  edit([](MatchContext& c) {
    c.killer_text = "killed by jett";
    c.alive_location = "a site";
    c.death_moment_callout = "b main";
    c.committed_score = ScorePair{5, 4};
  });
  const std::uint32_t generation = stage().round_generation.load();
  DetectionTickResult result;
  // A later round without buy text goes live well within ten ticks; the limit only stops a loop
  // that would not end.
  for (int i = 0; i < 10 && result.phase != GameState::LiveRound; ++i) result = tick();
  ASSERT_EQ(result.phase, GameState::LiveRound);
  EXPECT_FALSE(statics().died_this_round.load());
  EXPECT_EQ(statics().death_tick.load(), 0u);
  // -1 stands for no sample, since 0 is a possible health value.
  EXPECT_EQ(statics().alive_hp_sample.load(), -1);
  EXPECT_FALSE(hp_at_death().has_value());
  // The generation goes up once per live start, so work begun in an earlier round can be told
  // apart.
  EXPECT_EQ(stage().round_generation.load(), generation + 1);
  const MatchContext context = record();
  EXPECT_TRUE(context.killer_text.empty());
  EXPECT_TRUE(context.alive_location.empty());
  EXPECT_TRUE(context.death_moment_callout.empty());
  // The committed score is carried over as the previous one, the base for noticing a change in the
  // new round.
  EXPECT_EQ(context.previous_score, (ScorePair{5, 4}));
  // 8 is the sum of the 4-4 given to match_at; the 5-4 written to the record would make 9.
  EXPECT_EQ(statics().live_round_entry_count.load(), 8u);
}

// The anchor is the moment of reading plus the seconds shown. Of several new readings the earliest
// end is kept, so a misread high number cannot push it back.
TEST_F(RoundCycleTest, BuyCountdownEstimateKeepsTheEarliestEndOfNewStripReadings) {
  struct Reading {
    std::uint64_t id;
    std::uint32_t seconds;
    std::int64_t anchor_after_ms;  // expected anchor minus the buy start; 0 none
  };
  match_at(GameState::BuyPhase, {2, 2}, "swiftplay");
  statics().round_start_stamp_ms.store(mono_now());
  const std::uint64_t start = mono_now();
  // The order matters, as the anchor carries over from row to row and each tick adds a second. The
  // third row would end at 2 + 10 = 12 s and win, but its id is not new. The fourth ends at 3 + 40
  // = 43 s and loses to 31 s; the last, at 4 + 20 = 24 s, replaces it.
  const Reading readings[] = {
      {1, 60, 0},      // more than 45 s: not a buy countdown
      {2, 30, 31000},  // read one second after the start
      {2, 10, 31000},  // the same reading again: not new
      {3, 40, 31000},  // a later end: the earlier stays
      {4, 20, 24000},  // an earlier end wins
  };
  for (const Reading& r : readings) {
    SCOPED_TRACE(r.id);
    readers_.timer = ocr::StripTimerSnapshot{r.id, r.seconds, 0};
    (void)tick();
    const std::uint64_t anchor = statics().buy_countdown_anchor_ms.load();
    // An anchor of 0 means none is set and is compared as it is; subtracting the start from it
    // would wrap around.
    EXPECT_EQ(anchor == 0 ? 0 : static_cast<std::int64_t>(anchor - start), r.anchor_after_ms);
  }
}

// ---- PostRound ----

TEST_F(RoundCycleTest, PostRoundLeavesOnTheHudOrAfter12FramesAndHoldsWhileTheDeathIsOnScreen) {
  struct Case {
    const char* what;
    bool hud;
    bool died_in_ended_round;
    bool spectating;
    std::uint32_t leaves_on;
    const char* line;
  };
  // The death hold needs both the death in the ended round and the spectator strip. It then
  // outweighs a HUD that is back, and lasts for 48 frames, four times the ordinary time-out of 12.
  // With the strip gone, the same death no longer delays the exit.
  const Case cases[] = {
      {"HUD back on frame 1", true, false, false, 1, "PostRound → BuyPhase (HUD confirmed after 1 frames)"},
      {"no HUD: the time-out", false, false, false, 12, "PostRound → BuyPhase (TIMEOUT after 12 frames, 3 rounds)"},
      {"died, spectator UI up: held to frame 48", true, true, true, 48, "holding PostRound (K05"},
      {"died, spectator UI gone: leaves on the HUD", true, true, false, 1, "HUD confirmed after 1 frames"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_case();
    match_at(GameState::PostRound, {2, 1});
    stage().died_in_ended_round.store(c.died_in_ended_round);
    hud_ = c.hud;
    if (c.spectating) readers_.strip = "spectating raze";
    std::uint32_t frame = 0;
    DetectionTickResult result;
    // The limit of 60 lies above the longest hold, so a phase that is never left shows up as a
    // wrong frame count.
    while (frame < 60) {
      ++frame;
      result = tick();
      if (result.phase != GameState::PostRound) break;
    }
    EXPECT_EQ(frame, c.leaves_on);
    EXPECT_EQ(result.phase, GameState::BuyPhase);
    EXPECT_EQ(stage().post_round_frames.load(), 0u);
    EXPECT_GE(rules_.round_latch_resets, 1u);
    EXPECT_TRUE(logs_.contains(c.line)) << c.line;
    hud_ = false;
  }
}

// ---- MatchEnded ----

TEST_F(RoundCycleTest, MatchEndedResetsOnTheThirdTickAndKeepsTheFinishedMatch) {
  match_at(GameState::MatchEnded, {13, 7});
  edit([](MatchContext& c) {
    c.map = "ascent";
    c.round_ledger.push_back(RoundRecord{});
  });
  // Set to 12, not to the 13 of the score, so that the check at the end can tell the banner
  // counter from the score.
  statics().banner_wins.store(12);
  EXPECT_EQ(tick().phase, GameState::MatchEnded);
  EXPECT_EQ(tick().phase, GameState::MatchEnded);
  EXPECT_FALSE(finished_match().has_value());
  const DetectionTickResult third = tick();
  EXPECT_EQ(third.phase, GameState::QueueOrLobby);
  EXPECT_EQ(third.previous_phase, GameState::MatchEnded);
  EXPECT_EQ(rules_.full_resets, 1u);
  EXPECT_TRUE(logs_.contains("MatchEnded → QueueOrLobby (auto-reset)"));
  EXPECT_FALSE(record().committed_score.has_value());

  const std::optional<FinishedMatch> finished = finished_match();
  ASSERT_TRUE(finished.has_value());
  EXPECT_EQ(finished->context.committed_score, (ScorePair{13, 7}));
  EXPECT_EQ(finished->context.map, "ascent");
  EXPECT_EQ(finished->context.round_ledger.size(), 1u);
  // 13 + 7 rounds; the ledger holds a single entry, so the count does not come from its size.
  EXPECT_EQ(finished->round_count, 20u);
  EXPECT_EQ(finished->banner_wins, 12u);
}

}  // namespace
}  // namespace orvek::detection
