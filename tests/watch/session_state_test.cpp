/*
 * Checks how a watch session ends and what its end leaves behind. A test marks a session as
 * running by writing the generation, the watching flag and the round count, then stops it with a
 * reason, through the panic guard or through the expired-login teardown. The stop that finds the
 * session running reports one event and fills a last-stop slot, which is emptied by reading it.
 * All this state is process-wide, so the fixture resets it around each test, and loops reset what
 * their next pass would otherwise see.
 */
#include "watch/session_state.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "../app/neighbour_fakes.h"
#include "coach/feedback_delivery.h"
#include "core/log_capture.h"
#include "core/test_clock.h"
#include "detection/match_context.h"
#include "services/test_env.h"
#include "watch/ai_notices.h"
#include "watch/round_queue.h"
#include "watch/watch_session.h"
#include "watch_fakes.h"

namespace orvek::watch {
namespace {

using testing::reset_watch_world;
using testing::stopped_events;

class SessionStateTest : public ::testing::Test {
 protected:
  // The reset runs once before the test and once after it. A destructor's body runs before the
  // members are destroyed, so the second reset still has the test clock and environment in place.
  SessionStateTest() { reset_watch_world(); }
  ~SessionStateTest() override { reset_watch_world(); }

  // Writes only the fields that a stop reads. No watch thread runs, so nothing else changes the
  // state during a test.
  static void start_session(std::uint64_t gen, std::uint32_t rounds) {
    session_state().watch_gen.store(gen);
    session_state().watching.store(true);
    detection::detection_statics().round_count.store(rounds);
  }

  // Members are built in this order and destroyed in reverse, so the clock and environment exist
  // before the fakes and outlive them.
  core::ScopedTestClock clock;
  services::ScopedTestEnv env;
  app::testing::FakeNeighbourSet fakes;
  log::LogCapture logs;
};

TEST_F(SessionStateTest, EveryStopReasonCarriesItsCodeInTheWatchStoppedEvent) {
  struct Case {
    StopReason reason;
    const char* code;
  };
  // The rows must stay in the order of the enum, since the loop checks each value against its
  // index. A new reason needs its row at the matching position.
  const std::array<Case, 13> cases{{
      {StopReason::match_end, "match_end"},       {StopReason::match_end_forced, "match_end_forced"},
      {StopReason::game_closed, "game_closed"},   {StopReason::user_stop, "user_stop"},
      {StopReason::signout, "signout"},           {StopReason::auth_teardown, "auth_teardown"},
      {StopReason::stop_other, "stop_other"},     {StopReason::stop_unknown, "stop_unknown"},
      {StopReason::auth_clear, "auth_clear"},     {StopReason::auth_expired, "auth_expired"},
      {StopReason::app_exit, "app_exit"},         {StopReason::restart, "restart"},
      {StopReason::watch_panic, "watch_panic"},
  }};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].code);
    EXPECT_EQ(static_cast<std::size_t>(cases[i].reason), i) << "the value is the position in the table";
    // Events add up across passes. Without this reset the second pass would find two events and
    // fail the exact comparison.
    services::reset_telemetry_for_test();
    // Each pass needs a new start, because the stop of the previous one has turned the watching
    // flag off and a stop while idle records nothing.
    start_session(1, 7);
    EXPECT_TRUE(stop_watch_with_reason(cases[i].reason));
    EXPECT_EQ(stopped_events(), (std::vector<std::pair<std::string, std::uint32_t>>{{cases[i].code, 7}}));
  }
}

TEST_F(SessionStateTest, StopRecordsRoundCountAndCommittedScoreWithoutTouchingStopGen) {
  start_session(4, 9);
  ASSERT_TRUE(stop_watch_with_reason(StopReason::match_end));
  EXPECT_FALSE(session_state().watching.load());
  // The generation is 4, yet an ordinary stop leaves stop_gen at 0. The panic path is different
  // and writes its generation there.
  EXPECT_EQ(session_state().stop_gen.load(), 0u);
  const auto last = session_state().take_last_stop();
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(*last, (LastStop{9, detection::format_committed_score()}));
  EXPECT_FALSE(session_state().take_last_stop().has_value()) << "taking empties the slot";
}

TEST_F(SessionStateTest, StopWhileIdleRecordsNothing) {
  // The fixture's reset leaves no session running, so the call must return false and leave neither
  // an event nor a last stop.
  EXPECT_FALSE(stop_watch_with_reason(StopReason::app_exit));
  EXPECT_TRUE(stopped_events().empty());
  EXPECT_FALSE(session_state().take_last_stop().has_value());
}

TEST_F(SessionStateTest, RacingStopsRecordExactlyOneStop) {
  // One pass might happen to run the threads one after another. Fifty passes give the stops many
  // chances to overlap.
  for (int round = 0; round < 50; ++round) {
    services::reset_telemetry_for_test();
    start_session(1, 3);
    std::atomic<bool> go{false};
    std::atomic<int> winners{0};
    std::vector<std::jthread> stoppers;
    const std::array<StopReason, 4> reasons{StopReason::match_end, StopReason::app_exit, StopReason::user_stop,
                                            StopReason::auth_clear};
    for (const StopReason reason : reasons) {
      // The reason is captured by value, because the loop variable may be gone before the thread
      // reads it. The counters outlive the threads and can be captured by reference.
      stoppers.emplace_back([&, reason] {
        while (!go.load()) std::this_thread::yield();
        if (stop_watch_with_reason(reason)) winners.fetch_add(1);
      });
    }
    go.store(true);
    // Destroying a jthread joins it, so all four stops have finished before the winners and events
    // are counted.
    stoppers.clear();
    ASSERT_EQ(winners.load(), 1);
    ASSERT_EQ(stopped_events().size(), 1u);
  }
}

TEST_F(SessionStateTest, DamagedLastStopSlotDropsTheRecordAndReadsEmpty) {
  // A good record is stored before the damage. The empty read at the end shows that neither this
  // old record nor the later one comes out of a damaged slot.
  session_state().record_last_stop(3, "1 - 2");
  session_state().poison_last_stop_for_test();
  session_state().record_last_stop(5, "3 - 2");
  EXPECT_FALSE(session_state().take_last_stop().has_value());
}

TEST_F(SessionStateTest, PanicGuardLeavesAStaleOrStoppedSessionAlone) {
  struct Case {
    const char* name;
    std::uint64_t guard_gen;
    std::uint64_t current_gen;
    bool watching;
  };
  // The guard acts only if its generation is the current one and the session still runs. Rows one
  // and two fail the first condition, 0 against 1 and 3 against 4. Row three matches at 2 but has
  // already stopped.
  const std::array<Case, 3> cases{{
      {"generation 0", 0, 1, true},
      {"older generation", 3, 4, true},
      {"already stopped", 2, 2, false},
  }};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_watch_world();
    logs.clear();
    session_state().watch_gen.store(c.current_gen);
    session_state().watching.store(c.watching);
    on_watch_thread_panic(fakes.app, fakes.display, c.guard_gen);
    EXPECT_EQ(session_state().watching.load(), c.watching);
    EXPECT_EQ(session_state().stop_gen.load(), 0u);
    EXPECT_TRUE(stopped_events().empty());
    EXPECT_TRUE(logs.contains("oturum güncel değil ya da zaten kapalı, dokunulmadı"));
  }
  // Checked after the loop because the fakes are shared by all rows: none of the three may have
  // sent a status.
  EXPECT_TRUE(fakes.app.events_named("status-update").empty());
}

TEST_F(SessionStateTest, PanicGuardOfTheCurrentSessionStopsItAndWarns) {
  start_session(5, 2);
  on_watch_thread_panic(fakes.app, fakes.display, 5);
  EXPECT_FALSE(session_state().watching.load());
  // Generation 5 is written to stop_gen here, which marks that very session as stopped.
  EXPECT_EQ(session_state().stop_gen.load(), 5u);
  EXPECT_EQ(stopped_events(), (std::vector<std::pair<std::string, std::uint32_t>>{{"watch_panic", 2}}));
  EXPECT_TRUE(logs.contains("izleme thread'i PANİKLEDİ (gen=5)"));
  EXPECT_TRUE(logs.contains("orvek-panic.log"));
  const auto statuses = fakes.app.events_named("status-update");
  ASSERT_EQ(statuses.size(), 1u);
  // The empty default turns a missing code into a failed comparison instead of an exception.
  EXPECT_EQ(statuses[0].payload.value("code", ""), "watch_panic");
}

TEST_F(SessionStateTest, ReportPhaseIsWrittenOnlyForTheCurrentMatch) {
  struct Case {
    const char* name;
    const char* current;
    bool damaged;
    std::uint8_t expected;
  };
  // Only a known, different match blocks the write: "A" against "B" leaves 0. With an empty id or
  // damaged state there is nothing to compare, and phase 2 is written.
  const std::array<Case, 4> cases{{
      {"same match", "A", false, 2},
      {"another match", "B", false, 0},
      {"no current match", "", false, 2},
      {"damaged state", "B", true, 2},
  }};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    session_state().report_phase.store(0);
    MatchReportState::instance().set_match_id(c.current);
    if (c.damaged) MatchReportState::instance().poison_for_test();
    set_report_phase_if_current("A", ReportPhase::sent);
    EXPECT_EQ(session_state().report_phase.load(), c.expected);
    // Clears the damage as well as the id, so neither the next row nor a later test meets a
    // damaged state.
    MatchReportState::instance().reset_for_test();
  }
  // One line for four rows: only the row with another match logs a refused write.
  EXPECT_EQ(logs.count("faz 2 yazılmadı — izleme artık başka maçta"), 1u);
}

// The expired-login teardown empties what the watch would still send or
// show for the signed-out account: the queued rounds, the parked answer and
// the close held for an answer in flight.
TEST_F(SessionStateTest, TheExpiredLoginTeardownEmptiesTheQueueTheParkedAnswerAndTheHeldClose) {
  round_queue().reset_for_test();
  coach::FeedbackSlots::instance().reset_for_test();
  coach::RoundSnapshot queued;
  queued.round = 4;
  ASSERT_TRUE(round_queue().push(queued));
  coach::ParkedAnswer parked;
  // Round 5 is parked and round 6 is held below, so the two don't belong together and both slots
  // are full when the teardown begins.
  parked.round = 5;
  (void)coach::FeedbackSlots::instance().park_or_release(parked);
  coach::FeedbackSlots::instance().hold_round_close({"loss", 6, 0, "3 - 3", true});
  start_session(1, 6);

  // The session control is the real one, while the other neighbours are fakes, so the teardown's
  // stop reaches the session state checked below.
  WatchSessionControl session;
  app::Neighbours neighbours{session, fakes.detection, fakes.capture, fakes.display, fakes.contexts};
  report_ai_error(coach::AuthExpired{"401"}, fakes.app, neighbours, "Oturumun sona erdi");

  EXPECT_FALSE(session_state().watching.load());
  EXPECT_EQ(round_queue().length(), 0u);
  EXPECT_FALSE(coach::FeedbackSlots::instance().has_parked());
  EXPECT_FALSE(coach::FeedbackSlots::instance().held_close());
  round_queue().reset_for_test();
  coach::FeedbackSlots::instance().reset_for_test();
}

}  // namespace
}  // namespace orvek::watch
