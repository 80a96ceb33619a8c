// The agent pick from the hovered agent with its latch, the observed agent
// drift, the enemy-only test and the HUD fallback.
#include "detection/agent_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screens/agent_test_support.h"
#include "detection/death_signal_state.h"
#include "detection/match_reset.h"
#include "detection/record_fixture.h"

namespace orvek::detection {
namespace {

// The rule state and the death signals are singletons, so they are cleared when the fixture is
// built and again when it is destroyed. The reset is a separate function because a table test also
// needs it between its rows.
class AgentRulesTest : public RecordTest {
 protected:
  AgentRulesTest() { reset(); }
  ~AgentRulesTest() override { reset(); }
  static void reset() {
    AgentRuleState::instance().reset_for_test();
    DeathSignalState::instance().reset_for_test();
  }
  // The phase is kept in the detection statics, while the agent and the roster are in the match
  // record. A test that needs both has to set both.
  static void set_phase(GameState phase) { detection_statics().set_phase(phase); }
  void set_agent(const std::string& agent) {
    edit([&](MatchContext& context) { context.agent = agent; });
  }
  void set_roster(std::vector<std::string> roster) {
    edit([&](MatchContext& context) { context.recent_agent_reads = std::move(roster); });
  }
};

TEST_F(AgentRulesTest, HoverOutcomes) {
  // The agent field is the record's value before the hover, and held says whether a suspended
  // match is waiting. The log field is a fragment to look for; when it is empty the log is not
  // checked at all.
  struct Case {
    const char* name;
    GameState phase;
    const char* agent;
    bool held;
    const char* hovered;
    bool role_label;
    AgentPickOutcome outcome;
    const char* agent_after;
    const char* log;
  };
  // In agent select a hover is written even over another agent or while a match is held. Elsewhere
  // a known agent is not replaced, an empty one is filled only when a role label was read with the
  // name, and a held match blocks even that.
  const Case cases[] = {
      {"first hover in agent select", GameState::AgentSelect, "", false, "Sova", false, AgentPickOutcome::First,
       "Sova", "[OCR-AGENT] ★ hover update '' → 'Sova'"},
      {"a new hover in agent select", GameState::AgentSelect, "Sova", false, "Jett", false, AgentPickOutcome::Updated,
       "Jett", "[OCR-AGENT] ★ hover update 'Sova' → 'Jett'"},
      {"agent select writes even while a match is held", GameState::AgentSelect, "Sova", true, "Jett", false,
       AgentPickOutcome::Updated, "Jett", "★ hover update"},
      {"the same agent", GameState::BuyPhase, "Jett", false, "Jett", false, AgentPickOutcome::Same, "Jett", ""},
      {"a nameplate over a locked agent", GameState::BuyPhase, "Jett", false, "Reyna", true, AgentPickOutcome::Ignored,
       "Jett", "[OCR-AGENT] hover 'Reyna' IGNORED outside agent-select (would overwrite locked 'Jett'"},
      {"no agent and no role label", GameState::BuyPhase, "", false, "Reyna", false, AgentPickOutcome::Unanchored, "",
       "(first read without a role label"},
      {"no agent with a role label", GameState::BuyPhase, "", false, "Reyna", true, AgentPickOutcome::First, "Reyna",
       "★ hover update '' → 'Reyna'"},
      {"a held match is not written outside agent select", GameState::LiveRound, "", true, "Reyna", true,
       AgentPickOutcome::Held, "",
       "[OCR-AGENT] hover 'Reyna' HELD — F19 askısı çözülene dek ajan-seçim dışında hover yazılmaz (mevcut '')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs a fresh record and rule state. The phase, the agent and the held flag are set
    // only after the resets, which would otherwise wipe them.
    reset_detection_record_for_test();
    reset();
    logs_.clear();
    set_phase(c.phase);
    set_agent(c.agent);
    AgentRuleState::instance().pending_match_present.store(c.held);
    EXPECT_EQ(confirm_agent_pick(c.hovered, c.role_label, 40), c.outcome);
    EXPECT_EQ(record().agent, c.agent_after);
    if (*c.log != '\0') {
      EXPECT_TRUE(logs_.contains(c.log));
    }
  }
}

TEST_F(AgentRulesTest, DamagedRecordIgnoresTheHover) {
  set_phase(GameState::AgentSelect);
  poison_record();
  // A damaged record reads as empty, which looks just like a match with no agent yet. The hover
  // must not be taken for a first pick, and the latch must stay unarmed.
  EXPECT_EQ(confirm_agent_pick("Sova", true, 3), AgentPickOutcome::Ignored);
  EXPECT_EQ(AgentRuleState::instance().agent_latch_tick.load(), AgentRuleState::kNoTick);
}

TEST_F(AgentRulesTest, LatchIsLoggedOncePerFourteenTicksAndNotAfterARound) {
  set_phase(GameState::AgentSelect);
  auto& latch = AgentRuleState::instance().agent_latch_tick;
  EXPECT_EQ(confirm_agent_pick("Sova", false, 100), AgentPickOutcome::First);
  EXPECT_EQ(latch.load(), 100u);
  // Arming stamps two things: the frame number in the latch, and the current time as the last
  // moment agent select was seen.
  EXPECT_EQ(detection_statics().agent_select_seen_ms.load(), mono_now());
  EXPECT_TRUE(logs_.contains("[OCR-AGENT] latch armed (hover 'Sova', state=AgentSelect, outcome=First, frame 100)"));

  // The same hover re-arms every tick but logs again only 14 ticks after the last arm.
  for (std::uint32_t tick = 101; tick <= 113; ++tick) EXPECT_EQ(confirm_agent_pick("Sova", false, tick), AgentPickOutcome::Same);
  EXPECT_EQ(logs_.count("latch armed"), 1u);
  // Each tick from 101 to 113 moved the latch on by one, so the gap never grew and nothing was
  // logged. The next call at 127 is 14 ticks after 113, which is enough for a second line.
  EXPECT_EQ(latch.load(), 113u);
  (void)confirm_agent_pick("Sova", false, 127);
  EXPECT_EQ(logs_.count("latch armed"), 2u);

  // Outside agent select, Same does not arm.
  set_phase(GameState::BuyPhase);
  (void)confirm_agent_pick("Sova", false, 200);
  EXPECT_EQ(latch.load(), 127u);

  // Once a round is counted nothing is stamped.
  set_phase(GameState::AgentSelect);
  // A counted round means play has begun. The time stamp is set to zero first so that a new stamp
  // would show. The pick itself is still written as Updated; only the latch and the time stay
  // untouched.
  detection_statics().round_count.store(1);
  detection_statics().agent_select_seen_ms.store(0);
  EXPECT_EQ(confirm_agent_pick("Jett", false, 300), AgentPickOutcome::Updated);
  EXPECT_EQ(latch.load(), 127u);
  EXPECT_EQ(detection_statics().agent_select_seen_ms.load(), 0u);
}

TEST_F(AgentRulesTest, FullResetDisarmsTheLatch) {
  set_phase(GameState::AgentSelect);
  (void)confirm_agent_pick("Sova", false, 5);
  // The latch held tick 5, so without the reset the hover at tick 6 would be only one tick later
  // and would not log. The count of 2 below is one line from before the reset and one from after.
  reset_match_state();
  EXPECT_EQ(AgentRuleState::instance().agent_latch_tick.load(), AgentRuleState::kNoTick);
  EXPECT_EQ(detection_statics().agent_select_seen_ms.load(), 0u);
  // The next hover logs its latch again at once.
  (void)confirm_agent_pick("Sova", false, 6);
  EXPECT_EQ(logs_.count("latch armed"), 2u);
}

// The function works on its arguments alone, so no fixture is needed. Names match whatever their
// letter case, an ally of the same name overrides the roster, and an empty roster never marks
// anyone as an enemy.
TEST(EnemyOnlyAgentTest, RosterWithoutTheAllies) {
  struct Case {
    const char* name;
    const char* agent;
    std::vector<std::string> roster;
    std::vector<std::string> allies;
    bool expected;
  };
  const Case cases[] = {
      {"in the roster only", "reyna", {"omen", "Reyna"}, {"sova"}, true},
      {"also an ally", "reyna", {"reyna"}, {"REYNA"}, false},
      {"not in the roster", "jett", {"reyna"}, {}, false},
      {"an empty roster", "jett", {}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_enemy_only_agent(c.agent, c.roster, c.allies), c.expected);
  }
}

TEST_F(AgentRulesTest, DriftIsConfirmedByTwoReadsWithinFifteenSeconds) {
  set_agent("Jett");
  // The first differing read only stores a candidate. The same name 5 s later confirms it and is
  // returned to the caller.
  EXPECT_EQ(check_agent_drift("Reyna", 4), std::nullopt);
  advance_ms(5'000);
  EXPECT_EQ(check_agent_drift("Reyna", 4), std::optional<std::string>("Reyna"));
  EXPECT_EQ(logs_.count("[AGENT-DRIFT] mevcut='Jett' okunan='Reyna' (round 4) — iki karede doğrulandı; YAZIM YOK"),
            1u);
  const auto events = services::telemetry_queue().snapshot();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, "agent_drift");
  // A confirmed drift is logged and queued as one telemetry event, but the agent in the record is
  // left as it was.
  EXPECT_EQ(record().agent, "Jett");
  // A confirmed drift starts over.
  EXPECT_EQ(check_agent_drift("Reyna", 4), std::nullopt);
}

TEST_F(AgentRulesTest, DriftRestartsAfterSixteenSeconds) {
  set_agent("Jett");
  EXPECT_EQ(check_agent_drift("Reyna", 2), std::nullopt);
  advance_ms(16'000);
  EXPECT_EQ(check_agent_drift("Reyna", 2), std::nullopt);
  // The late read is not thrown away: it becomes the first read of a new candidate, so the count
  // is 1. The 15 s that follow are measured from this read.
  EXPECT_EQ(AgentRuleState::instance().drift_candidate.read().count, 1u);
  advance_ms(15'000);  // exactly 15 s is not stale
  EXPECT_EQ(check_agent_drift("Reyna", 2), std::optional<std::string>("Reyna"));
}

TEST_F(AgentRulesTest, NoDriftForTheSameAgentOrAnEnemy) {
  set_agent("Jett");
  set_roster({"reyna"});
  struct Case {
    const char* name;
    const char* read;
  };
  const Case cases[] = {{"the agent in other letter case", "JETT"}, {"an enemy-only name", "reyna"}, {"nothing", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two reads would confirm a real drift, so three show that these names are never taken as
    // candidates.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(check_agent_drift(c.read, 1), std::nullopt);
  }
  EXPECT_FALSE(logs_.contains("[AGENT-DRIFT]"));

  // A read of the agent clears a waiting candidate.
  EXPECT_EQ(check_agent_drift("Sova", 1), std::nullopt);
  // This read matches the known agent and drops the waiting "Sova". Without that, the next "Sova"
  // would be the second read and would confirm a drift.
  EXPECT_EQ(check_agent_drift("jett", 1), std::nullopt);
  EXPECT_EQ(check_agent_drift("Sova", 1), std::nullopt);
  EXPECT_FALSE(logs_.contains("[AGENT-DRIFT]"));
}

TEST_F(AgentRulesTest, NoAgentMeansNoDrift) {
  // With no agent in the record there is nothing to drift from, however often the same name is
  // read.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(check_agent_drift("Reyna", 1), std::nullopt);
}

// Runs the fallback through the HUD reader. The frame is a plain one, and the text comes from the
// scripted session.
class AgentFallbackTest : public AgentRulesTest {
 protected:
  capture::CaptureFrame frame_ = screens::test::plain_frame();
  /// One HUD read of `agent` (the reader stops at its first match).
  void read_once(const std::string& agent, std::uint32_t tick) {
    // The session is kept in a named variable so that it lives until the reconcile call has
    // returned.
    const auto session = screens::test::scripted({agent, "", ""});
    reconcile_agent_drift(frame_, "PostRound", tick);
  }
};

TEST_F(AgentFallbackTest, FillsAnEmptyAgentAfterTwoReads) {
  read_once("sova", 10);
  // One read leaves the record empty and only logs the candidate. The second, 3 s later, agrees
  // and is written.
  EXPECT_EQ(record().agent, "");
  EXPECT_TRUE(logs_.contains("[OCR-AGENT] aday 'sova' — ikinci onay bekleniyor (PostRound frame 10)"));
  advance_ms(3'000);
  read_once("sova", 11);
  EXPECT_EQ(record().agent, "sova");
  EXPECT_TRUE(logs_.contains("[OCR-AGENT] PostRound fallback: 'sova' İKİ karede doğrulandı (frame 11)"));
}

TEST_F(AgentFallbackTest, StaleOrChangedCandidateStartsAgain) {
  read_once("sova", 1);
  advance_ms(16'000);
  read_once("sova", 2);
  // The stale "sova" starts again at one, and "omen" then replaces it as a new candidate, also at
  // one. Only the second "omen" in a row reaches two and is written.
  EXPECT_TRUE(logs_.contains("[OCR-AGENT] aday 'sova' BAYAT (>15s) — sayım sıfırdan"));
  EXPECT_EQ(record().agent, "");
  read_once("omen", 3);
  EXPECT_EQ(record().agent, "");
  read_once("omen", 4);
  EXPECT_EQ(record().agent, "omen");
}

TEST_F(AgentFallbackTest, RejectsEnemiesAndLeavesAKnownAgent) {
  set_roster({"sova", "omen"});
  // Three reads are more than the two a valid name needs, so the empty agent is due to the enemy
  // test and not to too few reads.
  for (std::uint32_t tick = 1; tick <= 3; ++tick) read_once("sova", tick);
  EXPECT_EQ(record().agent, "");
  EXPECT_TRUE(logs_.contains(
      "[OCR-AGENT] PostRound aday 'sova' REDDEDILDI — DUSMAN roster'inda [\"sova\", \"omen\"], muttefik listesinde yok "
      "(frame 1)"));

  // "reyna" is not in the roster, so the enemy test does not stop it. What keeps the fallback from
  // collecting a candidate here is that the record already has an agent.
  set_agent("jett");
  logs_.clear();
  read_once("reyna", 5);
  read_once("reyna", 6);
  EXPECT_EQ(record().agent, "jett");
  EXPECT_FALSE(logs_.contains("[OCR-AGENT] aday"));
}

}  // namespace
}  // namespace orvek::detection
