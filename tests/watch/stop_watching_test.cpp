/*
 * Checks stop_watching from the reduction of the stop reason, through the wait for an AI call in
 * flight, to the report, the teardown, the telemetry flush and the forgetting of the login. Tests
 * seed a running session of generation 1, move the test clock to give it an age, and call stop()
 * on the fake ports. The stop gives up the session lock while it waits, so it has to check
 * afterwards whether a newer session has begun; the last test steps through that case with two
 * threads.
 */
#include "watch/stop_watching.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>

#include "services/ai_call_gate.h"
#include "watch_rig.h"

namespace orvek::watch {
namespace {

using namespace std::chrono_literals;
using testing::kToken;
using testing::stopped_events;
using Stops = std::vector<std::pair<std::string, std::uint32_t>>;

class StopWatchingTest : public testing::WatchRigTest {
 protected:

  /// A session of generation 1 started `age` ago with the login token stored.
  void running_for(std::chrono::milliseconds age, std::uint32_t rounds = 4) {
    auto& state = session_state();
    state.watch_gen.store(1);
    state.watching.store(true);
    // The start is stamped with the current time and the clock is moved on afterwards, so the stop
    // sees exactly `age` between the two.
    state.watch_started_at.store(core::monotonic_ms());
    detection::detection_statics().round_count.store(rounds);
    ASSERT_TRUE(app::auth_session().update_auth_token(kToken));
    clock->advance(age);
  }

  Result<std::string> stop(std::optional<std::string> reason) { return stop_watching(watch_env, reason); }

  // The recorded events pile up over a whole test, so a table test compares the count before and
  // after its stop.
  [[nodiscard]] std::size_t finished_statuses() const {
    std::size_t n = 0;
    for (const auto& e : app.events_named("status-update")) n += e.payload.value("status", "") == "finished";
    return n;
  }

  WatchEnv watch_env = env_with([](WatchLoopContext) { return Status{}; });
};

// Matching is exact and case-sensitive: "Button" becomes "other". A missing argument becomes
// "unknown", but the literal text "unknown" is not an accepted reason and becomes "other" as well.
TEST_F(StopWatchingTest, ReasonArgumentsReduceToFiveTexts) {
  struct Case {
    std::optional<std::string> argument;
    const char* reduced;
    const char* code;
  };
  const std::array<Case, 6> cases{{
      {"button", "button", "user_stop"},
      {"signout", "signout", "signout"},
      {"auth-teardown", "auth-teardown", "auth_teardown"},
      {std::nullopt, "unknown", "stop_unknown"},
      {"unknown", "other", "stop_other"},
      {"Button", "other", "stop_other"},
  }};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reduced);
    testing::reset_watch_world();
    // Two seconds of age keep the "button" row out of the stale-stop window.
    running_for(2s);
    ASSERT_EQ(stop(c.argument), std::string(kWatchingStopped));
    EXPECT_EQ(reduce_stop_reason(c.argument).reduced, c.reduced);
    EXPECT_EQ(stopped_events(), (Stops{{c.code, 4}}));
  }
}

// A "button" stop at 500 ms is ignored, while one at exactly 1000 ms is obeyed. Sign-out and auth
// teardown are obeyed at any age tested, since they must end the session however new it is. An
// ignored stop is still a success for the caller, with a different text, and the session keeps
// running.
TEST_F(StopWatchingTest, OnlyAStopButtonRightAfterTheStartIsStale) {
  struct Case {
    const char* reason;
    std::chrono::milliseconds age;
    bool stale;
  };
  const std::array<Case, 4> cases{{
      {"button", 500ms, true},
      {"button", 1000ms, false},
      {"signout", 500ms, false},
      {"auth-teardown", 500ms, false},
  }};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.reason) + " after " + std::to_string(c.age.count()) + " ms");
    testing::reset_watch_world();
    logs.clear();
    running_for(c.age);
    const auto answer = stop(std::string(c.reason));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, c.stale ? kStaleStopIgnored : kWatchingStopped);
    EXPECT_EQ(session_state().watching.load(), c.stale);
    EXPECT_EQ(stopped_events().empty(), c.stale);
    EXPECT_EQ(logs.contains("bayat stop yok sayıldı — izleme " + std::to_string(c.age.count()) + " ms önce başladı"),
              c.stale);
  }
}

TEST_F(StopWatchingTest, StopEndsTheSessionReportsTearsDownAndForgetsTheLogin) {
  running_for(5s);
  // A confirmed match may be finalised without the rule on id and rounds, which is why this test
  // pushes no report rows.
  detection::detection_statics().match_confirmed.store(true);
  ports.finalize_answer = FinalizeOutcome::Dispatched;
  ports.flushed = 12;
  ASSERT_EQ(stop(std::string("button")), std::string(kWatchingStopped));
  auto& state = session_state();
  EXPECT_FALSE(state.watching.load());
  EXPECT_TRUE(state.current_generation_stopped());
  ASSERT_EQ(ports.finalized.size(), 1u);
  EXPECT_EQ(ports.finalized[0].end_reason, "manual");
  EXPECT_TRUE(ports.finalized[0].allow_unconfirmed) << "the match was confirmed";
  EXPECT_FALSE(ports.finalized[0].no_ui_events);
  ASSERT_TRUE(ports.finalized[0].summary.has_value());
  // The count comes from the detection state, as no rows were pushed.
  EXPECT_EQ(ports.finalized[0].summary->round_count, 4u);
  const auto statuses = app.events_named("status-update");
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].payload,
            (core::Json{{"status", "finished"}, {"message", "Maç durduruldu — analiz raporu hazırlanıyor"},
                        {"reportPending", true}}));
  for (const char* call : {"withdraw_overlay", "teardown_capture", "flush_telemetry", "clear_bridge_slots"}) {
    EXPECT_EQ(ports.count(call), 1u) << call;
  }
  // The flush needs the login, so it has to run before the token is forgotten; the empty token at
  // the end of the test shows the second half of that order.
  EXPECT_EQ(ports.flush_tokens, std::vector<std::string>{std::string(kToken)});
  EXPECT_TRUE(logs.contains("[STOP] telemetri son-flush: 12 event gönderildi"));
  EXPECT_EQ(app::auth_session().token(), "");
}

// Finalise is called in both rows, and what changes is whether it may handle an unconfirmed match.
// The decision follows the report rows: running_for leaves the detection count at 4 each time, yet
// two rows are too few and three are enough.
TEST_F(StopWatchingTest, UnconfirmedMatchIsFinalisedOnlyWithAnIdAndThreeRounds) {
  struct Case {
    const char* name;
    std::size_t rounds;
    FinalizeOutcome outcome;
    bool allowed;
  };
  const std::array<Case, 2> cases{{
      {"three rounds and an id", 3, FinalizeOutcome::SkippedRoundless, true},
      {"two rounds", 2, FinalizeOutcome::NotFinalized, false},
  }};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::reset_watch_world();
    logs.clear();
    ports.finalized.clear();
    running_for(3s);
    MatchReportState::instance().set_match_id("m-7");
    for (std::uint32_t r = 1; r <= c.rounds; ++r) report_round_list().push_round_record(new_report_round(r, "1 - 0", 1));
    ports.finalize_answer = c.outcome;
    // With an earlier row's "finished" status still in the record, only the difference says what
    // this stop sent.
    const std::size_t finished_before = finished_statuses();
    ASSERT_TRUE(stop(std::string("button")));
    ASSERT_EQ(ports.finalized.size(), 1u);
    EXPECT_EQ(ports.finalized[0].allow_unconfirmed, c.allowed);
    EXPECT_EQ(logs.contains("maç onayı düşmüş (UNCONFIRM) ama 3 round + UUID duruyor — onaysız finalize (F06)"),
              c.allowed);
    EXPECT_EQ(finished_statuses() - finished_before, c.allowed ? 1u : 0u)
        << "no finished status without a report";
  }
}

// The held match replaces the live one: its report goes out through the pending path, finalise is
// not called, and the stop event carries its 11 rounds instead of the 6 detected.
TEST_F(StopWatchingTest, SuspendedMatchIsReportedInsteadAndSignOutKeepsTheUiQuiet) {
  running_for(3s, 6);
  MatchSummary held;
  held.round_count = 11;
  ports.suspended = held;
  ports.pending_report = FinalizeOutcome::Dispatched;
  ASSERT_TRUE(stop(std::string("signout")));
  EXPECT_EQ(ports.count("report_pending:Durdur:quiet"), 1u);
  EXPECT_TRUE(ports.finalized.empty());
  EXPECT_EQ(stopped_events(), (Stops{{"signout", 11}})) << "the suspended match's count, once";
}

// A forced end the loop never handled is dropped with the detection reset;
// its marker must go too, or the next match's own end would read as forced.
TEST_F(StopWatchingTest, StopDropsAnUnconsumedForcedEndWithItsMarker) {
  for (const char* reason : {"button", "signout", "auth-teardown"}) {
    SCOPED_TRACE(reason);
    testing::reset_watch_world();
    running_for(3s);
    session_state().forced_end_marker.store(true);
    detection::detection_statics().force_end_requested.store(true);
    ASSERT_TRUE(stop(std::string(reason)));
    EXPECT_FALSE(detection::detection_statics().force_end_requested.load());
    EXPECT_FALSE(session_state().forced_end_marker.load());
  }
}

// With no session running there is no stop event, but capture, telemetry and token are still dealt
// with, so a stop also works as a clean-up when idle.
TEST_F(StopWatchingTest, StopWhileIdleStillTearsDownAndForgetsTheToken) {
  ASSERT_TRUE(app::auth_session().update_auth_token(kToken));
  ASSERT_EQ(stop(std::nullopt), std::string(kWatchingStopped));
  EXPECT_TRUE(stopped_events().empty());
  EXPECT_EQ(ports.count("teardown_capture"), 1u);
  EXPECT_EQ(ports.count("flush_telemetry"), 1u);
  EXPECT_EQ(app::auth_session().token(), "");
}

TEST_F(StopWatchingTest, AiCallInFlightIsWaitedForOneBoundedWaitThenClearedAsStale) {
  running_for(3s);
  auto& gate = services::AiCallGate::instance();
  // The call starts now, so it is not stale when the stop begins and has to be waited for.
  ASSERT_TRUE(gate.try_take(7, core::wall_clock_ms()));
  const std::int64_t before = core::monotonic_ms();
  ASSERT_TRUE(stop(std::string("button")));
  const std::int64_t waited = core::monotonic_ms() - before;
  EXPECT_GE(waited, services::kIdleWaitLimitMs);
  // Two full waits would take twice the limit. The margin of two slices allows for polling but not
  // for a second full wait.
  EXPECT_LT(waited, services::kIdleWaitLimitMs + services::kIdleWaitSliceMs * 2) << "the second wait ends at once";
  EXPECT_EQ(ports.count("finalize"), 1u) << "the stop went on without the call";
  EXPECT_EQ(logs.count("[STOP] in-flight final-round AI still running"), 1u);
  EXPECT_EQ(logs.count("kapı"), 1u) << "by the second wait the call is stale and cleared";
  EXPECT_FALSE(gate.is_held());
}

TEST_F(StopWatchingTest, StaleAiCallIsClearedAndTheStopGoesOn) {
  running_for(3s);
  auto& gate = services::AiCallGate::instance();
  // The call is already 80 seconds old, so it is cleared as stale and the stop takes under a
  // second instead of the full wait.
  ASSERT_TRUE(gate.try_take(7, core::wall_clock_ms() - 80'000));
  const std::int64_t before = core::monotonic_ms();
  ASSERT_TRUE(stop(std::string("button")));
  EXPECT_LT(core::monotonic_ms() - before, 1000);
  EXPECT_FALSE(gate.is_held());
  EXPECT_TRUE(logs.contains("[STOP] kapı"));
  EXPECT_EQ(ports.count("finalize"), 1u);
}

TEST_F(StopWatchingTest, NewStartDuringTheAiWaitIsLeftAlone) {
  running_for(3s);
  // Begins at the fixture clock's current times, so the session keeps its age of three seconds. In
  // manual mode the stop stays in its wait until the test advances the time, which leaves room to
  // start a new session.
  core::TestClock manual(core::TestClock::Mode::manual, core::monotonic_ms(), core::wall_clock_ms());
  core::install_clock_source(&manual);
  auto& gate = services::AiCallGate::instance();
  ASSERT_TRUE(gate.try_take(7, manual.wall_clock_ms()));
  Result<std::string> answer = std::string();
  std::jthread stopper([&] { answer = stop(std::string("signout")); });
  manual.wait_for_sleepers(1);  // the stop is inside its wait, without the lock
  {
    // Taking the lock here works only because the waiting stop does not hold it. Generation and
    // flag change together under it, as a real start would show them to the stop.
    std::lock_guard lock(session_state().session_lock);
    session_state().watch_gen.store(2);
    session_state().watching.store(true);
  }
  // Released after the new session is in place, so the stop cannot leave its wait and still find
  // generation 1.
  ASSERT_TRUE(gate.release(7));
  manual.advance(150ms);
  // The join comes before `answer` is read, because the other thread writes it, and before the
  // clock that thread sleeps on is replaced.
  stopper.join();
  // The local clock ends with this test body, so the fixture's clock must be the installed one
  // again before that.
  core::install_clock_source(&*clock);

  ASSERT_EQ(answer, std::string(kWatchingStopped));
  EXPECT_TRUE(logs.contains("AI beklemesi sırasında yeni izleme oturumu başladı — rapor/teardown atlandı"));
  EXPECT_TRUE(logs.contains("flush sırasında yeni izleme oturumu başladı — token ve widget durumu korunuyor"));
  EXPECT_TRUE(ports.finalized.empty());
  EXPECT_EQ(ports.count("teardown_capture"), 0u);
  EXPECT_EQ(ports.count("flush_telemetry"), 1u) << "the flush still runs";
  EXPECT_EQ(ports.count("clear_bridge_slots"), 0u);
  EXPECT_EQ(app::auth_session().token(), kToken) << "the new session's login stays";
  EXPECT_TRUE(session_state().watching.load());
}

}  // namespace
}  // namespace orvek::watch
