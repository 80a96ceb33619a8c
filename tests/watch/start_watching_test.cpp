/*
 * Checks start_watching from the token check through refusal or replacement of a running session,
 * the restart queue, the per-session resets and the thread start. No thread runs here: the spawn
 * function records the context it gets and returns an answer the test picks. Tests seed the
 * process-wide session, detection and report state directly, call start() and compare that state
 * with the calls, events and logs the fakes recorded. Table tests that need a fresh session per
 * row reset the world inside their loop.
 */
#include "watch/start_watching.h"

#include <gtest/gtest.h>

#include <array>

#include "../app/error_code_counts.h"
#include "watch_rig.h"

namespace orvek::watch {
namespace {

using app::testing::counted_error_codes;
using testing::kToken;
using testing::stopped_events;

using Stops = std::vector<std::pair<std::string, std::uint32_t>>;

class StartWatchingTest : public testing::WatchRigTest {
 protected:

  Result<std::string> start(std::string_view token = kToken, bool force = false) {
    return start_watching(watch_env, token, force);
  }

  /// A running session of generation `gen` holding `rounds` report rows of match "m-1".
  void running_session(std::uint64_t gen, std::size_t rounds, bool latch = false) {
    // stop_gen is not touched, so a case that wants an already finished session has to store it
    // after this call.
    session_state().watch_gen.store(gen);
    session_state().watching.store(true);
    session_state().report_latch.store(latch);
    MatchReportState::instance().set_match_id("m-1");
    // Rows are numbered from 1 and each gets its own score: three rounds give "1 - 0", "2 - 0" and
    // "3 - 0".
    for (std::size_t i = 1; i <= rounds; ++i) {
      report_round_list().push_round_record(
          new_report_round(static_cast<std::uint32_t>(i), std::to_string(i) + " - 0", 1));
    }
    // The detection count is kept equal to the number of rows, because the code under test reads
    // rounds from both places: the queue payload lists the rows, while a stop event carries a
    // count.
    detection::detection_statics().round_count.store(static_cast<std::uint32_t>(rounds));
  }

  std::vector<WatchLoopContext> spawned;
  // Read through `this` at each spawn, so a test can change it between two starts: a failure
  // first, then success.
  Status spawn_answer = {};
  WatchEnv watch_env = env_with([this](WatchLoopContext context) {
    // The context is recorded before the answer is returned, so a failed spawn shows up in the
    // list as well.
    spawned.push_back(context);
    return spawn_answer;
  });
};

TEST_F(StartWatchingTest, FirstStartOpensGenerationOneAndStartsItsThread) {
  ASSERT_EQ(start(), std::string(kWatchingStarted));
  auto& state = session_state();
  EXPECT_TRUE(state.watching.load());
  EXPECT_EQ(state.watch_gen.load(), 1u);
  // The stop measures a session's age from this stamp, so a start has to leave a real time in it.
  EXPECT_GE(state.watch_started_at.load(), 1);
  ASSERT_EQ(spawned.size(), 1u);
  EXPECT_EQ(spawned[0].watch_gen, 1u);
  EXPECT_EQ(spawned[0].app, &app);
  EXPECT_EQ(app::auth_session().token(), kToken);
  EXPECT_EQ(testing::events_of_type(services::EventType::WatchStarted), 1u);
  EXPECT_TRUE(stopped_events().empty()) << "nothing was running";
  const auto resets = app.events_named("watch-reset");
  ASSERT_EQ(resets.size(), 1u);
  EXPECT_EQ(resets[0].window, "*");
  EXPECT_EQ(resets[0].payload, (core::Json{{"watchGen", 1}}));
  EXPECT_TRUE(logs.contains("[WATCH] izleme oturumu başladı (gen=1)"));
  EXPECT_FALSE(logs.contains("Restarting watch"));
}

// The second start needs no force: the first session has no rounds and no suspended match, so
// nothing would be lost by replacing it. Its stop event therefore carries 0 rounds.
TEST_F(StartWatchingTest, TwoQuickStartsProduceGenerationsOneThenTwoInTheirEvents) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(start());
  const auto resets = app.events_named("watch-reset");
  ASSERT_EQ(resets.size(), 2u);
  EXPECT_EQ(resets[0].payload["watchGen"], 1);
  EXPECT_EQ(resets[1].payload["watchGen"], 2);
  EXPECT_EQ(stopped_events(), (Stops{{"restart", 0}})) << "the first session's stop, once";
}

// Without force, a running session is kept if it holds unreported rounds or a suspended match.
// Force, a set report latch, a finished generation or an empty session lets the start through.
// Every row begins at generation 3, so a refusal must still show 3 and a replacement must show 4.
TEST_F(StartWatchingTest, RefusalAndReplacementOfARunningSession) {
  struct Case {
    const char* name;
    std::size_t rounds;
    bool latch;
    bool force;
    bool finished;  // STOP_GEN already equals WATCH_GEN
    bool suspended;
    bool refused;
  };
  const std::array<Case, 7> cases{{
      {"unreported rounds", 5, false, false, false, false, true},
      {"a suspended match", 0, false, false, false, true, true},
      {"forced", 5, false, true, false, false, false},
      {"session already finished", 5, false, false, true, false, false},
      {"nothing to lose", 0, false, false, false, false, false},
      {"rounds already reported", 5, true, false, false, false, false},
      {"forced with a suspended match", 0, false, true, false, true, false},
  }};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both refused rows compare the whole list of counted error codes with a single entry, which
    // works only if the counts start empty for each row.
    testing::reset_watch_world();
    logs.clear();
    spawned.clear();
    ports.calls.clear();
    running_session(3, c.rounds, c.latch);
    // The seeded generation is 3, so storing 3 here marks it as ended while `watching` is still
    // true. That combination must not block a new start.
    if (c.finished) session_state().stop_gen.store(3);
    // The fake ports belong to the fixture and outlive a row, so a match suspended by an earlier
    // row is removed by hand.
    ports.suspended.reset();
    if (c.suspended) ports.suspended = MatchSummary{};
    const auto answer = start(kToken, c.force);
    if (c.refused) {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error().detail, "already_watching");
      EXPECT_EQ(counted_error_codes(), std::vector<std::string>{"start_refused_already_watching"});
      EXPECT_TRUE(logs.contains("yeniden başlatma REDDEDİLDİ (already_watching)"));
      EXPECT_EQ(session_state().watch_gen.load(), 3u);
      EXPECT_TRUE(session_state().watching.load());
      EXPECT_EQ(report_round_list().size(), c.rounds) << "nothing reset";
      EXPECT_EQ(MatchReportState::instance().match_id(), "m-1");
      // No port was called at all: the refusal is decided before any reset, queue insert or
      // teardown.
      EXPECT_TRUE(ports.calls.empty());
      EXPECT_TRUE(stopped_events().empty());
      EXPECT_TRUE(spawned.empty());
      continue;
    }
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(session_state().watch_gen.load(), 4u);
    // The row whose generation had already finished expects this event too, as `watching` was
    // still set when the start came.
    EXPECT_EQ(stopped_events().size(), 1u) << "one stop for the replaced session";
    EXPECT_EQ(stopped_events().front().first, "restart");
    EXPECT_EQ(logs.contains("force restart — izleme sürerken yeniden başlatılıyor"), c.force);
    EXPECT_TRUE(logs.contains("Restarting watch — stopping previous session"));
    EXPECT_EQ(MatchReportState::instance().match_id(), "");
  }
}

TEST_F(StartWatchingTest, RestartQueueSavesTheRunningMatch) {
  running_session(1, 4);
  // The page gives a map but no agent, and the screen gives both. The payload must take "Lotus"
  // over "Bind", and "Sova" because the page left the agent empty.
  ports.ui_context.map = "Lotus";
  ASSERT_TRUE(detection::write_match_context([](detection::MatchContext& context) {
    context.map = "Bind";
    context.agent = "Sova";
  }));
  // Four unreported rounds would make an unforced start end in already_watching, so the queue is
  // reached with force.
  ASSERT_TRUE(start(kToken, true));
  ASSERT_EQ(ports.queued.size(), 1u);
  EXPECT_EQ(ports.queued[0].owner, "owner-hash");
  EXPECT_EQ(ports.queued[0].match_id, "m-1");
  const auto payload = core::parse_json(ports.queued[0].payload);
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ((*payload)["endReason"], "restart");
  EXPECT_EQ((*payload)["matchComplete"], false);
  EXPECT_EQ((*payload)["rounds"].size(), 4u);
  EXPECT_EQ((*payload)["map"], "Lotus") << "what the page set is kept";
  EXPECT_EQ((*payload)["agent"], "Sova") << "an empty field is filled from the screen";
  EXPECT_TRUE(logs.contains("[RESTART-QUEUE] izleme yeniden başlatılıyor — raporlanmamış maç kuyruklandı "
                            "(match_id=m-1, 4 round, endReason=restart, zaten_kuyrukta=false)"));
  EXPECT_EQ(stopped_events(), (Stops{{"restart", 4}}));
  // The queue ran before the old match's state was cleared.
  const auto& order = ports.calls;
  // Gives a call's position in the recorded order, or the list's size if it was not made. A
  // missing "enqueue" therefore fails the comparison below, since the size is not less than any
  // position.
  const auto at = [&](std::string_view call) { return std::find(order.begin(), order.end(), call) - order.begin(); };
  EXPECT_LT(at("enqueue"), at("clear_victory_claim"));
}

TEST_F(StartWatchingTest, SuspendedMatchIsQueuedAsAGameExitAndStopsWithItsOwnRoundCount) {
  running_session(1, 3);
  MatchSummary held;
  // Nine differs from the three seeded rows on purpose of telling the sources apart: the queue log
  // must say 3, from the rows, and the stop event must say 9, from the held summary.
  held.round_count = 9;
  held.map = "Haven";
  ports.suspended = held;
  ASSERT_TRUE(start(kToken, true));
  ASSERT_EQ(ports.queued.size(), 1u);
  const auto payload = core::parse_json(ports.queued[0].payload);
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ((*payload)["endReason"], "valorant_exit");
  EXPECT_EQ((*payload)["map"], "Haven") << "the context is filled from the held summary";
  EXPECT_TRUE(logs.contains("[F19] askıdaki maç restart'ta kuyruklandı (match_id=m-1, 3 round, "
                            "endReason=valorant_exit, zaten_kuyrukta=false)"));
  EXPECT_EQ(stopped_events(), (Stops{{"restart", 9}}));
  // Once queued, the suspended match has to be dropped, or it would still be held when the new
  // session runs.
  EXPECT_EQ(ports.count("discard_pending:start_watching"), 1u);
}

// Each row breaks one condition of the queue: a known owner, more than two rounds, or a report
// latch that is not set. The logged flags name the one that failed, so 10 rounds of "anon" end in
// sahip=false. A session without rounds has nothing to save and logs nothing.
TEST_F(StartWatchingTest, MatchesThatDoNotQualifyForTheRestartQueue) {
  struct Case {
    const char* name;
    std::size_t rounds;
    const char* owner;
    bool latch;
    const char* line;  // nullptr: nothing logged
  };
  const std::array<Case, 4> cases{{
      {"anonymous owner", 10, "anon", false,
       "restart'ta kuyruğa yazılmadı (10 round, match_id=true, mandal=false, sahip=false)"},
      {"two rounds", 2, "owner-hash", false,
       "restart'ta kuyruğa yazılmadı (2 round, match_id=true, mandal=false, sahip=true)"},
      {"already reported", 6, "owner-hash", true,
       "restart'ta kuyruğa yazılmadı (6 round, match_id=true, mandal=true, sahip=true)"},
      {"no rounds", 0, "owner-hash", false, nullptr},
  }};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::reset_watch_world();
    logs.clear();
    ports.queued.clear();
    ports.owner = c.owner;
    running_session(1, c.rounds, c.latch);
    // Forced, because the rows with unreported rounds would otherwise be refused before the queue
    // is considered.
    ASSERT_TRUE(start(kToken, true));
    EXPECT_TRUE(ports.queued.empty());
    if (c.line != nullptr) {
      EXPECT_TRUE(logs.contains(c.line));
    } else {
      EXPECT_FALSE(logs.contains("kuyruğa yazılmadı"));
    }
  }
}

TEST_F(StartWatchingTest, FailedQueueInsertIsLoggedAndCountedAndTheStartGoesOn) {
  running_session(1, 5);
  // A failed insert must not block the user's new session: it leaves a log line with the error's
  // detail and one counted code, and the start still ends with `watching` set.
  ports.enqueue_answer = fail("insert", "insert pending_matches: disk I/O error");
  ASSERT_TRUE(start(kToken, true));
  EXPECT_TRUE(logs.contains("queue_match başarısız: insert pending_matches: disk I/O error (match_id=m-1, 5 round)"));
  EXPECT_EQ(counted_error_codes(), std::vector<std::string>{"restart_queue_failed"});
  EXPECT_TRUE(session_state().watching.load());
}

// The token is checked first, so not even force gets past it. The loop deliberately has no reset:
// the same session, generation 2 with 5 rounds, must survive all four refusals, and the error code
// is counted once for the four together.
TEST_F(StartWatchingTest, UnusableTokenIsRefusedBeforeAnythingChanges) {
  struct Case {
    const char* name;
    std::string token;
  };
  // Each token has one flaw. '+' is not in the base64url alphabet, and the long one has its three
  // parts but runs to 2 + 4096 + 2 = 4100 characters.
  const std::array<Case, 4> cases{{
      {"empty", ""},
      {"two parts", "abc.def"},
      {"not base64url", "abc.d+f.ghi"},
      {"too long", "a." + std::string(4096, 'b') + ".c"},
  }};
  running_session(2, 5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = start(c.token, true);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().detail, "Auth token required");
    EXPECT_EQ(session_state().watch_gen.load(), 2u);
    EXPECT_TRUE(session_state().watching.load()) << "the running session keeps going";
    EXPECT_EQ(report_round_list().size(), 5u);
    EXPECT_TRUE(ports.queued.empty());
    EXPECT_TRUE(ports.calls.empty());
  }
  EXPECT_EQ(counted_error_codes(), std::vector<std::string>{"watch_start_bad_token"}) << "counted once per process";
  EXPECT_TRUE(stopped_events().empty());
  // The refused token was not stored as the login either.
  EXPECT_EQ(app::auth_session().token(), "");
}

TEST_F(StartWatchingTest, EachStartRotatesTheDebugLogAndWritesItsHead) {
  for (int session = 1; session <= 3; ++session) {
    ASSERT_TRUE(start());
    // Stopped in between, so no restart pause moves the clock.
    session_state().watching.store(false);
  }
  // Built after the starts, yet it matches their text, because the test clock stood still
  // throughout. For the same reason all three sessions wrote identical files.
  const std::string head = "=== ORVEK debug log started at " + system_time_text(core::wall_clock_ms()) + " ===";
  const std::string stamp = "[" + std::to_string(core::wall_clock_ms()) + "] ";
  const std::string session_text =
      stamp + head + "\n" + stamp + "[START_WATCHING] auth_token len=" + std::to_string(kToken.size()) + "\n";
  EXPECT_EQ(temp.read("orvek-debug.log"), session_text);
  EXPECT_EQ(temp.read("orvek-debug.prev.log"), session_text);
  EXPECT_EQ(temp.read("orvek-debug.prev2.log"), session_text);
  // Three starts fill the current log and two older ones; this slot would get its first text from
  // a fourth start.
  EXPECT_EQ(temp.read("orvek-debug.prev3.log"), "");
  EXPECT_TRUE(logs.contains("[ORVEK] Debug log: " + (temp.path() / "orvek-debug.log").string()));
}

TEST_F(StartWatchingTest, SystemTimeCountsHundredNanosecondIntervalsSince1601) {
  EXPECT_EQ(system_time_text(0), "SystemTime { intervals: 116444736000000000 }");
  // One millisecond is 10,000 intervals: 1,700,000,000,123 × 10,000 = 17,000,000,001,230,000, and
  // adding the 1970 offset from the line above gives 133,444,736,001,230,000.
  EXPECT_EQ(system_time_text(1'700'000'000'123), "SystemTime { intervals: 133444736001230000 }");
}

// The generation was opened before the spawn failed, so the rollback does not take the number
// back. It marks generation 1 as stopped, clears `watching`, sends one stop event and tears the
// capture down. The next start then gets generation 2 and finds nothing to replace.
TEST_F(StartWatchingTest, FailedThreadStartRollsTheSessionBack) {
  spawn_answer = fail("thread_spawn_failed", "Resource temporarily unavailable");
  const auto answer = start();
  ASSERT_FALSE(answer.has_value());
  // The caller gets a fixed text; the system's own reason for the failure is not part of it.
  EXPECT_EQ(answer.error().detail, "izleme yaşam döngüsü görevi çöktü: failed to spawn thread");
  auto& state = session_state();
  EXPECT_FALSE(state.watching.load());
  EXPECT_EQ(state.watch_gen.load(), 1u);
  EXPECT_TRUE(state.current_generation_stopped());
  EXPECT_EQ(stopped_events().size(), 1u);
  EXPECT_EQ(ports.count("teardown_capture"), 1u);

  spawn_answer = {};
  ASSERT_TRUE(start()) << "the next start is not refused";
  EXPECT_EQ(state.watch_gen.load(), 2u);
  EXPECT_EQ(stopped_events().size(), 1u) << "nothing was running to stop";
}

TEST_F(StartWatchingTest, TheThreadFailureTextIsInTheUiLanguage) {
  struct Case {
    bool english;
    const char* text;
  };
  spawn_answer = fail("thread_spawn_failed", "Resource temporarily unavailable");
  // The second pass needs no reset, since the failed start before it was rolled back.
  for (const Case& c : {Case{false, "izleme yaşam döngüsü görevi çöktü: failed to spawn thread"},
                        Case{true, "watch lifecycle task crashed: failed to spawn thread"}}) {
    SCOPED_TRACE(c.english);
    app::app_state().ui_english.store(c.english);
    const auto answer = start();
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().detail, c.text);
  }
}

TEST_F(StartWatchingTest, PerSessionResetsAndTheFullScreenWarning) {
  // Values a previous session could leave behind. Any of them surviving the start would be read as
  // belonging to the new session.
  session_state().black_frame_run.store(4);
  session_state().forced_end_marker.store(true);
  session_state().report_phase.store(2);
  session_state().record_last_stop(3, "1 - 2");
  ports.fso_disabled = true;
  // Blanks and mixed case must not make a supported language look unsupported, while the log line
  // still shows the text as it was received.
  ports.locale = " TR_tr ";
  ASSERT_TRUE(start());
  EXPECT_EQ(session_state().black_frame_run.load(), 0u);
  EXPECT_FALSE(session_state().forced_end_marker.load());
  EXPECT_EQ(session_state().report_phase.load(), 0u);
  EXPECT_FALSE(session_state().take_last_stop().has_value());
  for (const char* call : {"init_persistence:start_watching", "reset_capture_state", "reset_between:start_watching",
                           "reset_watch_health", "clear_announcements", "clear_bridge_slots"}) {
    EXPECT_EQ(ports.count(call), 1u) << call;
  }
  EXPECT_TRUE(logs.contains("[FSE] Valorant exe has 'Disable fullscreen optimizations' set in registry"));
  EXPECT_TRUE(logs.contains("[LOCALE] Valorant istemci dili:  TR_tr  (destekli tr_*/en_*: evet)"));
  bool warned = false;
  // Other status updates may carry no code, so the lookup falls back to an empty text instead of
  // throwing.
  for (const auto& e : app.events_named("status-update")) warned |= e.payload.value("code", "") == "fso_disabled";
  EXPECT_TRUE(warned);
}

// A call of the last session may still hold the AI-call gate (its start
// time gone, no watchdog would ever free it): the new watch starts free.
TEST_F(StartWatchingTest, AGateLeftByTheLastSessionDoesNotHoldTheNewOneBack) {
  ASSERT_TRUE(services::AiCallGate::instance().try_take(9, 0));
  ASSERT_TRUE(start());
  EXPECT_FALSE(services::AiCallGate::instance().is_held());
  EXPECT_TRUE(services::AiCallGate::instance().try_take(10, 1)) << "the new session's first request can go";
}

// A dispatch that takes the gate while the start resets (a late queue start
// of the old loop): its start time stays with it, so the watchdog and a
// stale wait can still free a gate its thread never lets go.
TEST_F(StartWatchingTest, TheStartLeavesTheGatesStartTimeWithItsHolder) {
  auto& gate = services::AiCallGate::instance();
  const std::int64_t taken_at = clock->wall_clock_ms();
  // The hook runs in the middle of the start. That try_take succeeds here and the gate is still
  // held afterwards shows that the start frees the gate before this reset and not again after it.
  ports.on_reset_between = [&] { ASSERT_TRUE(gate.try_take(9, taken_at)); };
  ASSERT_TRUE(start());
  EXPECT_EQ(gate.started_ms(), taken_at);
  // The age equals the limit, 70,001 ms against 70,001 ms, and that already counts as stale. With
  // a start time wiped to 0 the check on the line above would fail.
  EXPECT_TRUE(gate.clear_if_stale(taken_at + 70'001, 70'001).has_value()) << "the watchdog can free it";
}

}  // namespace
}  // namespace orvek::watch
