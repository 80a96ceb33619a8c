// The match-end probes of a confirmed match: the final screen, post-match
// lobby evidence and the progression screen, and the probe's cadence and gate.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "detection/step_stage_fixture.h"

namespace orvek::detection {
namespace {

// Fixture for ticks that run through the whole step with a match already confirmed. The tests tell
// whether a probe ran by counting how often the scripted end_screen reader was asked.
class StepMatchEndTest : public StepStageTest {
 protected:
  /// A confirmed match of five rounds after a round, the next confirmed tick
  /// a probe tick unless `probe_tick` is false.
  void post_round(bool probe_tick = true) {
    confirmed_match(GameState::PostRound, 5);
    // The tick raises this counter before the cadence is checked: 2 becomes 3 and is due, 0
    // becomes 1 and is not.
    statics().confirmed_ticks.store(probe_tick ? 2 : 0);
  }
};

// A screen that was read decides the result. Lobby evidence or the progression screen can end the
// match with nothing read, but then the round result stays unknown. Lobby evidence counts only
// while the HUD is gone, so the same evidence with a visible HUD leaves the phase alone.
TEST_F(StepMatchEndTest, TheFinalScreenAndLobbyEvidenceEndTheMatch) {
  struct Case {
    const char* what;
    // Where this is false the cadence gives no probe, so a match that still ends was ended by a
    // forced one.
    bool probe_tick;
    std::uint8_t screen;
    bool lobby;
    bool hud_seen;
    bool progression;
    bool died;
    bool ends;
    std::uint8_t won;
    std::string close_source;
    bool by_lobby;
  };
  const Case cases[] = {
      {"victory", true, kEndScreenVictory, false, true, false, false, true, kRoundWon, "match_victory", false},
      {"defeat with the death of the last round", true, kEndScreenDefeat, false, true, false, true, true, kRoundLost,
       "match_defeat", false},
      {"lobby evidence without HUD, nothing read, off cadence", false, kEndScreenNothing, true, false, false, false,
       true, kRoundUnknown, "match_end_unknown", true},
      {"progression screen, nothing read", false, kEndScreenNothing, false, true, true, false, true, kRoundUnknown,
       "match_end_unknown", false},
      {"lobby evidence while the HUD is seen", false, kEndScreenNothing, true, true, false, false, false, kRoundUnknown,
       "none", false},
      {"nothing read without force", true, kEndScreenNothing, false, true, false, false, false, kRoundUnknown, "none",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_case();
    reset_step_stages_for_test();
    readers_.lobby_clears = 0;
    post_round(c.probe_tick);
    // The tick under test adds one more when the HUD is missing, which gives the 3 frames quoted
    // in the lobby log line.
    statics().hudless_ticks.store(2);
    statics().died_this_round.store(c.died);
    readers_.end_screen = c.screen;
    readers_.hud(c.hud_seen);
    readers_.progression = c.progression;
    // Two readings spread over 3500 ms, which the log line reports as 3.5 s.
    if (c.lobby) readers_.lobby = ocr::LobbyEvidence{2, 3500, "career"};
    // The stage is taken over as death timing only if the player died in this round; otherwise the
    // label has to stay "none".
    rules_.stage = "late";

    const DetectionTickResult result = tick_at(7);
    EXPECT_EQ(result.phase == GameState::MatchEnded, c.ends);
    EXPECT_EQ(statics().phase() == GameState::MatchEnded, c.ends);
    EXPECT_EQ(result.labels.close_source, c.close_source);
    EXPECT_EQ(statics().lobby_end.load(), c.by_lobby);
    // The evidence is cleared once it has ended a match, so that it cannot end the next one too.
    // Evidence that did not end the match is left in place.
    EXPECT_EQ(readers_.lobby_clears, c.by_lobby ? 1u : 0u);
    // The checks below describe a finished match, so the cases that go on stop here.
    if (!c.ends) continue;
    EXPECT_EQ(result.round_won, c.won);
    EXPECT_TRUE(result.round_ended);
    EXPECT_TRUE(result.in_match);
    EXPECT_EQ(result.round, 5u);
    EXPECT_EQ(result.score_text, format_committed_score());
    EXPECT_EQ(result.died, c.died);
    EXPECT_EQ(result.labels.death_timing, c.died ? "late" : "none");
    EXPECT_EQ(result.labels.death_timed, c.died);
    // The death has moved into the result, and clearing the flag keeps it from being reported a
    // second time.
    EXPECT_FALSE(statics().died_this_round.load());
    EXPECT_EQ(statics().match_ended_ticks.load(), 0u);
    const std::string is_win = c.won == kRoundWon ? "Some(true)" : c.won == kRoundLost ? "Some(false)" : "None";
    EXPECT_TRUE(logs_.contains("[OCR-MATCHEND] ★ Final screen detected — is_win=" + is_win +
                               " round=5 score=" + format_committed_score()));
    EXPECT_EQ(logs_.contains("[MATCH-END-LOBBY] ★ maç-sonrası lobi kanıtı (2 okuma, 3.5 sn yayılım, HUD yok 3 kare, "
                             "state=PostRound)"),
              c.by_lobby);
  }
}

TEST_F(StepMatchEndTest, LobbyEvidenceWithTheHudSeenIsReportedEveryTenSeconds) {
  post_round(false);
  readers_.lobby = ocr::LobbyEvidence{3, 4000, "career"};
  readers_.hud(true);
  // Five ticks at 2, 4, 6, 8 and 10 s: the first one logs and the last comes only 8 s after it, so
  // there is still one line.
  for (std::uint32_t tick = 1; tick <= 9; tick += 2) {
    advance_ms(2'000);
    (void)tick_at(tick);
  }
  EXPECT_EQ(logs_.count("lobi kanıtı var ama HUD görünüyor"), 1u);
  advance_ms(10'000);
  (void)tick_at(11);
  EXPECT_EQ(logs_.count("lobi kanıtı var ama HUD görünüyor"), 2u);
  EXPECT_NE(statics().phase(), GameState::MatchEnded);
}

// Cadence and gate both have to agree. At one tick per second the cadence asks on 3, 6, 9 and 12;
// 6 comes 3 s after the accepted probe and is refused, 9 comes 6 s after it and passes, and 12 is
// again only 3 s behind.
TEST_F(StepMatchEndTest, TheProbeRunsOnEveryThirdConfirmedTickBehindAnEnforcingGate) {
  post_round(false);
  std::vector<std::uint32_t> probed_on;
  for (std::uint32_t n = 1; n <= 12; ++n) {
    advance_ms(1'000);
    // The call count before and after the tick shows whether this very tick read the screen.
    const std::uint32_t before = readers_.times("end_screen");
    (void)tick_at(2 * n + 1);
    if (readers_.times("end_screen") != before) probed_on.push_back(statics().confirmed_ticks.load());
  }
  // Every third tick asks; 4 s apart, the gate lets every second one through
  // even without pressure.
  EXPECT_EQ(probed_on, (std::vector<std::uint32_t>{3, 9}));
  EXPECT_FALSE(ocr::ocr_pressure());
}

// Finds the exact edge of the gate for each phase. A live round normally waits five times as long
// as a buy phase, but when the rules call the end near it goes back to the short interval.
TEST_F(StepMatchEndTest, TheIntervalIsLongInALiveRoundUnlessTheEndIsNear) {
  struct Case {
    const char* what;
    GameState phase;
    bool urgent;
    std::int64_t interval_ms;
  };
  const Case cases[] = {
      {"buy phase", GameState::BuyPhase, false, 4000},
      {"live round", GameState::LiveRound, false, 20000},
      {"live round at match point", GameState::LiveRound, true, 4000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_case();
    reset_step_stages_for_test();
    readers_.asked.clear();
    rules_.probe_urgent = c.urgent;
    // Each probe tick starts from the phase under test.
    const auto probe_tick = [&](std::uint32_t tick) {
      confirmed_match(c.phase, 5);
      // Keeps every one of these ticks on the cadence, so the gate alone decides whether the
      // screen is read.
      statics().confirmed_ticks.store(2);
      (void)tick_at(tick);
    };
    probe_tick(7);
    EXPECT_EQ(readers_.times("end_screen"), 1u);
    // One millisecond short, for example 3999 of 4000. The refused probe must not restart the
    // interval, because the single millisecond added next is enough for the following one.
    advance_ms(c.interval_ms - 1);
    probe_tick(9);
    EXPECT_EQ(readers_.times("end_screen"), 1u) << "the interval holds without pressure";
    advance_ms(1);
    probe_tick(11);
    EXPECT_EQ(readers_.times("end_screen"), 2u);
  }
}

TEST_F(StepMatchEndTest, UnderPressureASlowTickSkipsTheProbeAndForcedProbesPassTheGate) {
  post_round();
  auto& budget = ocr::OcrBudget::instance();
  // The first tick is on the cadence and has a victory screen to find, so only these two flags can
  // explain that nothing is read. The test does not lift them before tick 9, where the probe is
  // forced.
  budget.pressure.store(true);
  budget.catch_up.store(true);
  readers_.end_screen = kEndScreenVictory;
  (void)tick_at(7);
  EXPECT_EQ(readers_.times("end_screen"), 0u) << "catch-up after a slow tick";
  EXPECT_NE(statics().phase(), GameState::MatchEnded);

  // The progression screen forces the probe past cadence and gate.
  readers_.progression = true;
  (void)tick_at(9);
  EXPECT_EQ(readers_.times("end_screen"), 1u);
  EXPECT_EQ(statics().phase(), GameState::MatchEnded);
}

// With the switch off, the first frame after a capture reinitialisation is only logged as an
// observation; with it on, that frame forces a probe.
TEST_F(StepMatchEndTest, ACaptureReinitialisationForcesTheProbeOnlyWithItsSwitch) {
  for (const bool on : {false, true}) {
    SCOPED_TRACE(on ? "switch on" : "switch off");
    start_case();
    reset_step_stages_for_test();
    // The loop sets the variable and does not unset it, so the pass with the switch off has to
    // come first. The switches are reset afterwards so that the new value is picked up.
    if (on) env_->set("ORVEK_REINIT_MATCHEND_PROBE", "1");
    services::reset_switches_for_test();
    // Off the cadence, so a probe in this case can come only from the reinitialisation.
    post_round(false);
    readers_.asked.clear();
    readers_.capture_reinit = true;
    readers_.end_screen = kEndScreenDefeat;
    (void)tick_at(7);
    EXPECT_EQ(readers_.times("end_screen"), on ? 1u : 0u);
    EXPECT_EQ(logs_.contains("(D4g gözlem) WGC yeniden kurulumundan sonraki ilk kare"), !on);
    // The flag is used up in both passes, even when the switch is off and no probe follows.
    EXPECT_FALSE(readers_.capture_reinit) << "the flag is taken once";
  }
}

TEST_F(StepMatchEndTest, NoProbeBeforeTheFirstRoundOrWithoutTheEngine) {
  // With no round played even a tick on the cadence with a forcing progression screen must not
  // probe, since there is no match to end yet.
  confirmed_match(GameState::BuyPhase, 0);
  statics().confirmed_ticks.store(2);
  readers_.progression = true;
  (void)tick_at(7);
  EXPECT_EQ(readers_.times("end_screen"), 0u);
  EXPECT_FALSE(readers_.progression) << "the latch is consumed anyway";

  start_case();
  reset_step_stages_for_test();
  post_round();
  // Everything else here would end the match, as in the lobby case of the table above: evidence
  // present, HUD gone for several ticks and rounds played. Only the engine is missing.
  readers_.ready = false;
  readers_.lobby = ocr::LobbyEvidence{2, 3500, "career"};
  readers_.hud(false);
  statics().hudless_ticks.store(5);
  (void)tick_at(7);
  EXPECT_EQ(readers_.times("end_screen"), 0u);
  EXPECT_NE(statics().phase(), GameState::MatchEnded) << "lobby evidence alone cannot end the match";
}

// Five rounds are already counted when the final screen appears in a live round. The round in
// progress makes it six only if it was really played, and not if the final score has included it
// already.
TEST_F(StepMatchEndTest, AFinalScreenInALiveRoundCountsThatRoundUnlessTheScoreAlreadyDid) {
  struct Case {
    const char* what;
    std::optional<ScoreFinal> final_score;
    std::uint32_t round;
    // The round's live ticks so far, and the HUD-less ticks before this one.
    std::uint32_t live_ticks = 40;
    std::uint32_t hudless_before = 0;
    bool buy_text_seen = true;  // in the buy phase before the live round
  };
  const Case cases[] = {
      {"the round in progress is the last one", std::nullopt, 6},
      {"the final score already counted it", ScoreFinal{true, 5}, 5},
      {"the HUD went with the final screen a few ticks ago", std::nullopt, 6, 40, 8},
      // After the last round's banner the HUD shows once more and the title's
      // frames take the buy text away: a round that never showed a HUD.
      {"the final screen itself opened the live round", std::nullopt, 5, 3, 5},
      // The last round's post-round screen stays up with its HUD: a buy phase
      // that never shows the buy text, then a live round of its own.
      {"the post-round screen walked on into a live round", std::nullopt, 5, 12, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_case();
    reset_step_stages_for_test();
    confirmed_match(GameState::LiveRound, 5);
    statics().confirmed_ticks.store(2);
    statics().live_round_ticks.store(c.live_ticks);
    statics().hudless_ticks.store(c.hudless_before);
    // A live round whose buy phase never showed the buy text is taken for the old post-round
    // screen and is not counted, even though its HUD was visible for all 12 ticks.
    round_stage_state().buy_text_seen.store(c.buy_text_seen);
    rules_.score_final = c.final_score;
    readers_.hud(false);  // the final screen hides the HUD
    readers_.end_screen = kEndScreenVictory;
    const DetectionTickResult result = tick_at(7);
    ASSERT_EQ(result.phase, GameState::MatchEnded);
    EXPECT_EQ(result.round, c.round);
    // The stored count has to match the result, or later stages would work with a different number
    // of rounds.
    EXPECT_EQ(statics().round_count.load(), c.round);
  }
}

}  // namespace
}  // namespace orvek::detection
