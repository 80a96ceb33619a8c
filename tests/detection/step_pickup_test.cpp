// The mode lock and the pick-up of agent, map, side and allies before the first round.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "detection/first_confirm.h"
#include "detection/step_stage_fixture.h"
#include "services/switches.h"

namespace orvek::detection {
namespace {

// Calls the two pre-match stages directly instead of running a whole tick, so that their own
// cadence and conditions can be tested without the other stages changing the state in between.
class StepPickupTest : public StepStageTest {
 protected:
  void lock_mode_at(std::uint32_t tick_id) {
    TickContext tick = context(tick_id);
    lock_mode(frame_, tick, readers_, rules_);
  }
  void pick_up_at(std::uint32_t tick_id) {
    TickContext tick = context(tick_id);
    pick_up_identity(frame_, tick, readers_, rules_);
  }
};

// A gauntlet reading may fill an empty mode but never replaces another known one, whereas other
// readings do replace it. Switching from a mode with rounds to one without is still locked, with
// an additional warning.
TEST_F(StepPickupTest, GauntletNeverOverwritesAnotherKnownMode) {
  struct Case {
    const char* what;
    std::string stored;
    std::string reading;
    std::string after;
    bool locked_line;
    bool refused_line;
    bool roundless_line;
  };
  const Case cases[] = {
      {"gauntlet fills an empty mode; a first lock crosses nothing", "", "gauntlet", "gauntlet", true, false, false},
      {"gauntlet kept over competitive", "competitive", "gauntlet", "competitive", false, true, false},
      {"gauntlet over gauntlet changes nothing", "gauntlet", "gauntlet", "gauntlet", false, false, false},
      {"another round-based mode is locked", "competitive", "swiftplay", "swiftplay", true, false, false},
      {"a round-less reading over a round-based mode warns", "competitive", "deathmatch", "deathmatch", true, false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_case();
    reset_step_stages_for_test();
    rules_.late_mode_reconciles = 0;
    edit([&](MatchContext& m) { m.mode = c.stored; });
    // A known mode is re-read on every 30th tick of a confirmed match.
    statics().confirmed_ticks.store(5);
    readers_.top_left = c.reading;

    // Tick 60 is a multiple of 30, so the known mode is due for another reading; an earlier or
    // later tick in between would leave it unread.
    lock_mode_at(60);
    EXPECT_EQ(record().mode, c.after);
    EXPECT_EQ(logs_.contains("[MODE] ★ locked detected_mode='" + c.reading + "' (was '" + c.stored + "')"),
              c.locked_line);
    EXPECT_EQ(logs_.contains("okuması kilitli '" + c.stored + "' modunu EZMEDİ"), c.refused_line);
    EXPECT_EQ(logs_.contains("round'lu↔round'suz geçiş"), c.roundless_line);
    // The side is reconciled exactly when the mode was locked. A refused reading or one that
    // equals the stored mode must not trigger it.
    EXPECT_EQ(rules_.late_mode_reconciles, c.locked_line ? 1u : 0u) << "a changed mode reconciles the side";
  }
}

TEST_F(StepPickupTest, AKnownModeIsReadOnlyOnEveryThirtiethTickOfAConfirmedMatch) {
  edit([](MatchContext& m) { m.mode = "competitive"; });
  readers_.top_left = "competitive";
  std::vector<std::uint32_t> read_on;
  // Up to tick 95 there are three multiples of 30, and these are the only ticks that may ask the
  // reader.
  for (std::uint32_t tick = 1; tick <= 95; ++tick) {
    // Not confirmed yet on the first ticks: a known mode is never re-read then.
    statics().confirmed_ticks.store(tick < 20 ? 0 : 1);
    const std::uint32_t before = readers_.times("top_left");
    lock_mode_at(tick);
    if (readers_.times("top_left") != before) read_on.push_back(tick);
  }
  EXPECT_EQ(read_on, (std::vector<std::uint32_t>{30, 60, 90}));

  // An empty mode is read on every even tick, and never without the engine.
  edit([](MatchContext& m) { m.mode.clear(); });
  // With no answer the mode stays empty, so ticks 0, 2 and 4 all ask. A reading would fill the
  // mode on tick 0 and end the reading on every even tick.
  readers_.top_left.reset();
  readers_.asked.clear();
  for (std::uint32_t tick = 0; tick < 6; ++tick) lock_mode_at(tick);
  EXPECT_EQ(readers_.times("top_left"), 3u);
  readers_.ready = false;
  // Tick 8 is even and the mode still empty, so the missing engine is the only reason not to read.
  lock_mode_at(8);
  EXPECT_EQ(readers_.times("top_left"), 3u);
}

// Runs the whole tick, because the health reading comes from another stage. Health on the frame
// means that the round HUD is up, and then the mode on record stays even though the reader would
// answer swiftplay.
TEST_F(StepPickupTest, AKnownModeIsNotReReadOnAFrameWithTheRoundHud) {
  for (const bool health : {true, false}) {
    SCOPED_TRACE(health ? "health read" : "no health");
    start_case();
    reset_step_stages_for_test();
    // Fresh readers drop the answers and call counts of the first pass.
    readers_ = ScriptedReaders{};
    confirmed_match(GameState::LiveRound, 3);
    // Together with tick 30 this makes the mode due in both passes, so the health value alone
    // makes the difference.
    statics().confirmed_ticks.store(40);
    readers_.top_left = "swiftplay";
    readers_.hp = health ? std::optional<std::uint8_t>(100) : std::nullopt;
    (void)tick_at(30);
    EXPECT_EQ(readers_.times("top_left"), health ? 0u : 1u);
    EXPECT_EQ(record().mode, health ? "competitive" : "swiftplay");
  }
}

// Builds a reading in which nullopt stands for a field that was not found on the screen. The
// allies are views and not copies, so the names passed in must outlive the reading; string
// literals do.
ocr::LoadingScreenReading loading(std::optional<std::string> map, std::optional<std::string> side,
                                  std::optional<std::string> mode, std::vector<std::string_view> allies,
                                  std::optional<std::string> self = std::nullopt) {
  ocr::LoadingScreenReading reading;
  reading.map = std::move(map);
  reading.side = std::move(side);
  reading.mode = std::move(mode);
  reading.allies = std::move(allies);
  reading.self_agent = std::move(self);
  return reading;
}

// Each field follows its own rule. Side and mode are filled only when empty, a known map gives way
// only if it was re-applied, and the agent changes only through the player's own row. The ally
// column by itself can confirm or doubt the hover value but does not replace it.
TEST_F(StepPickupTest, TheLoadingScreenFillsTheIdentityButReplacesOnlyAReappliedMap) {
  struct Case {
    const char* what;
    MatchContext before;
    // Marks the stored map as carried over after a wipe, which makes it weaker than the title on
    // the loading screen.
    bool map_reapplied;
    ocr::LoadingScreenReading reading;
    std::string map, side, mode, agent;
    std::string line;
    // Only the first case fills an empty mode, so it is the only one that reconciles the side.
    std::uint32_t reconciles;
  };
  auto ctx = [](std::string map, std::string side, std::string mode, std::string agent) {
    MatchContext c;
    c.map = std::move(map);
    c.side = std::move(side);
    c.mode = std::move(mode);
    c.agent = std::move(agent);
    return c;
  };
  const Case cases[] = {
      {"an empty record is filled", ctx("", "", "", ""), false,
       loading("ascent", "attacking", "competitive", {"jett", "sage"}), "ascent", "attacking", "competitive", "",
       "ally agents seen (hover empty, no username anchor): [jett, sage]", 1},
      {"a known side and mode are never replaced", ctx("", "defending", "unrated", "sage"), false,
       loading("ascent", "attacking", "competitive", {"jett", "sage"}), "ascent", "defending", "unrated", "sage",
       "agent 'sage' confirmed in ally column", 0},
      {"the title replaces a map re-applied after the wipe", ctx("bind", "", "unrated", "sage"), true,
       loading("ascent", std::nullopt, std::nullopt, {"jett"}), "ascent", "", "unrated", "sage",
       "agent 'sage' NOT in ally column [jett] (kept hover)", 0},
      {"the player's own row overrides the hover", ctx("bind", "", "unrated", "sage"), false,
       loading(std::nullopt, "attacking", std::nullopt, {"jett", "omen"}, "omen"), "bind", "attacking", "unrated",
       "omen", "self-agent 'omen' via username-anchor → OVERRIDE (was 'sage')", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_case();
    reset_step_stages_for_test();
    rules_.late_mode_reconciles = 0;
    edit([&](MatchContext& m) { m = c.before; });
    FirstConfirmState::instance().map_reapplied.store(c.map_reapplied);
    readers_.loading = c.reading;

    pick_up_at(3);
    const MatchContext after = record();
    EXPECT_EQ(after.map, c.map);
    EXPECT_EQ(after.side, c.side);
    EXPECT_EQ(after.mode, c.mode);
    // In the first case the agent stays empty although two allies were read, because nothing on
    // that screen says which of them is the player.
    EXPECT_EQ(after.agent, c.agent);
    EXPECT_TRUE(logs_.contains(c.line));
    EXPECT_EQ(rules_.late_mode_reconciles, c.reconciles);
    // The names are copied into strings to compare them with the stored list, which has to hold
    // the whole ally column in the order it was read.
    std::vector<std::string> allies(c.reading.allies.begin(), c.reading.allies.end());
    EXPECT_EQ(DeathSignalState::instance().ally_agent_names.read(), allies);
  }
}

TEST_F(StepPickupTest, AfterTheFirstRoundTheLoadingScreenIsNotReadSoTheMapCannotChange) {
  edit([](MatchContext& m) {
    m.map = "bind";
    m.mode = "competitive";
  });
  // Both this flag and the empty side would normally allow a reading that replaces the map, so the
  // played round alone keeps the reader quiet.
  FirstConfirmState::instance().map_reapplied.store(true);
  readers_.loading = loading("ascent", "attacking", "competitive", {"jett"});
  statics().round_count.store(1);
  pick_up_at(3);
  EXPECT_EQ(readers_.times("loading"), 0u);
  EXPECT_EQ(record().map, "bind");

  // Nothing but the round count changes, and the same tick id now reads the screen.
  statics().round_count.store(0);
  pick_up_at(3);
  EXPECT_EQ(readers_.times("loading"), 1u);
  EXPECT_EQ(record().map, "ascent") << "before the first round the title wins over a re-applied map";
}

// With map, side and mode known there is nothing left to fill, so a reading only makes sense if a
// new match may be loading. The first case meets all conditions and each of the others breaks one
// of them.
TEST_F(StepPickupTest, WithEverythingKnownTheLoadingScreenIsReadOnlyWhileANewMatchMayLoad) {
  edit([](MatchContext& m) {
    m.map = "bind";
    m.side = "attacking";
    m.mode = "competitive";
  });
  struct Case {
    const char* what;
    bool seen_agent_select;
    // Read against tick 33: the value 0 is 33 ticks old and past the latch, while 20 is 13 ticks
    // old and still inside it.
    std::int64_t last_select_tick;
    bool confirmed;
    bool presentation;
    bool menu;
    bool read;
  };
  const Case cases[] = {
      {"after agent select, latch run out", true, 0, false, false, false, true},
      {"agent select never seen", false, -1, false, false, false, false},
      {"agent select 13 ticks ago", true, 20, false, false, false, false},
      {"match confirmed", true, 0, true, false, false, false},
      {"presentation seen", true, 0, false, true, false, false},
      {"client menu recent", true, 0, false, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    readers_.asked.clear();
    // All five conditions are written anew for each case, so nothing carries over even without a
    // reset of the stages.
    StepStageState::instance().agent_select_seen.store(c.seen_agent_select);
    statics().last_agent_select_tick.store(c.last_select_tick);
    statics().match_confirmed.store(c.confirmed);
    statics().agent_locked_by_presentation.store(c.presentation);
    readers_.menu_recent = c.menu;
    pick_up_at(33);
    EXPECT_EQ(readers_.times("loading"), c.read ? 1u : 0u);
  }
}

TEST_F(StepPickupTest, ALockInWithAnUnreadableCardFreezesTheHoverValue) {
  // The hover reader offers a different agent on purpose, so a hover reading that slipped through
  // would show up as a pick.
  edit([](MatchContext& m) { m.agent = "jett"; });
  readers_.lock_in = true;
  readers_.hover = screens::AgentHoverRead{"reyna", false};
  pick_up_at(2);
  EXPECT_TRUE(statics().agent_pick_confirmed.load());
  EXPECT_TRUE(logs_.contains("[OCR-AGENT] ★ pick CONFIRMED — hover value frozen (lock-in row unreadable)"));

  // Tick 6 is a hover tick; the confirmed pick keeps the hover from being read.
  pick_up_at(6);
  // The count covers tick 2 as well: the lock-in is handled before the hover and already shuts it
  // out.
  EXPECT_EQ(readers_.times("hover"), 0u);
  EXPECT_TRUE(rules_.picks.empty());
  EXPECT_EQ(record().agent, "jett");
}

TEST_F(StepPickupTest, TheLockInCardAndTheHoverSetTheAgent) {
  readers_.hover = screens::AgentHoverRead{"reyna", true};
  pick_up_at(3);
  // A hover goes to the rules as a pick and not straight into the record, which is why the test
  // writes the agent itself before the lock-in. The lock-in card does change the record directly.
  EXPECT_EQ(rules_.picks, (std::vector<std::string>{"reyna"}));

  readers_.lock_in = true;
  readers_.lock_in_card = "sova";
  edit([](MatchContext& m) { m.agent = "reyna"; });
  pick_up_at(4);
  EXPECT_EQ(record().agent, "sova");
  EXPECT_TRUE(logs_.contains("[OCR-AGENT] ★ pick CONFIRMED — 'reyna' → 'sova' (lock-in row)"));

  // Once a live round has begun, none of the pre-match agent readers runs.
  reset_step_stages_for_test();
  // With the pick unconfirmed again, only the freeze by the live round can hold the readers back.
  statics().agent_pick_confirmed.store(false);
  statics().agent_frozen_by_match.store(true);
  readers_.asked.clear();
  // Six ticks in a row include even ones and multiples of three, so each of the three readers
  // would have had its turn.
  for (std::uint32_t tick = 0; tick < 6; ++tick) pick_up_at(tick);
  EXPECT_EQ(readers_.times("hover") + readers_.times("lock_in") + readers_.times("presentation"), 0u);
}

// The presentation screen outranks the hover value. It also sets the lock that holds back the
// match confirmation and stamps the time of the agent-select evidence.
TEST_F(StepPickupTest, ThePresentationScreenSetsTheAgentAndLocksIt) {
  edit([](MatchContext& m) { m.agent = "jett"; });
  readers_.presentation = "omen";
  pick_up_at(1);
  EXPECT_EQ(readers_.times("presentation"), 0u) << "odd ticks skip the presentation screen";

  pick_up_at(2);
  EXPECT_EQ(record().agent, "omen");
  EXPECT_TRUE(logs_.contains("[OCR-AGENT] ★ presentation-screen OVERRIDE 'jett' → 'omen'"));
  EXPECT_TRUE(statics().agent_locked_by_presentation.load());
  EXPECT_NE(statics().agent_select_seen_ms.load(), 0u);

  // Seen, with the side known: not read again.
  edit([](MatchContext& m) { m.side = "defending"; });
  // Tick 4 is even, so the cadence would allow a second reading; the count has to stay at 1.
  pick_up_at(4);
  EXPECT_EQ(readers_.times("presentation"), 1u);
}

TEST_F(StepPickupTest, CalibrationDumpsAreCappedBeforeAndAfterTheFirstLiveRound) {
  env_->set("ORVEK_DUMP_CALIBRATION", "1");
  services::reset_switches_for_test();
  // The loop makes five calls more than the cap, each on a tenth tick. The last name ends in 0790,
  // the 80th dump counted from tick 0, and the calls after it write nothing.
  for (std::uint32_t i = 0; i < kMaxCalibrationDumps + 5; ++i)
    pick_up_at(i * 10);
  ASSERT_EQ(readers_.dumps.size(), kMaxCalibrationDumps) << "a forgotten switch must not fill the disk";
  EXPECT_EQ(readers_.dumps.front(), "vsdiag_full_n0000");
  EXPECT_EQ(readers_.dumps.back(), "vsdiag_full_n0790");

  // From here on the dumps get another prefix and a separate count, so the used-up allowance from
  // before the match does not block them.
  statics().agent_frozen_by_match.store(true);
  pick_up_at(1230);
  EXPECT_EQ(readers_.dumps.back(), "livediag_full_n1230") << "the live-round dumps have their own allowance";
  pick_up_at(1231);
  EXPECT_EQ(readers_.dumps.size(), kMaxCalibrationDumps + 1) << "only every tenth tick";
}

}  // namespace
}  // namespace orvek::detection
