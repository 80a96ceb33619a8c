#include "watch/suspended_return.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <optional>

#include "watch/suspended_match.h"
#include "watch_rig.h"

namespace orvek::watch {
namespace {

using namespace std::chrono_literals;
using detection::GameState;

class SuspendedReturnTest : public testing::WatchRigTest {
 protected:
  SuspendedReturnTest() {
    suspended_match_slot().reset_for_test();
    session_state().watch_gen.store(1);
    session_state().watching.store(true);
  }
  ~SuspendedReturnTest() override { suspended_match_slot().reset_for_test(); }

  /// The game came back to a match suspended at `exit_total` (timer disarmed).
  void suspend(std::uint32_t exit_total, bool armed = false) {
    PendingMatch held;
    held.summary.agent = "Jett";
    held.summary.map = "Ascent";
    held.summary.mode = "competitive";
    held.summary.side = "attacking";
    held.summary.round_count = exit_total;
    held.activity_ms = activity_stamp(core::monotonic_ms());
    held.score_total_at_exit = exit_total;
    held.timer_armed = armed;
    ASSERT_TRUE(suspended_match_slot().suspend(std::move(held)));
  }

  static void committed(std::optional<detection::ScorePair> score) {
    (void)detection::write_match_context([&](detection::MatchContext& context) { context.committed_score = score; });
  }

  static detection::DetectionTickResult tick_in(GameState phase, bool in_match) {
    detection::DetectionTickResult result;
    result.phase = phase;
    result.in_match = in_match;
    return result;
  }

  /// A tick of the loop of the current session.
  void decide(GameState phase, bool in_match) {
    decide_suspended_match(app, ports, tick_in(phase, in_match), session_state().watch_gen.load());
  }
};

TEST_F(SuspendedReturnTest, TheFirstReadableScoreTellsTheSameMatchFromANewOne) {
  struct Case {
    const char* name;
    GameState phase;
    bool in_match;
    std::optional<detection::ScorePair> score;
    bool same_match;
    bool new_match;
  };
  const std::array<Case, 5> cases{{
      {"7-5 against 12 at exit", GameState::BuyPhase, true, detection::ScorePair{7, 5}, true, false},
      {"a higher total is the same match too", GameState::LiveRound, true, detection::ScorePair{8, 6}, true, false},
      {"0-0 is a new match", GameState::BuyPhase, true, detection::ScorePair{0, 0}, false, true},
      {"agent select is a new match whatever the score", GameState::AgentSelect, false, std::nullopt, false, true},
      {"a score past 30 decides nothing", GameState::LiveRound, true, detection::ScorePair{31, 2}, false, false},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::reset_watch_world();
    suspended_match_slot().reset_for_test();
    ports.finalized.clear();
    ports.calls.clear();
    logs.clear();
    MatchReportState::instance().set_match_id("old-match");
    suspend(12);
    committed(c.score);

    decide(c.phase, c.in_match);

    EXPECT_EQ(suspended_match_slot().has_pending_match(), !c.same_match && !c.new_match);
    if (c.same_match) {
      EXPECT_TRUE(ports.finalized.empty());
      EXPECT_TRUE(logs.contains("[F19] askıdaki maç kapandı (aynı maça dönüldü — aynı UUID ve round'larla sürüyor)"));
      EXPECT_EQ(detection::get_match_agent(), "Jett") << "the identity of the exit moment is back";
      EXPECT_EQ(detection::get_match_map(), "Ascent");
      EXPECT_EQ(MatchReportState::instance().match_id(), "old-match") << "the match goes on with its id";
    }
    if (c.new_match) {
      ASSERT_EQ(ports.finalized.size(), 1u);
      EXPECT_EQ(ports.finalized[0].end_reason, "valorant_exit");
      EXPECT_TRUE(ports.finalized[0].detached);
      EXPECT_FALSE(ports.finalized[0].no_ui_events);
      EXPECT_TRUE(logs.contains("[F19] askıdaki maç yerine YENİ maç başladı (durum=" +
                                std::string(detection::game_state_name(c.phase)) + ", skor=" +
                                detection::format_committed_score() + ")"));
      EXPECT_TRUE(logs.contains("askıdaki maç çözüldü (yeni maç)"));
      EXPECT_TRUE(MatchReportState::instance().match_id().empty()) << "the new match gets an id of its own";
      EXPECT_EQ(ports.count("reset_between:valorant-exit-resolved"), 1u);
    }
    if (!c.same_match && !c.new_match) {
      EXPECT_TRUE(ports.finalized.empty());
    }
  }
}

TEST_F(SuspendedReturnTest, AnArmedOrMissingMatchIsLeftAlone) {
  decide(GameState::AgentSelect, false);
  EXPECT_TRUE(ports.finalized.empty());

  suspend(12, /*armed=*/true);
  decide(GameState::AgentSelect, false);
  EXPECT_TRUE(suspended_match_slot().has_pending_match()) << "the game-closed path counts an armed match's time";
  EXPECT_TRUE(ports.finalized.empty());

  suspended_match_slot().poison_for_test();
  decide(GameState::AgentSelect, false);
  EXPECT_TRUE(ports.finalized.empty()) << "a damaged slot counts as nothing held";
}

TEST_F(SuspendedReturnTest, TwelveMinutesOutsideAMatchReportItAndAMatchOnScreenRestartsTheWait) {
  suspend(12);
  committed(std::nullopt);

  clock->advance(600'000ms);
  decide(GameState::QueueOrLobby, false);
  decide(GameState::LiveRound, true);  // unreadable score, but a match on screen
  EXPECT_TRUE(suspended_match_slot().has_pending_match());

  clock->advance(719'999ms);
  decide(GameState::QueueOrLobby, false);
  EXPECT_TRUE(suspended_match_slot().has_pending_match()) << "12 minutes since the last match on screen, less 1 ms";
  EXPECT_TRUE(ports.finalized.empty());

  clock->advance(1ms);
  decide(GameState::QueueOrLobby, false);
  EXPECT_FALSE(suspended_match_slot().has_pending_match());
  ASSERT_EQ(ports.finalized.size(), 1u);
  EXPECT_TRUE(logs.contains("[F19] Valorant açık ama 12 dk içinde maça dönülmedi — askıdaki maç 'tamamlanmadı' olarak "
                            "raporlanıyor, izleme sürüyor"));
  EXPECT_TRUE(logs.contains("askıdaki maç çözüldü (oyun açık, maça dönülmedi)"));
  EXPECT_TRUE(session_state().watching.load()) << "watching goes on";
}

TEST_F(SuspendedReturnTest, ResumingRestoresNothingWithoutAHeldMatch) {
  EXPECT_FALSE(resume_pending_identity(true, 12));
  suspend(12);
  EXPECT_TRUE(resume_pending_identity(false, 0)) << "an unreadable return score counts as the exit total";
  EXPECT_EQ(detection::get_match_side(), "attacking") << "no side swap between equal totals";
}

// Reporting the old match may wait for an AI call; a watch started by hand
// meanwhile keeps its own rows, match id and report state.
TEST_F(SuspendedReturnTest, AResolutionThatOutlivesItsSessionLeavesTheNewOneAlone) {
  suspend(12);
  WatchEnv env = env_with([](WatchLoopContext) -> Status { return {}; });
  ports.during_finalize = [&] {
    ASSERT_TRUE(start_watching(env, testing::kToken, /*force=*/true));
    report_round_list().push_round_record(new_report_round(1, "1-0", 1));
    MatchReportState::instance().set_match_id("m-new");
  };
  decide(GameState::AgentSelect, false);
  ASSERT_EQ(ports.finalized.size(), 1u);
  EXPECT_EQ(ports.finalized[0].loop_gen, 1u) << "finalisation knows whose wait it is";
  EXPECT_EQ(ports.count("reset_between:valorant-exit-resolved"), 0u);
  EXPECT_EQ(report_round_list().size(), 1u);
  EXPECT_EQ(MatchReportState::instance().match_id(), "m-new");
  EXPECT_TRUE(logs.contains("askıdaki maç çözülürken yeni izleme oturumu başladı (gen=1)"));
}

}  // namespace
}  // namespace orvek::watch
