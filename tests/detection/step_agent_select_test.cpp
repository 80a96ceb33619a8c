// Agent select through the whole detection step: the per-match wipe, the
// rollback of a false confirmation, the presentation map kept across the
// wipe, and the roster-strip chatter rule.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "detection/first_confirm.h"
#include "detection/match_reset.h"
#include "detection/step_stage_fixture.h"
#include "services/switches.h"

namespace orvek::detection {
namespace {

using StepAgentSelectTest = StepStageTest;

/// What an earlier match left behind.
void stale_match() {
  (void)write_match_context([](MatchContext& m) {
    // Differs from the map that the first test notes, so finding "lotus" afterwards proves a
    // replacement and not a leftover.
    m.map = "bind";
    m.mode = "competitive";
    m.side = "defending";
    m.agent = "sage";
    m.recent_agent_reads = {"reyna"};
    // An empty record is enough: the test only asks whether the ledger is cleared.
    m.round_ledger.push_back(RoundRecord{});
    m.committed_score = ScorePair{7, 5};
    m.previous_score = ScorePair{6, 5};
  });
}

TEST_F(StepAgentSelectTest, LobbyToAgentSelectToAConfirmedMatch) {
  stale_match();
  // The wins and the ally names are kept outside the match context, so the wipe has to clear them
  // separately.
  statics().banner_wins.store(3);
  DeathSignalState::instance().ally_agent_names.assign({"jett"});
  note_presentation_map("lotus");
  // Makes the noted map 30 s old, well inside the limit of 120 s and visible as the age in the log
  // line.
  advance_ms(30'000);

  // The lobby: nothing on screen.
  DetectionTickResult result = tick_at(0);
  EXPECT_EQ(result.phase, GameState::QueueOrLobby);
  EXPECT_FALSE(result.in_match);

  // Agent select: the wipe, with the presentation map of this match kept.
  readers_.agent_select = true;
  // Read on the tick that wipes. The new mode must be stored after the wipe, or the record would
  // end up without one.
  readers_.hud_state.mode = "unrated";
  result = tick_at(2);
  EXPECT_EQ(result.phase, GameState::AgentSelect);
  EXPECT_EQ(result.previous_phase, GameState::QueueOrLobby);
  EXPECT_EQ(result.round, 0u);
  EXPECT_FALSE(result.in_match);
  EXPECT_EQ(result.score_text, "?-?");
  EXPECT_TRUE(logs_.contains("[STATE] *→AgentSelect — wiped per-match context"));
  EXPECT_TRUE(logs_.contains("[MATCH-CTX] map re-applied after AgentSelect wipe 'lotus' (age=30s)"));
  EXPECT_TRUE(logs_.contains("[OCR-STATE] Mode detected: unrated"));
  EXPECT_TRUE(logs_.contains("[STATE] QueueOrLobby → AgentSelect (OCR confirmed)"));
  const MatchContext wiped = record();
  EXPECT_EQ(wiped.map, "lotus");
  EXPECT_EQ(wiped.mode, "unrated");
  EXPECT_TRUE(wiped.agent.empty());
  EXPECT_TRUE(wiped.side.empty());
  EXPECT_TRUE(wiped.recent_agent_reads.empty());
  EXPECT_TRUE(wiped.round_ledger.empty());
  EXPECT_FALSE(wiped.committed_score);
  EXPECT_FALSE(wiped.previous_score);
  EXPECT_EQ(statics().banner_wins.load(), 0u);
  EXPECT_TRUE(DeathSignalState::instance().ally_agent_names.read().empty());
  // The map was put back after the wipe, not merely spared by it.
  EXPECT_TRUE(FirstConfirmState::instance().map_reapplied.load());
  EXPECT_EQ(statics().agent_select_wipes.load(), 1u);
  EXPECT_EQ(rules_.late_mode_reconciles, 1u);

  // The screen goes; the HUD-like roster strip is held back for 14 ticks and
  // the phase stays AgentSelect meanwhile.
  readers_.agent_select = false;
  readers_.hud(true);
  // The screen was last seen on tick 2, and 2 + 14 = 16, so tick 15 is the last one held back.
  for (std::uint32_t tick = 3; tick <= 15; ++tick) {
    SCOPED_TRACE(tick);
    result = tick_at(tick);
    EXPECT_EQ(result.phase, GameState::AgentSelect);
    EXPECT_EQ(result.round, 0u);
  }
  EXPECT_TRUE(
      logs_.contains("confirm BLOCKED by pre-match guard (f3 + 2 features would have confirmed) "
                     "block=agent-select-latch n=1"));
  // The HUD features alone would have confirmed the match on these ticks, so an empty list shows
  // that the guard stopped it.
  EXPECT_TRUE(rules_.confirmations.empty());
  EXPECT_EQ(logs_.count("wiped per-match context"), 1u);

  // The latch runs out: three HUD ticks confirm the match.
  result = tick_at(16);
  // The phase drops to the lobby first. The three confirming ticks are 16, 17 and 18, so the
  // blocked ones before them did not count.
  EXPECT_EQ(result.phase, GameState::QueueOrLobby);
  EXPECT_TRUE(logs_.contains("[STATE] AgentSelect → QueueOrLobby | match unconfirmed"));
  EXPECT_NE(statics().agent_select_latch_drop_ms.load(), 0u);
  (void)tick_at(17);
  result = tick_at(18);
  EXPECT_TRUE(result.in_match);
  EXPECT_TRUE(statics().match_confirmed.load());
  EXPECT_TRUE(logs_.contains("[MATCH] CONFIRMED after 3 frames"));
  EXPECT_EQ(rules_.confirmations, (std::vector<std::string>{"pixel-hud"}));
  EXPECT_EQ(statics().confirmed_ticks.load(), 1u) << "the confirmed tick goes on to the match-end probes";
  EXPECT_EQ(result.phase, GameState::BuyPhase) << "the first confirmed tick starts the buy phase";
  EXPECT_EQ(result.previous_phase, GameState::QueueOrLobby);
}

TEST_F(StepAgentSelectTest, AgentSelectInAConfirmedMatchRollsTheConfirmationBack) {
  struct Case {
    const char* what;
    bool confirm_time_known;
    // The first-confirm delay still waiting to be reported; 0 means none is waiting.
    std::uint64_t pending_ms;
  };
  const Case cases[] = {
      {"confirmed 40 s ago, first-confirm delay pending", true, 45'000},
      {"no confirm time, nothing pending", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_case();
    reset_step_stages_for_test();
    confirmed_match(GameState::BuyPhase, 0);
    // Comes back as match_frames=20 in the log, which must therefore be written before the counter
    // is cleared.
    statics().confirmed_ticks.store(20);
    statics().confirmation_streak.store(3);
    auto& confirm = FirstConfirmState::instance();
    // Here 0 stands for an unknown confirmation time, not for a match confirmed at time zero.
    confirm.match_confirmed_at_ms.store(c.confirm_time_known ? mono_now() : 0);
    confirm.pending_first_confirm_ms.store(c.pending_ms);
    // Set in both cases, so the check below can tell a flag that was cleared from one that was
    // never raised.
    confirm.first_confirm_done.store(true);
    // The reported duration is the time since confirmation, so this wait becomes the 40,000 ms in
    // the event and the log.
    advance_ms(40'000);
    readers_.agent_select = true;

    const DetectionTickResult result = tick_at(4);
    EXPECT_EQ(result.phase, GameState::AgentSelect);
    EXPECT_EQ(result.previous_phase, GameState::BuyPhase);
    EXPECT_FALSE(result.in_match);
    EXPECT_EQ(result.round_won, kRoundUnknown);
    EXPECT_TRUE(logs_.contains("[STATE] ★ AGENT SELECT detected via OCR — unconfirming false match (match_frames=20)"));
    EXPECT_FALSE(statics().match_confirmed.load());
    EXPECT_EQ(statics().confirmation_streak.load(), 0u);
    EXPECT_EQ(statics().confirmed_ticks.load(), 0u);
    // A delay measured for a false match must not be reported later, so the rollback drops it.
    EXPECT_EQ(confirm.pending_first_confirm_ms.load(), 0u);
    EXPECT_EQ(confirm.first_confirm_done.load(), c.pending_ms == 0) << "a dropped delay re-arms the measurement";
    EXPECT_EQ(logs_.contains("(D4c) bekleyen ilk-onay gecikmesi (45000 ms, kova 30to60s) düştü (sahte onay geri "
                             "alındı (H6f))"),
              c.pending_ms != 0);

    const auto recorded = events();
    // Stops here when the count is wrong, since the checks below index the first event.
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].code, "match_unconfirmed_false");
    if (c.confirm_time_known) {
      EXPECT_EQ(recorded[0].value, 40'000u);
      EXPECT_TRUE(logs_.contains("(H6f) sahte maç onayı geri alındı — onay→geri alma 40000 ms"));
    } else {
      // An unknown time leaves the value absent. A 0 would read as a rollback at the very moment
      // of confirmation.
      EXPECT_FALSE(recorded[0].value);
      EXPECT_TRUE(logs_.contains("onay anı bilinmiyor (telemetri match_unconfirmed_false, süresiz)"));
    }
  }
}

TEST_F(StepAgentSelectTest, ThePerMatchWipeRunsOncePerMatch) {
  readers_.agent_select = true;
  (void)tick_at(0);
  (void)tick_at(2);
  // Written after the wipe on the first tick. If a later tick on the same screen wiped again, this
  // agent would be lost.
  edit([](MatchContext& m) { m.agent = "jett"; });
  (void)tick_at(4);
  EXPECT_EQ(statics().agent_select_wipes.load(), 1u) << "re-entering from AgentSelect does not wipe";
  EXPECT_EQ(record().agent, "jett");

  reset_detection();
  (void)tick_at(0);
  // The counter itself survives the full reset, so the second wipe takes it from 1 to 2.
  EXPECT_EQ(statics().agent_select_wipes.load(), 2u) << "a new match after the full reset wipes again";
}

TEST_F(StepAgentSelectTest, OnlyAFreshPresentationMapOfThisMatchSurvivesTheWipe) {
  struct Case {
    const char* what;
    std::string map;
    std::int64_t age_ms;
    // How far the match generation moves on between noting the map and the wipe; 1 makes the note
    // belong to an earlier match.
    std::uint32_t generation_shift;
    bool reapplied;
    std::string line;
  };
  // The age must be below 120 s: 119 s is accepted and exactly 120 s is refused. Generation and
  // map text are tested with a note of 5 s, so age cannot be the cause of the refusal there.
  const Case cases[] = {
      {"fresh, this match", "haven", 119'000, 0, true, "map re-applied after AgentSelect wipe 'haven' (age=119s)"},
      {"130 s old", "haven", 130'000, 0, false,
       "present-gate map 'haven' NOT re-applied after wipe (age=130s epoch=4/4 rounds=0)"},
      {"exactly 120 s old", "haven", 120'000, 0, false, "NOT re-applied after wipe (age=120s"},
      {"another match's slot", "haven", 5'000, 1, false,
       "present-gate map 'haven' NOT re-applied after wipe (age=5s epoch=4/5 rounds=0)"},
      {"an empty map", "", 5'000, 0, false, "present-gate map '' NOT re-applied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_case();
    reset_step_stages_for_test();
    // A fixed generation gives the log lines known numbers: epoch=4/4 for the same match,
    // epoch=4/5 after a shift of one.
    MatchContextStore::instance().match_generation.store(4);
    note_presentation_map(c.map);
    // Must follow the note, which keeps the generation it was made in.
    MatchContextStore::instance().match_generation.fetch_add(c.generation_shift);
    advance_ms(c.age_ms);

    // Called directly, without a tick, so no reader or phase change can affect the map.
    wipe_match_context();
    EXPECT_EQ(record().map, c.reapplied ? c.map : "");
    EXPECT_EQ(FirstConfirmState::instance().map_reapplied.load(), c.reapplied);
    EXPECT_TRUE(logs_.contains(c.line));
    // The note is used up even when refused, so a stale map cannot be tried again at a later wipe.
    EXPECT_EQ(last_agent_screen_note(), AgentScreenNote{}) << "the slot is taken";
  }
}

TEST_F(StepAgentSelectTest, PickingWordsInAConfirmedMatchUndoItOnlyWithTheSwitch) {
  for (const bool on : {false, true}) {
    SCOPED_TRACE(on ? "switch on" : "switch off");
    start_case();
    reset_step_stages_for_test();
    if (on)
      env_->set("ORVEK_CHATTER_UNCONFIRM", "1");
    else
      env_->unset("ORVEK_CHATTER_UNCONFIRM");
    // Follows the change of the variable, so the value seen in the previous pass is not carried
    // into this one.
    services::reset_switches_for_test();
    confirmed_match(GameState::BuyPhase, 0);
    // Only the words are stamped; the agent select screen itself is not reported, so the words
    // alone have to cause the undo.
    ocr::stamp_picking_words_seen();
    advance_ms(3'000);

    DetectionTickResult result = tick_at(1);
    // The two results go together: with the switch on the phase changes and the confirmation is
    // withdrawn, and with it off neither happens.
    EXPECT_EQ(result.phase == GameState::AgentSelect, on);
    EXPECT_EQ(statics().match_confirmed.load(), !on);
    if (!on) {
      (void)tick_at(3);
      EXPECT_EQ(logs_.count("(gözlem) takım şeridi/ajan bölgesi '… seçiyor' okudu (yaş 3000 ms)"), 1u)
          << "logged once per reading";
    } else {
      EXPECT_TRUE(logs_.contains("kanıtsız maç onayı ajan seçimi içinde, geri alınıyor"));
    }
  }
}

TEST_F(StepAgentSelectTest, TheScreenIsNotLookedForOnceTheMatchHasRounds) {
  // The screen would be accepted if the step looked, so a count of 0 means that it did not look.
  readers_.agent_select = true;
  confirmed_match(GameState::BuyPhase, 1);
  (void)tick_at(4);
  EXPECT_EQ(readers_.times("agent_select"), 0u);

  // A confirmed match with round evidence past its first minute is not re-checked either.
  start_case();
  reset_step_stages_for_test();
  confirmed_match(GameState::BuyPhase, 0);
  // The round count is 0 here, so the lost banner is the evidence that rounds have been played.
  statics().banner_losses.store(1);
  statics().confirmed_ticks.store(60);
  readers_.asked.clear();
  (void)tick_at(4);
  EXPECT_EQ(readers_.times("agent_select"), 0u);
  // Moves the match back under the limit. The evidence is unchanged, so the age alone brings the
  // check back, and the tally goes from 0 to 1.
  statics().confirmed_ticks.store(58);
  (void)tick_at(8);
  EXPECT_EQ(readers_.times("agent_select"), 1u);
}

TEST_F(StepAgentSelectTest, AFrameWithTheRoundHudIsNotCheckedForTheScreen) {
  struct Case {
    const char* what;
    bool confirmed;
    std::uint32_t tick;
    std::optional<std::uint8_t> hp;
    bool score_read;
    // How often the step must look for the screen; 0 where the frame has already shown a round
    // HUD.
    std::uint32_t screen_checks;
    std::uint32_t hp_reads;
  };
  // A health of 0 counts as no proof, just like a missing number, so the screen is still looked
  // for. Without a confirmed match the health is not read at all and cannot stop the check.
  const Case cases[] = {
      {"health 100 in a confirmed match", true, 4, 100, false, 0, 1},
      {"no health number", true, 4, std::nullopt, false, 1, 1},
      {"health 0 is no proof", true, 4, 0, false, 1, 1},
      {"the score sync read a round score", true, 6, std::nullopt, true, 0, 1},
      {"no confirmed match: the screen is looked for as it is", false, 4, 100, false, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_case();
    reset_step_stages_for_test();
    // Tallies and scripted answers would otherwise pass from one case to the next.
    readers_ = ScriptedReaders{};
    if (c.confirmed) {
      confirmed_match(GameState::LiveRound, 0);
      statics().live_round_ticks.store(21);
    }
    readers_.hp = c.hp;
    // A confirmed 0-0 is enough: the proof is that a round score was read, not that anyone has
    // scored.
    if (c.score_read) readers_.read(0, 0, true);
    (void)tick_at(c.tick);
    EXPECT_EQ(readers_.times("agent_select"), c.screen_checks);
    EXPECT_EQ(readers_.times("hp"), c.hp_reads) << "one health read a tick, shared with the round stages";
  }
}

TEST_F(StepAgentSelectTest, TheLoadingScreenIsNotReadOnAFrameWithTheHealthNumber) {
  for (const bool health : {true, false}) {
    SCOPED_TRACE(health ? "health read" : "no health");
    start_case();
    reset_step_stages_for_test();
    readers_ = ScriptedReaders{};
    confirmed_match(GameState::LiveRound, 0);
    statics().live_round_ticks.store(21);
    readers_.hp = health ? std::optional<std::uint8_t>(100) : std::nullopt;
    (void)tick_at(3);
    // The health number marks a frame from a running round, so the loading read is skipped even
    // though it could still supply the missing facts.
    EXPECT_EQ(readers_.times("loading"), health ? 0u : 1u) << "side and map are still unknown";
  }
}

}  // namespace
}  // namespace orvek::detection
