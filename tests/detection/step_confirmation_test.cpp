// Match confirmation from the pixel HUD and the buy banners, the pre-match
// guard, the end of a confirmed match without HUD, and the unconfirmed tail.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "detection/step_stage_fixture.h"

namespace orvek::detection {
namespace {

using StepConfirmationTest = StepStageTest;

// The arguments are F1 to F4 in that order. The third one, F3, decides most in the cases below:
// without it a tick never adds to the pixel streak.
HudFeatures features(bool f1, bool f2, bool f3, bool f4) {
  HudFeatures f;
  f.passed = {f1, f2, f3, f4};
  return f;
}

// Feeds one feature set per tick and notes the first tick that leaves the match confirmed. F1
// together with F3 adds to the streak, and a tick without F3 sets it back: two passes, one failure
// and three more passes count 1, 2, 0, 1, 2, 3, so the second case confirms on its sixth tick.
TEST_F(StepConfirmationTest, ThreePixelHudTicksInARowConfirm) {
  struct Case {
    const char* what;
    std::vector<HudFeatures> ticks;
    std::uint32_t confirmed_on;  // 1-based; 0 never
  };
  const HudFeatures pass = features(true, false, true, false);
  const HudFeatures corner_only = features(false, false, true, false);
  const HudFeatures all_but_corner = features(true, true, false, true);
  const Case cases[] = {
      {"F1 and F3 three times", {pass, pass, pass}, 3},
      {"F3 failing in between restarts the streak", {pass, pass, all_but_corner, pass, pass, pass}, 6},
      {"F3 alone is not enough", {corner_only, corner_only, corner_only, corner_only}, 0},
      {"total 4 without F3 never confirms", {all_but_corner, all_but_corner, all_but_corner, all_but_corner}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The stages keep their state in process-wide objects, so it is wiped before each case; a
    // streak left over from the case before could confirm this one too early.
    start_case();
    reset_step_stages_for_test();
    rules_.confirmations.clear();
    std::uint32_t confirmed_on = 0;
    // The tick ids run 1, 3, 5 and so on, so the streak counts processed ticks and not consecutive
    // ids.
    for (std::size_t i = 0; i < c.ticks.size(); ++i) {
      readers_.features = c.ticks[i];
      (void)tick_at(static_cast<std::uint32_t>(2 * i + 1));
      // Only the first confirmed tick is kept. The index starts at 0, hence the plus one, which
      // leaves 0 free to mean that no tick confirmed.
      if (confirmed_on == 0 && statics().match_confirmed.load()) confirmed_on = static_cast<std::uint32_t>(i + 1);
    }
    EXPECT_EQ(confirmed_on, c.confirmed_on);
    EXPECT_EQ(rules_.confirmations.size(), c.confirmed_on != 0 ? 1u : 0u);
  }
}

// Shows a passing HUD on four ticks, one more than a confirmation needs, so only the guard can
// keep the match unconfirmed. A blocked tick also has to leave the streak at 0, or the HUD ticks
// seen during agent select would count as soon as the block ends.
TEST_F(StepConfirmationTest, ThePreMatchGuardNamesWhatHoldsTheConfirmationBack) {
  struct Case {
    const char* what;
    // Compared with the tick id, and -1 means never seen. With 91 the latch still holds on tick
    // 104, 13 ticks later, which the fourth log line needs; with 86 it has already run out on tick
    // 100, so the presentation lock is the reason named.
    std::int64_t last_select_tick;
    bool presentation;
    bool menu;
    std::string reason;
  };
  const Case cases[] = {
      {"agent select 9 ticks ago", 91, false, false, "agent-select-latch"},
      {"agent select 14 ticks ago, presentation seen", 86, true, false, "presentation-lock"},
      {"client menu recent", -1, false, true, "lobby-recent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_case();
    reset_step_stages_for_test();
    statics().last_agent_select_tick.store(c.last_select_tick);
    statics().agent_locked_by_presentation.store(c.presentation);
    readers_.menu_recent = c.menu;
    readers_.hud(true);
    for (std::uint32_t tick = 100; tick < 104; ++tick) (void)tick_at(tick);
    EXPECT_FALSE(statics().match_confirmed.load());
    EXPECT_EQ(statics().confirmation_streak.load(), 0u);
    EXPECT_TRUE(logs_.contains("block=" + c.reason + " n=1"));
    EXPECT_EQ(logs_.count("confirm BLOCKED"), 3u) << "three lines, then one per 30 s";
    // The reason is stored as a plain number, so it is cast back to the enum to check that the
    // stored state and the log line agree.
    EXPECT_EQ(
        std::string(confirm_block_name(static_cast<ConfirmBlock>(StepStageState::instance().block_reason.load()))),
        c.reason);

    // The log limit runs on the clock, not on ticks: after 30 s the next blocked tick writes a
    // line again.
    advance_ms(30'000);
    (void)tick_at(104);
    EXPECT_EQ(logs_.count("confirm BLOCKED"), 4u);
  }

  // Fourteen ticks after the last sighting, nothing else holding it: the latch lifts.
  start_case();
  reset_step_stages_for_test();
  // On tick 100 the sighting is exactly 14 ticks old. The loop runs just three ticks, so one more
  // blocked tick would leave the streak at 2 and fail the test.
  statics().last_agent_select_tick.store(86);
  // The last case set this flag, and a recent client menu would hold the confirmation back by
  // itself.
  readers_.menu_recent = false;
  readers_.hud(true);
  for (std::uint32_t tick = 100; tick < 103; ++tick) (void)tick_at(tick);
  EXPECT_TRUE(statics().match_confirmed.load());
}

TEST_F(StepConfirmationTest, TheRosterStripBlocksLikeAgentSelect) {
  readers_.hud(true);
  readers_.lock_in_center = "jett seçiyor";
  // Tick 1 stamps the sighting and tick 13 is still only 12 ticks later. A further step to tick 15
  // would be 14 ticks away, where the latch lifts and the strip would be read again.
  for (std::uint32_t tick = 1; tick <= 13; tick += 2) (void)tick_at(tick);
  EXPECT_FALSE(statics().match_confirmed.load());
  EXPECT_EQ(StepStageState::instance().roster_strip_hits.load(), 1u)
      << "once stamped, the agent-select latch blocks before the strip is read again";
  EXPECT_TRUE(logs_.contains("(roster-strip, 1. isabet): '"));
  EXPECT_EQ(statics().last_agent_select_tick.load(), 1);
  EXPECT_NE(statics().agent_select_seen_ms.load(), 0u);
  // The phase was never AgentSelect, so the tail reports QueueOrLobby.
  EXPECT_EQ(statics().phase(), GameState::QueueOrLobby);
}

// The banner path needs neither F3 nor a streak, as the zeros in the log line show. The match is
// confirmed and the round count synced in the same tick, after which the sightings are used up.
TEST_F(StepConfirmationTest, TwoBuyBannerSightingsConfirmAtOnce) {
  // Each entry is a tick and the round read there, with 0 for no round. Three different ticks
  // carry the single round number 3, which is the value handed on to the round sync.
  BuyBannerEvidence::instance().sightings.assign({{10, 0}, {12, 3}, {13, 0}});
  statics().confirmation_streak.store(0);
  (void)tick_at(15);
  EXPECT_TRUE(statics().match_confirmed.load());
  EXPECT_TRUE(
      logs_.contains("[MATCH] CONFIRMED by OCR buy-banner evidence (tur 3 · 3 farklı kare; piksel-HUD "
                     "f3=false total=0 streak=0)"));
  EXPECT_EQ(rules_.confirmations, (std::vector<std::string>{"ocr-banner"}));
  EXPECT_EQ(rules_.synced_rounds, (std::vector<std::uint32_t>{3}));
  EXPECT_TRUE(buy_banner_sightings().empty());

  // One sighting is kept for later; a blocked tick throws the list away.
  start_case();
  reset_step_stages_for_test();
  BuyBannerEvidence::instance().sightings.assign({{10, 0}});
  (void)tick_at(15);
  EXPECT_FALSE(statics().match_confirmed.load());
  EXPECT_EQ(buy_banner_sightings().size(), 1u);
  // A block means the banners cannot belong to a running match, so the sighting kept from tick 15
  // must not pair up with a later one.
  readers_.menu_recent = true;
  (void)tick_at(17);
  EXPECT_TRUE(buy_banner_sightings().empty());
}

TEST_F(StepConfirmationTest, AConfirmedMatchWithoutHudEnds) {
  struct Case {
    const char* what;
    std::uint32_t rounds;
  };
  // The number of rounds played decides which way the match ends once the HUD has been gone for
  // too long.
  const Case cases[] = {{"no rounds: the full reset", 0}, {"rounds played: ended undecided, the ledger kept", 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_case();
    reset_step_stages_for_test();
    rules_.full_resets = 0;
    confirmed_match(GameState::PostRound, c.rounds);
    // Both cases start with five ledger entries, so an empty ledger afterwards proves the reset
    // and a full one proves that it was kept.
    edit([](MatchContext& m) { m.round_ledger.resize(5); });
    readers_.hud(false);
    // Two below the limit: the first tick without HUD counts to 119 and changes nothing, the
    // second reaches 120 and ends the match.
    statics().hudless_ticks.store(kHudlessTicksLimit - 2);
    DetectionTickResult result = tick_at(1);
    EXPECT_TRUE(statics().match_confirmed.load()) << "119 HUD-less ticks keep the match";
    EXPECT_EQ(statics().hudless_ticks.load(), kHudlessTicksLimit - 1);

    result = tick_at(2);
    if (c.rounds == 0) {
      EXPECT_TRUE(logs_.contains("[MATCH] UNCONFIRMED — FULL RESET (0 rounds, no MatchEnded)"));
      EXPECT_EQ(rules_.full_resets, 1u);
      EXPECT_FALSE(statics().match_confirmed.load());
      EXPECT_EQ(result.phase, GameState::QueueOrLobby);
      EXPECT_TRUE(record().round_ledger.empty());
    } else {
      EXPECT_EQ(rules_.full_resets, 0u);
      EXPECT_EQ(result.phase, GameState::MatchEnded);
      EXPECT_EQ(statics().phase(), GameState::MatchEnded);
      EXPECT_EQ(result.labels.close_source, "match_end_unknown");
      EXPECT_EQ(result.round_won, kRoundUnknown);
      EXPECT_EQ(result.round, 5u);
      EXPECT_TRUE(result.in_match);
      EXPECT_EQ(result.score_text, format_committed_score());
      EXPECT_EQ(record().round_ledger.size(), 5u) << "the watch loop still finalises the match";
      EXPECT_EQ(statics().hudless_ticks.load(), 0u) << "the next ticks do not end it again";
    }
  }
}

// Follows the undecided end through to the reset. Tick 1 reaches the limit, ticks 3 and 5 stay in
// MatchEnded, and tick 7 clears the live record; the four rounds must then still be found in the
// finished copy.
TEST_F(StepConfirmationTest, AnUndecidedEndWithoutHudIsFinalisedBeforeTheAutomaticReset) {
  confirmed_match(GameState::LiveRound, 4);
  edit([](MatchContext& m) { m.round_ledger.resize(4); });
  readers_.hud(false);
  statics().hudless_ticks.store(kHudlessTicksLimit - 1);
  ASSERT_EQ(tick_at(1).phase, GameState::MatchEnded);

  // The round stages hold MatchEnded for two more ticks, then reset with a copy of the match.
  EXPECT_EQ(tick_at(3).phase, GameState::MatchEnded);
  EXPECT_EQ(tick_at(5).phase, GameState::MatchEnded);
  EXPECT_EQ(tick_at(7).phase, GameState::QueueOrLobby);
  EXPECT_FALSE(statics().match_confirmed.load());
  EXPECT_TRUE(record().round_ledger.empty());
  const std::optional<FinishedMatch> finished = finished_match();
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->context.round_ledger.size(), 4u);
  EXPECT_EQ(finished->round_count, 4u);
}

// F1 alone puts the count of HUD-less ticks back from 50 to 0, while F2 and F4 together do not and
// let it rise to 51.
TEST_F(StepConfirmationTest, TheCornerOrTheBottomBarKeepsTheHudWatchQuiet) {
  confirmed_match(GameState::LiveRound, 2);
  statics().hudless_ticks.store(50);
  readers_.features = features(true, false, false, false);
  (void)tick_at(1);
  EXPECT_EQ(statics().hudless_ticks.load(), 0u);
  statics().hudless_ticks.store(50);
  readers_.features = features(false, true, false, true);
  (void)tick_at(3);
  EXPECT_EQ(statics().hudless_ticks.load(), 51u);
}

TEST_F(StepConfirmationTest, ThePreMatchDiagnosticIsRateLimitedAndCapped) {
  statics().agent_select_seen_ms.store(mono_now());
  // This sets the age of the evidence, which the log line gives in seconds: 25,000 ms becomes 25s.
  advance_ms(25'000);
  (void)tick_at(10);
  EXPECT_EQ(logs_.count("[PREMATCH-HUD]"), 1u);
  EXPECT_TRUE(logs_.contains("total=0/4 streak=0 block=none evidence_age=25s latch_drop_age=0s ocr_reads=0"));
  (void)tick_at(20);
  EXPECT_EQ(logs_.count("[PREMATCH-HUD]"), 1u) << "15 s between lines";
  // The first line is already written, so 39 of these 60 steps log and the other 21 run into the
  // cap of 40. The tick id stays at 30, since the limit depends on the clock alone, and a gap of
  // exactly 15 s is enough.
  for (int i = 0; i < 60; ++i) {
    advance_ms(15'000);
    (void)tick_at(30);
  }
  EXPECT_EQ(logs_.count("[PREMATCH-HUD]"), 40u);
}

}  // namespace
}  // namespace orvek::detection
