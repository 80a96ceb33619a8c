// The match stages of a tick: the match information, the warm-up, the
// in-match overlay with its status pill, and the late RETRO death rows.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "../app/error_code_counts.h"
#include "detection/handover_queues.h"
#include "watch/in_match_overlay.h"
#include "watch/match_info_stage.h"
#include "watch/retro_rows.h"
#include "watch/warm_up_stage.h"
#include "watch_rig.h"

namespace orvek::watch {
namespace {

using namespace std::chrono_literals;
using detection::GameState;

// The defaults describe a living player inside a match, so a test names only what it varies.
detection::DetectionTickResult tick_in(GameState phase, GameState previous, bool died = false, bool in_match = true,
                                       std::uint32_t round = 0) {
  detection::DetectionTickResult result;
  result.phase = phase;
  result.previous_phase = previous;
  result.died = died;
  result.in_match = in_match;
  result.round = round;
  return result;
}

// Sets map, agent and mode together but leaves the side as an earlier write left it.
void set_match_context(std::string map, std::string agent, std::string mode = "competitive") {
  (void)detection::write_match_context([&](detection::MatchContext& context) {
    context.map = std::move(map);
    context.agent = std::move(agent);
    context.mode = std::move(mode);
  });
}

// The buffer length comes from the frame's own dimensions, so the two always agree. Each call
// returns a new object, which lets a test tell frames apart by pointer.
std::shared_ptr<const capture::CaptureFrame> small_frame() {
  capture::CaptureFrame frame{4, 2, {}};
  frame.rgba.assign(frame.expected_size(), 9);
  return std::make_shared<const capture::CaptureFrame>(std::move(frame));
}

// --- match information ---

class MatchInfoStageTest : public testing::WatchRigTest {
 protected:
  // Keeps only the writes to the match information slot, in the order they were made.
  std::vector<std::string> slot_texts() const {
    std::vector<std::string> out;
    for (const auto& [slot, text] : display.slot_writes()) {
      if (slot == app::BridgeSlot::match_info) out.push_back(text);
    }
    return out;
  }
};

TEST_F(MatchInfoStageTest, AnnouncesEachChangeOnceAndFillsTheSlotEveryTick) {
  struct Step {
    const char* name;
    std::uint64_t gen;
    MatchInfo info;
    bool announced;
  };
  // Fields are given by position: map first, agent last, with mode and side between them left
  // empty.
  const MatchInfo ascent{"Ascent", "", "", ""};
  const MatchInfo ascent_jett{"Ascent", "", "", "Jett"};
  const std::array<Step, 5> steps{{
      {"nothing known yet", 1, {}, false},
      {"the map", 1, ascent, true},
      {"the same map again", 1, ascent, false},
      {"the agent joins", 1, ascent_jett, true},
      {"a new session announces it again", 2, ascent_jett, true},
  }};
  // Running totals over the five steps: the events go 0, 1, 1, 2, 3 and the slot writes 0, 1, 2,
  // 3, 4. The repeated map raises only the second, and empty information raises neither.
  std::size_t events = 0;
  std::size_t slots = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    announce_match_info(app, display, step.gen, step.info);
    events += step.announced ? 1 : 0;
    slots += step.info.empty() ? 0 : 1;
    EXPECT_EQ(app.events_named("match-info-detected").size(), events);
    EXPECT_EQ(slot_texts().size(), slots);
  }
  const auto last = app.events_named("match-info-detected").back();
  EXPECT_EQ(core::dump_json(last.payload), R"({"agent":"Jett","map":"Ascent","mode":"","side":""})");
  EXPECT_EQ(slot_texts().back(), R"({"agent":"Jett","map":"Ascent","mode":"","side":""})");
  // The remembered key is the generation, a # and the payload. That is why the same map and agent
  // are announced again when the generation goes from 1 to 2.
  EXPECT_EQ(LastMatchInfoKey::instance().text(), R"(2#{"agent":"Jett","map":"Ascent","mode":"","side":""})");
}

TEST_F(MatchInfoStageTest, ReadsTheMatchContextAndADamagedKeyAnnouncesEveryTick) {
  (void)detection::write_match_context([](detection::MatchContext& context) {
    context.map = "Bind";
    context.mode = "unrated";
    context.side = "attacking";
    context.agent = "Sova";
  });
  const MatchInfo info = read_match_info();
  EXPECT_EQ(core::dump_json(info.payload()), R"({"agent":"Sova","map":"Bind","mode":"unrated","side":"attacking"})");

  // A damaged key cannot show that the information is unchanged, so both calls announce. After
  // clear(), the first call announces and stores its key and the second finds it, which makes
  // three events and not four.
  LastMatchInfoKey::instance().poison_for_test();
  announce_match_info(app, display, 1, info);
  announce_match_info(app, display, 1, info);
  EXPECT_EQ(app.events_named("match-info-detected").size(), 2u);
  LastMatchInfoKey::instance().clear();
  announce_match_info(app, display, 1, info);
  announce_match_info(app, display, 1, info);
  EXPECT_EQ(app.events_named("match-info-detected").size(), 3u) << "a cleared key is sound again";
}

// --- warm-up ---

class WarmUpStageTest : public testing::WatchRigTest {
 protected:
  // Opens every gate of the warm-up: map, agent and a mode with rounds, a match id, a login and a
  // confirmed agent pick. A test then closes only the gate it is about.
  WarmUpStageTest() {
    set_match_context("Ascent", "Jett");
    MatchReportState::instance().set_match_id("match-1");
    (void)app::auth_session().update_auth_token(testing::kToken);
    detection::detection_statics().agent_pick_confirmed.store(true);
  }

  // The default argument is evaluated on each call, so every tick without an explicit frame gets a
  // new one.
  void tick(GameState phase = GameState::AgentSelect, std::shared_ptr<const capture::CaptureFrame> frame = small_frame()) {
    stage.every_tick(tick_in(phase, phase), read_match_info(), frame);
  }

  WarmUpStage stage{ports};
};

TEST_F(WarmUpStageTest, OncePerPairAndOncePerTenMinutes) {
  const auto frame = small_frame();
  tick(GameState::AgentSelect, frame);
  ASSERT_EQ(ports.warm_ups.size(), 1u);
  const WarmUpRequest& sent = ports.warm_ups[0];
  EXPECT_EQ(sent.map, "Ascent");
  EXPECT_EQ(sent.agent, "Jett");
  EXPECT_EQ(sent.token, testing::kToken);
  EXPECT_EQ(sent.match_id, std::optional<std::string>("match-1"));
  // Compares the pointers, not the pixels, so an equal copy of the frame would fail.
  EXPECT_EQ(sent.frame, frame) << "the tick's frame is shared, not copied";
  EXPECT_EQ(WarmUpStatics::instance().last_warmup_at.load(), core::wall_clock_ms());

  tick();
  EXPECT_EQ(ports.warm_ups.size(), 1u) << "the same pair";

  set_match_context("Ascent", "Sova");
  // One millisecond short of the 600,000 that make ten minutes. The next tick at exactly 600,000
  // goes through, so the limit itself is already late enough. It also shows that the refused pair
  // was not remembered, or it would be turned away as a repeat.
  clock->advance(599'999ms);
  tick();
  EXPECT_EQ(ports.warm_ups.size(), 1u) << "another pair within ten minutes";
  clock->advance(1ms);
  tick();
  ASSERT_EQ(ports.warm_ups.size(), 2u) << "ten minutes on";
  EXPECT_EQ(ports.warm_ups[1].agent, "Sova");
}

TEST_F(WarmUpStageTest, GatesThatLeaveThePairUntried) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    GameState phase;
    bool with_frame;
  };
  // Each entry closes one gate. The live-round case relies on match_confirmed being off, since a
  // confirmed match opens the warm-up in its rounds even without an agent pick.
  const std::array<Case, 6> cases{{
      {"no match id yet", [] { MatchReportState::instance().clear_match_id(); }, GameState::AgentSelect, true},
      {"agent not locked in", [] { detection::detection_statics().agent_pick_confirmed.store(false); },
       GameState::AgentSelect, true},
      {"live round of an unconfirmed match", [] { detection::detection_statics().agent_pick_confirmed.store(false); },
       GameState::LiveRound, true},
      {"no map", [] { set_match_context("", "Jett"); }, GameState::AgentSelect, true},
      {"round-less mode", [] { set_match_context("Ascent", "Jett", "deathmatch"); }, GameState::AgentSelect, true},
      {"a whole-screen frame", [] {}, GameState::AgentSelect, false},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A stage remembers the pair it last tried, so each case needs a new one to start with nothing
    // remembered.
    WarmUpStage fresh{ports};
    ports.warm_ups.clear();
    set_match_context("Ascent", "Jett");
    MatchReportState::instance().set_match_id("match-1");
    detection::detection_statics().agent_pick_confirmed.store(true);
    // Runs after all gates were opened again and before the match information is read, so the
    // case's change is the only thing in the way.
    c.arrange();
    fresh.every_tick(tick_in(c.phase, c.phase), read_match_info(), c.with_frame ? small_frame() : nullptr);
    EXPECT_TRUE(ports.warm_ups.empty());
    // A refused tick must not start the ten minutes either, or the tick below would be refused for
    // that reason.
    EXPECT_EQ(WarmUpStatics::instance().last_warmup_at.load(), 0);

    // Once the gate opens the same pair warms up: it was not remembered.
    set_match_context("Ascent", "Jett");
    MatchReportState::instance().set_match_id("match-1");
    detection::detection_statics().agent_pick_confirmed.store(true);
    fresh.every_tick(tick_in(GameState::AgentSelect, GameState::AgentSelect), read_match_info(), small_frame());
    EXPECT_EQ(ports.warm_ups.size(), 1u);
    // The time of the last warm-up is shared by all stages, so it would hold back the next case if
    // it stayed.
    WarmUpStatics::instance().reset_for_test();
  }
}

TEST_F(WarmUpStageTest, TheRoundsOfAConfirmedMatchOrThePresentationScreenAlsoOpenIt) {
  detection::detection_statics().agent_pick_confirmed.store(false);
  detection::detection_statics().match_confirmed.store(true);
  tick(GameState::LiveRound);
  EXPECT_EQ(ports.warm_ups.size(), 1u);

  // Both limits have to be lifted for a second warm-up of the same pair: the new stage has no
  // remembered pair, and resetting the statics ends the ten minutes. The fake's list is kept, so
  // the count goes from 1 to 2.
  WarmUpStage other{ports};
  WarmUpStatics::instance().reset_for_test();
  detection::detection_statics().match_confirmed.store(false);
  // With the match unconfirmed and no pick recorded, this flag alone opens the gate, here in the
  // Loading phase.
  detection::detection_statics().agent_locked_by_presentation.store(true);
  other.every_tick(tick_in(GameState::Loading, GameState::Loading), read_match_info(), small_frame());
  EXPECT_EQ(ports.warm_ups.size(), 2u);
}

TEST_F(WarmUpStageTest, WithoutALoginThePairIsRememberedAndNotTriedAgain) {
  // Removes the login the fixture made and leaves every other gate open.
  app::auth_session().reset_for_test();
  tick();
  EXPECT_TRUE(ports.warm_ups.empty());
  EXPECT_EQ(WarmUpStatics::instance().last_warmup_at.load(), 0) << "the ten minutes do not start";
  (void)app::auth_session().update_auth_token(testing::kToken);
  tick();
  // The login is back and the ten minutes never started, so only the remembered pair can be what
  // holds this tick back.
  EXPECT_TRUE(ports.warm_ups.empty());
}

TEST_F(WarmUpStageTest, AThreadThatCannotStartIsLoggedCountedAndSkipped) {
  ports.warm_up_answer = fail("thread_spawn_failed", "Resource temporarily unavailable");
  tick();
  // The fake records a request even when it answers with a failure, so this entry is the failed
  // attempt.
  EXPECT_EQ(ports.warm_ups.size(), 1u);
  EXPECT_TRUE(logs.contains(
      "[WARMUP] warm-up thread could not start (Resource temporarily unavailable) — warm-up skipped"));
  EXPECT_EQ(app::testing::counted_error_codes(), (std::vector<std::string>{"warmup_spawn_failed"}));

  // The tick goes on, and the pair is not hammered tick after tick.
  ports.warm_up_answer = {};
  tick();
  // The port would accept a request by now, so the unchanged count shows that the stage did not
  // ask again.
  EXPECT_EQ(ports.warm_ups.size(), 1u);
}

// --- in-match overlay and status pill ---

class InMatchOverlayTest : public testing::WatchRigTest {
 protected:
  void tick(const detection::DetectionTickResult& result) { overlay.every_tick(result, shown); }

  // Collects the pill events sent to the app; status_slots collects the same state as text written
  // to the display bridge. A hidden overlay stops the first but not the second.
  std::vector<core::Json> pills() const {
    std::vector<core::Json> out;
    for (const auto& event : app.events_named("overlay-status")) out.push_back(event.payload);
    return out;
  }
  std::vector<std::string> status_slots() const {
    std::vector<std::string> out;
    for (const auto& [slot, text] : display.slot_writes()) {
      if (slot == app::BridgeSlot::status) out.push_back(text);
    }
    return out;
  }

  // Starts with the overlay visible and the native host not running, the state in which the
  // overlay is raised on each in-match tick.
  InGameDisplayState shown{.host_running = false, .visible = true};
  InMatchOverlay overlay{app, display, ports};
};

TEST_F(InMatchOverlayTest, TheFirstRoundTickBringsTheOverlayUpOncePerGameSession) {
  // The last argument takes the in-match flag away, so neither showing nor raising may happen.
  tick(tick_in(GameState::AgentSelect, GameState::AgentSelect, false, false));
  EXPECT_EQ(ports.count("show_overlay"), 0u);
  EXPECT_EQ(ports.count("raise_overlay"), 0u) << "not in a round";

  tick(tick_in(GameState::BuyPhase, GameState::AgentSelect));
  EXPECT_EQ(ports.count("show_overlay"), 1u);
  EXPECT_TRUE(logs.contains("[ORVEK] Overlay shown (match confirmed)"));
  const auto statuses = app.events_named("status-update");
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(core::dump_json(statuses[0].payload), R"({"message":"Maç tespit edildi! Koç aktif. 🎯","status":"watching"})");

  tick(tick_in(GameState::LiveRound, GameState::BuyPhase));
  EXPECT_EQ(ports.count("show_overlay"), 1u);
  EXPECT_EQ(ports.count("raise_overlay"), 2u) << "kept on top while the web-view window stands in";

  shown.host_running = true;
  tick(tick_in(GameState::PostRound, GameState::LiveRound));
  EXPECT_EQ(ports.count("raise_overlay"), 2u) << "the native host keeps its own place";

  // Closing the game arms the one-time showing again; without this call the next round tick would
  // not bring the overlay up a second time.
  overlay.on_game_closed();
  // Switched before the second announcement, so the changed text shows that the language is looked
  // up when the message is made.
  app::app_state().ui_english.store(true);
  tick(tick_in(GameState::BuyPhase, GameState::PostRound));
  EXPECT_EQ(ports.count("show_overlay"), 2u) << "the game came back";
  EXPECT_EQ(app.events_named("status-update").back().payload["message"], "Match detected! Coach active. 🎯");
}

TEST_F(InMatchOverlayTest, ThePillFollowsTheDeathUntilTheNextLiveRound) {
  struct Step {
    const char* name;
    GameState phase;
    GameState previous;
    bool died;
    const char* state;  // nullptr: no pill this tick
  };
  // The steps share one overlay, and each depends on the death state the earlier ones left. The
  // move from PostRound to BuyPhase clears a death. In the sixth step a round start and a death
  // arrive in the same tick, and the death must win. The last step clears that death again.
  const std::array<Step, 8> steps{{
      {"alive in the round", GameState::LiveRound, GameState::BuyPhase, false, "alive"},
      {"the death", GameState::LiveRound, GameState::LiveRound, true, "dead"},
      {"still dead after the death tick", GameState::LiveRound, GameState::LiveRound, false, "dead"},
      {"through the round's end", GameState::PostRound, GameState::LiveRound, false, "dead"},
      {"a buy phase after the round is a new round", GameState::BuyPhase, GameState::PostRound, false, "alive"},
      {"the next death", GameState::LiveRound, GameState::BuyPhase, true, "dead"},
      {"the match leaves its rounds", GameState::MatchEnded, GameState::LiveRound, false, nullptr},
      {"a live round starts afresh", GameState::LiveRound, GameState::BuyPhase, false, "alive"},
  }};
  // Rises only on steps that expect a pill, so the step outside the rounds must leave the number
  // of events unchanged.
  std::size_t count = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    tick(tick_in(step.phase, step.previous, step.died));
    if (step.state == nullptr) {
      EXPECT_EQ(pills().size(), count);
      continue;
    }
    ASSERT_EQ(pills().size(), ++count);
    EXPECT_EQ(pills().back()["state"], step.state);
  }
}

TEST_F(InMatchOverlayTest, ADeathTheBuyPhaseCarriesStaysOnlyWhileTheBuyPhaseLasts) {
  tick(tick_in(GameState::LiveRound, GameState::LiveRound, true));
  // An unconfirmed round-start tick in the menus keeps the latch.
  tick(tick_in(GameState::BuyPhase, GameState::BuyPhase, false, false));
  // The previous phase is BuyPhase and not PostRound, so no new round is seen and the earlier
  // death still shows.
  tick(tick_in(GameState::BuyPhase, GameState::BuyPhase));
  EXPECT_EQ(pills().back()["state"], "dead");
}

TEST_F(InMatchOverlayTest, PendingDeathEvidenceAndTheRoundNumber) {
  struct Case {
    const char* name;
    std::uint8_t ring;
    bool latched;
    bool confirmed;
    const char* state;
    std::uint32_t round;
  };
  // Each tick passes round 4: a confirmed match shows 4 + 1 = 5 and an unconfirmed one shows 0. A
  // non-zero ring turns the pill to dead only while the death is not latched. The last case also
  // shows that the dead pill before it was not remembered, since the same overlay goes back to
  // alive.
  const std::array<Case, 4> cases{{
      {"nothing seen, unconfirmed match", 0, false, false, "alive", 0},
      {"confirmed: round counter + 1", 0, false, true, "alive", 5},
      {"death evidence not latched yet", 0b010, false, true, "dead", 5},
      {"evidence of a latched death", 0b001, true, true, "alive", 5},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto& statics = detection::detection_statics();
    statics.death_positive_ring.store(c.ring);
    statics.died_this_round.store(c.latched);
    statics.match_confirmed.store(c.confirmed);
    tick(tick_in(GameState::BuyPhase, GameState::BuyPhase, false, true, 4));
    const core::Json expected{{"active", true}, {"lang", "tr"}, {"round", c.round}, {"state", c.state}};
    EXPECT_EQ(pills().back(), expected);
    EXPECT_EQ(app.events_named("overlay-status").back().window, "overlay");
    // The bridge gets the same JSON as the event, only as text.
    EXPECT_EQ(status_slots().back(), core::dump_json(expected));
  }
  // The widget is looked up once per tick, so four cases make four calls.
  EXPECT_EQ(ports.count("find_widget"), cases.size());
}

TEST_F(InMatchOverlayTest, ASuppressedOverlayGetsNoEventButTheBridgeStillDoes) {
  // Hiding the overlay drops the event, yet the slot is still written. Without the in-match flag,
  // as in the second tick, neither happens.
  app::app_state().native_overlay_hidden.store(true);
  tick(tick_in(GameState::LiveRound, GameState::LiveRound));
  EXPECT_TRUE(pills().empty());
  EXPECT_EQ(status_slots().size(), 1u);

  tick(tick_in(GameState::LiveRound, GameState::LiveRound, false, false));
  EXPECT_EQ(status_slots().size(), 1u) << "no pill without the in-match flag";
}

// --- late RETRO death rows ---

class RetroRowsTest : public testing::WatchRigTest {
 protected:
  // The queues are shared by the whole process, so they are emptied on both sides of a test to
  // keep entries from reaching another one.
  RetroRowsTest() { detection::HandoverQueues::instance().reset_for_test(); }
  ~RetroRowsTest() override { detection::HandoverQueues::instance().reset_for_test(); }

  // Adds a row that does not count as a death, with no known killer unless one is given.
  static void row(std::uint32_t round, std::string killer = {}) {
    RoundFeedback feedback = new_report_round(round, "1-0", 1);
    feedback.killer_info = std::move(killer);
    report_round_list().push_round_record(std::move(feedback));
  }
};

TEST_F(RetroRowsTest, TheNewestRowOfTheRoundBecomesADeath) {
  row(3);
  row(4);
  row(4);
  row(5, "killed by Ana");
  // The rows sit at indexes 0 to 3 for rounds 3, 4, 4 and 5. The entry for round 4 therefore lands
  // on index 2, the one for round 5 on index 3, and the one for round 9 finds no row.
  detection::queue_retro_report_row(4, "killed by Neo");
  detection::queue_retro_report_row(5, "killed by Rex");
  detection::queue_retro_report_row(9, "killed by Zed");
  apply_retro_death_rows();

  const auto rows = report_round_list().copy();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_FALSE(rows[0].died);
  EXPECT_FALSE(rows[1].died) << "only the newest row of round 4";
  EXPECT_TRUE(rows[2].died);
  EXPECT_EQ(rows[2].killer_info, "killed by Neo");
  EXPECT_TRUE(rows[3].died);
  EXPECT_EQ(rows[3].killer_info, "killed by Ana") << "a known killer stays";
  EXPECT_EQ(logs.count("[REPORT] round"), 2u) << "a round without a row logs nothing";
  EXPECT_TRUE(logs.contains("RETRO died=true killer="));
  // Applying takes every entry out of the queue, including the one for round 9, so an entry
  // without a row is not kept for a later tick.
  EXPECT_TRUE(detection::take_pending_report_rows().empty());
}

TEST_F(RetroRowsTest, ADamagedListDropsTheRows) {
  row(2);
  // Damages the list before the entry is queued, so applying it finds no usable rows. The entry is
  // still taken from the queue and is not kept for another attempt.
  report_round_list().poison_for_test();
  detection::queue_retro_report_row(2, "killed by Neo");
  apply_retro_death_rows();
  EXPECT_TRUE(detection::take_pending_report_rows().empty());
  EXPECT_FALSE(logs.contains("[REPORT]"));
}

}  // namespace
}  // namespace orvek::watch
