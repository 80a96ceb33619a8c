/*
 * Exercises the three ways a match is closed from outside the watch loop: the end-match command,
 * the resolving or reporting of a suspended match, and the queueing of a match as the program
 * exits. A test first shapes shared state (session flags, detection flags, the report round list,
 * the suspended slot), then makes the call and reads the effects back from the rig's recording
 * ports, log lines, stopped events and published statuses. That state outlives a single call, so
 * tests that loop over cases reset it or overwrite the field they vary. Outcomes of finalising and
 * enqueueing are scripted through the ports before the call.
 */
#include "watch/end_match_now.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "services/ai_call_gate.h"

#include "game_end_rig.h"
#include "services/token_claims.h"
#include "watch/exit_queue.h"

namespace orvek::watch {
namespace {

class EndMatchNowTest : public testing::GameEndRig {
 protected:
  // Each call gets a fresh environment, so two calls in one test differ only by the state the test
  // changed between them.
  EndMatchAnswer end_now() {
    WatchEnv env = env_with({});
    return end_match_now(env);
  }
  // Parks a match that has a summary but adds no rows to the report list, so its round count can
  // differ from the live one. ASSERT_TRUE needs a void function, and on failure it leaves this
  // helper, not the calling test.
  static void suspend_with(std::uint32_t round_count) {
    PendingMatch held;
    held.summary.round_count = round_count;
    held.summary.mode = "competitive";
    held.timer_armed = true;
    ASSERT_TRUE(suspended_match_slot().suspend(std::move(held)));
  }
};

TEST_F(EndMatchNowTest, AHandledReportIsDeclinedWithItsPhase) {
  // Phase 9 lies outside the 0 to 4 of the other rows and still expects report_sent: a phase the
  // command does not know is answered like phase 2.
  struct Case {
    std::uint8_t phase;
    const char* reason;
  };
  // Phase 0 under a set latch is finalisation between taking the latch and
  // marking the report pending: the report is on its way, not sent.
  const Case cases[] = {{0, "report_pending"}, {1, "report_pending"}, {2, "report_sent"},
                        {3, "report_failed"},  {4, "report_skipped"}, {9, "report_sent"}};
  match_of(6, "3-3");
  // The latch stays set for the whole loop. It is what makes the command decline; the phase only
  // picks the reason.
  session_state().report_latch.store(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    session_state().report_phase.store(c.phase);
    // The answer reads, in order: whether the command was taken, why not, the rounds collected,
    // and whether a report will follow. A declined command still gives the round count, here 6.
    EXPECT_EQ(end_now(), (EndMatchAnswer{false, c.reason, 6, false}));
  }
  // The log gathers lines from all the passes, so this finds the one written for phase 3, although
  // later phases logged after it.
  EXPECT_TRUE(logs.contains("[END-MATCH] manual trigger IGNORED — rapor bu maç için zaten ele alındı (reason=report_failed, 6 rounds)"));
  EXPECT_TRUE(ports.finalized.empty());
}

TEST_F(EndMatchNowTest, WithoutAWatchItSaysWhetherAStopCanStillReport) {
  struct Case {
    const char* name;
    std::size_t rows;
    bool confirmed;
    bool suspended;
    const char* reason;
  };
  // Without confirmation, three rounds with an id are enough and two are not. The suspended case
  // has a single row, so only the held match can turn its answer into watch_stopped. The last case
  // is confirmed but has no rows, which shows that confirmation alone does not count.
  const Case cases[] = {
      {"4 confirmed rounds", 4, true, false, "watch_stopped"},
      {"3 unconfirmed rounds with an id", 3, false, false, "watch_stopped"},
      {"a suspended match", 1, false, true, "watch_stopped"},
      {"2 unconfirmed rounds", 2, false, false, "no_match"},
      {"no rounds at all", 0, true, false, "no_match"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the rows and the held match of the previous case. It has to come before the lines
    // below, which build the new case on the clean state.
    reset_game_end_world();
    session_state().watching.store(false);
    if (c.rows > 0) match_of(c.rows, "1-0", c.confirmed);
    // Set outside match_of because the case with no rows skips that call and still needs its flag.
    detection::detection_statics().match_confirmed.store(c.confirmed);
    if (c.suspended) suspend_with(1);
    EXPECT_EQ(end_now(), (EndMatchAnswer{false, c.reason, static_cast<std::uint32_t>(c.rows), false}));
  }
}

TEST_F(EndMatchNowTest, AConfirmedMatchIsForcedForTheLoopToClose) {
  detection::detection_statics().match_confirmed.store(true);
  // A confirmed match is not finalised by the command itself. It raises two flags and returns, and
  // since watching stays true and no report is latched, the second call below goes the same way.
  EXPECT_EQ(end_now(), (EndMatchAnswer{true, "", 0, false})) << "nothing parked, no rounds";
  EXPECT_TRUE(session_state().forced_end_marker.load());
  EXPECT_TRUE(detection::detection_statics().force_end_requested.load());
  EXPECT_TRUE(session_state().watching.load()) << "the loop ends the session itself";
  EXPECT_TRUE(ports.finalized.empty());

  coach::ParkedAnswer parked;
  // The parked answer adds no row to the round list, so the second call still counts 0 rounds
  // while its report flag turns true.
  parked.feedback.round = 1;
  (void)coach::FeedbackSlots::instance().park_or_release(std::move(parked));
  EXPECT_EQ(end_now(), (EndMatchAnswer{true, "", 0, true})) << "a parked answer makes a report";
  EXPECT_TRUE(logs.contains("[END-MATCH] manual trigger — forcing MatchEnded (0 rounds collected so far, will_report=true)"));
}

TEST_F(EndMatchNowTest, AnUnconfirmedMatchWithItsIdIsFinalisedDirectly) {
  match_of(3, "2-1", false);
  // The scripted outcome decides the last field of the answer and reportPending in the status:
  // Dispatched gives true for both.
  ports.finalize_answer = FinalizeOutcome::Dispatched;
  EXPECT_EQ(end_now(), (EndMatchAnswer{true, "", 3, true}));
  ASSERT_EQ(ports.finalized.size(), 1u);
  EXPECT_EQ(ports.finalized[0].end_reason, "manual");
  // The match has lost its confirmation, so the request has to say explicitly that an unconfirmed
  // one is acceptable.
  EXPECT_TRUE(ports.finalized[0].allow_unconfirmed);
  EXPECT_TRUE(logs.contains("[END-MATCH] manual trigger — maç onayı düşmüş (UNCONFIRM), 3 round + UUID duruyor → doğrudan finalize (F06)"));
  // Unlike the forced road, this one ends the session inside the command: watching is cleared, one
  // stopped event goes out, and capture and bridge slots are torn down once each.
  EXPECT_FALSE(session_state().watching.load());
  EXPECT_EQ(testing::stopped_events().size(), 1u);
  EXPECT_EQ(testing::stopped_events()[0].first, "match_end_forced");
  EXPECT_EQ(ports.count("teardown_capture"), 1u);
  EXPECT_EQ(ports.count("clear_bridge_slots"), 1u);
  const auto sent = statuses();
  ASSERT_EQ(sent.size(), 1u);
  // Compared as text, so the key order and the exact message are part of what is checked.
  EXPECT_EQ(core::dump_json(sent[0]),
            R"({"message":"Maç sonlandırıldı — analiz raporu hazırlanıyor","reportPending":true,"status":"finished"})");
}

// The direct road waits for a final-round answer still on its way, but never
// longer than the bounded wait: a call that never ends cannot hold the command.
TEST_F(EndMatchNowTest, AnAiCallThatNeverEndsIsWaitedForBoundedlyThenTheMatchIsFinalised) {
  match_of(3, "2-1", false);
  ports.finalize_answer = FinalizeOutcome::Dispatched;
  auto& gate = services::AiCallGate::instance();
  // Nobody releases this call, so only the bound on the wait can let the command go on.
  ASSERT_TRUE(gate.try_take(7, core::wall_clock_ms()));
  const std::int64_t before = core::monotonic_ms();
  EXPECT_EQ(end_now(), (EndMatchAnswer{true, "", 3, true}));
  const std::int64_t waited = core::monotonic_ms() - before;
  EXPECT_GE(waited, services::kIdleWaitLimitMs);
  // The command waits twice on this road. The first wait uses the whole limit; the second may add
  // no more than the slack of two slices.
  EXPECT_LT(waited, services::kIdleWaitLimitMs + services::kIdleWaitSliceMs * 2) << "the second wait ends at once";
  EXPECT_EQ(logs.count("[END-MATCH] in-flight final-round AI still running"), 1u);
  EXPECT_EQ(logs.count("[END-MATCH] kapı"), 1u) << "by the second wait the call is stale and cleared";
  // The test never calls release, so a free gate means the stale call was cleared by the wait.
  EXPECT_FALSE(gate.is_held());
  EXPECT_EQ(ports.finalized.size(), 1u) << "finalised without the answer";
}

TEST_F(EndMatchNowTest, AnAiCallThatEndsDuringTheWaitIsWaitedForOnly) {
  match_of(3, "2-1", false);
  ports.finalize_answer = FinalizeOutcome::Dispatched;
  // The manual clock starts from the current readings, so time does not jump when it replaces the
  // rig's clock.
  core::TestClock manual(core::TestClock::Mode::manual, core::monotonic_ms(), core::wall_clock_ms());
  core::install_clock_source(&manual);
  auto& gate = services::AiCallGate::instance();
  ASSERT_TRUE(gate.try_take(7, manual.wall_clock_ms()));
  EndMatchAnswer answer;
  // The command runs on its own thread because its sleeps end only when this thread advances the
  // clock. The answer is written over there and may be read only after the join.
  std::jthread ender([&] { answer = end_now(); });
  manual.wait_for_sleeps_started(1);  // inside the wait, without the session lock
  EXPECT_TRUE(ports.finalized.empty()) << "nothing is finalised while the call runs";
  manual.advance(std::chrono::seconds(10));
  manual.wait_for_sleeps_started(2);  // the wait looked again and sleeps its next slice
  // Released while the second slice is being slept, so the wait notices at its next look: 10000 ms
  // advanced plus one slice of 150 ms gives the 10150 ms in the log line.
  ASSERT_TRUE(gate.release(7));
  manual.advance(std::chrono::milliseconds(services::kIdleWaitSliceMs));
  ender.join();
  // The installed source is a pointer to a local object, so the rig's clock goes back in before
  // that object is destroyed, and after the join, when the command no longer sleeps on it.
  core::install_clock_source(&*clock);

  EXPECT_EQ(answer, (EndMatchAnswer{true, "", 3, true}));
  EXPECT_EQ(ports.finalized.size(), 1u);
  EXPECT_FALSE(logs.contains("still running"));
  EXPECT_TRUE(logs.contains("[END-MATCH] waited 10150ms for in-flight final-round AI"));
}

TEST_F(EndMatchNowTest, TwoUnconfirmedRoundsAreNotAMatch) {
  match_of(2, "1-1", false);
  // One round short of the three that the direct road accepts, so the command declines and leaves
  // the watch running.
  EXPECT_EQ(end_now(), (EndMatchAnswer{false, "no_match", 2, false}));
  EXPECT_TRUE(session_state().watching.load());
}

TEST_F(EndMatchNowTest, ASuspendedMatchIsReportedAndTheSessionEndsWithItsRoundCount) {
  suspend_with(9);
  ports.finalize_answer = FinalizeOutcome::NotFinalized;
  // The two counts differ on purpose: the answer gives the live list, which is empty, while the
  // stopped event below carries the 9 rounds of the held summary. NotFinalized makes the report
  // flag false, yet the command counts as taken.
  EXPECT_EQ(end_now(), (EndMatchAnswer{true, "", 0, false}));
  ASSERT_EQ(ports.finalized.size(), 1u);
  EXPECT_EQ(ports.finalized[0].end_reason, "valorant_exit");
  EXPECT_TRUE(logs.contains("[F19] askıdaki maç raporlanıyor (Maçı bitir)"));
  EXPECT_EQ(ports.count("reset_between:valorant-exit-manual"), 1u);
  EXPECT_EQ(testing::stopped_events(), (std::vector<std::pair<std::string, std::uint32_t>>{{"match_end_forced", 9}}));
  EXPECT_EQ(statuses().back()["reportPending"], false) << "finished is published whatever the outcome";
}

TEST_F(EndMatchNowTest, ResolvingASuspendedMatchTakesOnlyItsOwnRows) {
  match_of(12, "7-5");
  PendingMatch held;
  held.summary.round_count = 12;
  // Read before the detection reset, while the twelve rows still belong to the current match. The
  // resolve has to tell them from the row added after the reset.
  held.rows_generation = detection::MatchContextStore::instance().match_generation.load();
  ASSERT_TRUE(suspended_match_slot().suspend(std::move(held)));
  // The game came back with a new match, whose first round is already delivered.
  detection::reset_detection();
  report_round_list().push_round_record(new_report_round(1, "1-0", 1));
  session_state().report_latch.store(true);

  ASSERT_TRUE(resolve_pending_match(ports, app, "yeni maç", 1));
  ASSERT_EQ(ports.finalized.size(), 1u);
  const FinalizeRequest& request = ports.finalized[0];
  // Stops the test here if the request carries no rows of its own, since the next lines
  // dereference them. Of the 13 rows in the list, 12 go with the request and 1 stays.
  ASSERT_TRUE(request.rows);
  EXPECT_EQ(request.rows->size(), 12u);
  EXPECT_EQ(request.rows->back().score, "7-5");
  EXPECT_TRUE(request.detached);
  EXPECT_EQ(ports.count("reset_between:valorant-exit-resolved"), 1u);
  const auto left = report_round_list().copy();
  ASSERT_EQ(left.size(), 1u) << "the new match keeps its row";
  EXPECT_EQ(left[0].score, "1-0");
  EXPECT_TRUE(MatchReportState::instance().match_id().empty());
  EXPECT_FALSE(session_state().report_latch.load());
  EXPECT_EQ(ports.count("clear_victory_claim"), 1u);
  EXPECT_TRUE(logs.contains("[F19] askıdaki maç çözüldü (yeni maç) — rapor: NotFinalized; izleme SÜRÜYOR"));

  // The first call emptied the slot, so a repeat returns false and must not run the reset again:
  // its count stays at 1.
  EXPECT_FALSE(resolve_pending_match(ports, app, "yeni maç", 1)) << "nothing held any more";
  EXPECT_EQ(ports.count("reset_between:valorant-exit-resolved"), 1u);
}

TEST_F(EndMatchNowTest, ReportingAnEmptySlotDoesNothing) {
  const PendingReport report = report_pending_match(ports, app, "Durdur", false, false);
  // No outcome at all is distinct from NotFinalized, which means that a finalisation was tried.
  // Discarding an empty slot is silent as well.
  EXPECT_FALSE(report.outcome);
  EXPECT_EQ(report.round_count, 0u);
  EXPECT_TRUE(ports.finalized.empty());
  discard_pending_match("start_watching");
  EXPECT_FALSE(logs.contains("[F19] askıdaki maç kapandı"));
}

class ExitQueueTest : public testing::GameEndRig {};

TEST_F(ExitQueueTest, OnlyAnUnreportedMatchOfAKnownAccountIsQueued) {
  struct Case {
    const char* name;
    std::string token;
    std::string stored_hash;
    std::size_t rows;
    bool latch;
    bool queued;
    std::string owner;
  };
  const std::string token_hash = services::user_hash_from_token(testing::kToken);
  // A match is queued only with three rows, no latch and an account. The stored hash stands in for
  // an empty token only: a token that is present but yields no account is not replaced by it.
  const Case cases[] = {
      {"signed in, 3 rows", std::string(testing::kToken), "", 3, false, true, token_hash},
      // The login teardown ran before the exit: the account last seen signed in owns it.
      {"token already cleared", "", "stored-hash", 3, false, true, "stored-hash"},
      {"signed out, nobody known", "", "", 3, false, false, ""},
      {"a token without an account", "eyJhbGciOiJIUzI1NiJ9.e30.c2ln", "stored-hash", 3, false, false, ""},
      {"two rows", std::string(testing::kToken), "", 2, false, false, ""},
      {"already reported", std::string(testing::kToken), "", 3, true, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_game_end_world();
    report_round_list().reset_for_test();
    ports.queued.clear();
    session_state().report_latch.store(c.latch);
    if (!c.stored_hash.empty()) services::telemetry_user().set_hash(c.stored_hash);
    match_of(c.rows, "2-1");
    // The counter runs on through all the cases, so each one checks the step of one and not a
    // total. The step is expected for matches that are not queued too.
    const int forgotten = ports.progress_forgotten;
    queue_match_on_exit(ports, c.token);
    ASSERT_EQ(ports.queued.size(), c.queued ? 1u : 0u);
    EXPECT_EQ(ports.progress_forgotten, forgotten + 1) << "the exit decided the match's fate";
    if (!c.queued) continue;
    EXPECT_EQ(ports.queued[0].owner, c.owner);
    EXPECT_EQ(ports.queued[0].match_id, "m-1");
    const core::Json body = core::Json::parse(ports.queued[0].payload);
    EXPECT_EQ(body["matchComplete"], false);
    EXPECT_EQ(body["endReason"], "manual");
  }
  EXPECT_TRUE(logs.contains("[EXIT-QUEUE] çıkışta kuyruğa yazılmadı (3 round, match_id=true, mandal=false, kullanıcı=false)"));
  EXPECT_TRUE(logs.contains("[EXIT-QUEUE] ORVEK maç sürerken kapandı — 3 round kuyruğa yazıldı (row=1, match_id=m-1)"));
}

TEST_F(ExitQueueTest, ASuspendedMatchGoesWithItsFrozenSummary) {
  match_of(12, "7-5");
  PendingMatch held;
  held.summary.mode = "competitive";
  held.summary.map = "Ascent";
  ASSERT_TRUE(suspended_match_slot().suspend(std::move(held)));
  queue_match_on_exit(ports, testing::kToken);
  ASSERT_EQ(ports.queued.size(), 1u);
  const core::Json body = core::Json::parse(ports.queued[0].payload);
  // A held match is queued with valorant_exit and the map from its own summary, where a live match
  // gets manual.
  EXPECT_EQ(body["endReason"], "valorant_exit");
  EXPECT_EQ(body["map"], "Ascent");
  EXPECT_TRUE(suspended_match_slot().has_pending_match()) << "the exit only reads the slot";
  EXPECT_EQ(report_round_list().size(), 12u);
}

TEST_F(ExitQueueTest, AMatchAlreadyQueuedOrAFailedInsertIsOnlyLogged) {
  match_of(3, "2-1");
  // Row id 0 stands for a match that is already in the queue. Its progress may be forgotten, since
  // the queue holds it.
  ports.enqueue_answer = std::int64_t{0};
  queue_match_on_exit(ports, testing::kToken);
  EXPECT_TRUE(logs.contains("[EXIT-QUEUE] match_id=m-1 zaten kuyrukta"));
  EXPECT_EQ(ports.progress_forgotten, 1);
  ports.enqueue_answer = fail("db_locked", "database is locked");
  queue_match_on_exit(ports, testing::kToken);
  EXPECT_TRUE(logs.contains("[EXIT-QUEUE] queue_match başarısız: database is locked (match_id=m-1)"));
  // The counter still stands at 1 from the first call: a failed insert must keep the progress, or
  // nothing would be left to recover the match from.
  EXPECT_EQ(ports.progress_forgotten, 1) << "the kept match waits for the next start";
}

}  // namespace
}  // namespace orvek::watch
