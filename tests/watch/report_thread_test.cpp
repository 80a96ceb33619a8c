/*
 * Drives match reports through a loopback service and a real SQLite queue file, then checks what
 * is left behind: the events sent to the app, the row in pending_matches and the lease on that
 * row. Several tests call run_match_report_thread on the test's own thread, so the results can be
 * read as soon as it returns; others go through dispatch_match_report, which starts a thread. The
 * path under test is to queue the report first, post it second and settle the row by the reply.
 * The store writes the file, and the tests read it back over a second connection.
 */
#include "watch/report_thread.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "../app/neighbour_fakes.h"
#include "coach/service_rig.h"
#include "core/log_backend.h"
#include "services/report_codes.h"
#include "services/report_retry.h"
#include "services/report_store.h"
#include "services/report_store_fixture.h"
#include "services/report_tracking.h"
#include "services/test_env.h"
#include "services/token_claims.h"
#include "support/wait_until.h"
#include "support/temp_dir.h"
#include "watch/exit_queue.h"
#include "watch/report_rounds.h"
#include "watch/session_state.h"
#include "watch/watch_threads.h"
#include "loopback_report_ports.h"
#include "watch_fakes.h"

namespace orvek::watch {
namespace {

using coach::test::kToken;
using services::store_test::RawDb;
using testing::LoopbackReportPorts;

// A 200 reply that proves the report was stored. It removes the queue row, whereas the 200 reply
// with persisted false and no savedAnalysisId also yields a match-report event but leaves its row
// pending.
constexpr const char* kSavedBody =
    R"({"summary":"s","mistake":"m","tendencies":"t","adjustment":"a","bestRound":"3","decisionScore":"7",)"
    R"("savedAnalysisId":"an-9","persisted":true})";

// The real client with a short overall limit, so a stalled service is given up in a moment.
class ShortLimitHttp final : public services::HttpClient {
 public:
  // Holds only a reference, so the wrapped client must outlive this object.
  explicit ShortLimitHttp(services::HttpClient& inner) : inner_(inner) {}
  services::HttpResult send(const services::HttpRequest& request) override {
    // The request arrives const, so the limit is changed on a copy; the other fields pass through
    // as they were.
    services::HttpRequest shortened = request;
    shortened.total_timeout = std::chrono::milliseconds(400);
    return inner_.send(shortened);
  }

 private:
  services::HttpClient& inner_;
};

// A finished one-round report. The end reason "end_screen" tells its body apart from the "manual"
// one queued at exit, and watch_gen 4 must come back as watchGen in the events. An empty match_id
// gives a report that cannot be queued.
ReportJob job_for(std::string match_id) {
  ReportJob job;
  coach::RoundFeedback row;
  row.round = 13;
  row.score = "13 - 4";
  row.result = "win";
  job.rows = {row};
  job.context.map = "Ascent";
  job.match_id = std::move(match_id);
  job.token = kToken;
  job.end_reason = "end_screen";
  job.match_complete = true;
  job.app_version = "1.2.3";
  job.watch_gen = 4;
  return job;
}

class ReportThreadTest : public ::testing::Test {
 protected:
  ReportThreadTest() { reset(); }
  ~ReportThreadTest() override {
    // The destructor body runs before the members are destroyed, so the report threads are dealt
    // with while the store, app and service rig they may use still exist.
    WatchThreads::reports().reset_for_test();
    reset();
  }
  // Clears state that belongs to the process and not to the fixture. Without it, an in-flight mark
  // for "m-1" could carry over into the next test, which uses the same id.
  static void reset() {
    testing::reset_watch_world();
    services::reports_in_flight().reset_for_test();
  }

  // Done here and not in the constructor because ASSERT_TRUE returns from its function, which a
  // constructor does not allow; a failure here also skips the test body.
  void SetUp() override { ASSERT_TRUE(store.open_persistence(temp / "orvek.db")); }

  // A query that gives no value reads as -1, so it cannot pass for an empty queue.
  [[nodiscard]] std::int64_t rows() { return raw().integer("SELECT COUNT(*) FROM pending_matches").value_or(-1); }
  [[nodiscard]] std::string status() {
    return raw().text("SELECT sync_status FROM pending_matches WHERE match_id = 'm-1'").value_or("<none>");
  }
  // A null claim and a missing row both read as 0. A zero therefore says only that no lease is
  // recorded; rows() tells whether the report is there.
  [[nodiscard]] std::int64_t lease() {
    return raw().integer("SELECT COALESCE(claim_until_ms, 0) FROM pending_matches WHERE match_id = 'm-1'").value_or(0);
  }
  // Opened on first use, after SetUp has opened the store on the same file. It stays open when the
  // store is reset, so the file can be inspected whether or not the store has it open. The restart
  // test relies on the late opening: no SQLite connection may be carried across its fork.
  RawDb& raw() {
    if (!raw_) raw_.emplace(temp / "orvek.db");
    return *raw_;
  }

  coach::test::ServiceRig rig;
  services::ScopedTestEnv switches;
  log::LogCapture logs;
  test::TempDir temp;
  services::PendingMatchStore store{[](std::string_view) {}};
  app::testing::CallLog calls;
  app::testing::RecordingAppHandle app{calls};
  // Declared after temp, so this connection is closed before the directory object is destroyed.
  std::optional<RawDb> raw_;
};

TEST_F(ReportThreadTest, OutcomesOfThePostAndTheQueueRowsTheyLeave) {
  struct Case {
    // The "queued" flag says whether the report will be tried again, not whether a row exists. The
    // 422 case shows the difference: its event says false, yet one row stays behind with the
    // status failed_permanent, while the 503 case says true and leaves a pending row.
    const char* name;
    test::StubReply reply;
    const char* event;
    // A null pointer, as in the 422 case, leaves the code unchecked.
    const char* code;  // of "match-report-failed"; "" for the other events
    bool queued;       // the event's "queued"
    std::int64_t rows_left;
    const char* status;
    bool short_limit = false;  // the post gives up after 400 ms instead of its own limit
  };
  const Case cases[] = {
      {"saved", {.status = 200, .body = kSavedBody}, "match-report", "", false, 0, "<none>"},
      {"saved without proof", {.status = 200, .body = R"({"summary":"s","persisted":false})"}, "match-report", "",
       false, 1, "pending"},
      {"409 already saved", {.status = 409, .body = R"({"savedAnalysisId":"an-1"})"}, "match-report-saved", "", false,
       0, "<none>"},
      {"retryable 503", {.status = 503, .body = "{}"}, "match-report-failed", "http_503", true, 1, "pending"},
      {"permanent 422", {.status = 422, .body = R"({"error":"bad_rounds","message":"no"})"}, "match-report-failed",
       nullptr, false, 1, "failed_permanent"},
      {"stalled service", {.status = 200, .body = kSavedBody, .delay = std::chrono::milliseconds(5000)},
       "match-report-failed", "timeout", true, 1, "pending", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share the match id "m-1", so each begins with a reopened store and an empty table;
    // a row left by the previous case would otherwise count as already queued.
    store.reset_for_test();
    ASSERT_TRUE(store.open_persistence(temp / "orvek.db"));
    raw().exec("DELETE FROM pending_matches");
    rig.service.enqueue(c.reply);
    // Only the stalled service needs the post to give up soon: on a loaded
    // sanitizer run a post the service answers at once can take longer.
    ShortLimitHttp short_http(rig.http);
    coach::ServiceEndpoint endpoint = rig.endpoint();
    if (c.short_limit) endpoint.http = &short_http;
    LoopbackReportPorts ports(store, endpoint);
    // The app handle collects events across the whole loop, so the count is compared with its
    // value before this run: exactly one event may be added for each case.
    const std::size_t events_before = app.events().size();

    run_match_report_thread(app, job_for("m-1"), ports);

    const auto events = app.events();
    ASSERT_EQ(events.size(), events_before + 1);
    const auto& event = events.back();
    EXPECT_EQ(event.event, c.event);
    // The fallback 0 differs from the expected 4, so a payload without watchGen fails.
    EXPECT_EQ(event.payload.value("watchGen", 0u), 4u);
    // Wrapped in a string_view because comparing two const char pointers would compare addresses,
    // not text.
    if (std::string_view(c.event) == "match-report-failed") {
      if (c.code != nullptr) {
        EXPECT_EQ(event.payload.value("code", ""), c.code);
      }
      // The fallback is the opposite of the expected value, so a missing "queued" key fails in
      // either direction.
      EXPECT_EQ(event.payload.value("queued", !c.queued), c.queued);
    }
    if (std::string_view(c.event) == "match-report-saved") {
      EXPECT_EQ(event.payload.value("analysisId", ""), "an-1");
    }
    EXPECT_EQ(rows(), c.rows_left);
    EXPECT_EQ(status(), c.status);
    EXPECT_EQ(lease(), 0) << "the lease is given back in every outcome";
    EXPECT_TRUE(store.held_leases().empty());
    // The in-flight mark must be gone as well, since it is separate from the lease and could hold
    // back a later attempt on its own.
    EXPECT_FALSE(services::reports_in_flight().is_report_in_flight("m-1"));
  }
}

TEST_F(ReportThreadTest, ExpiredLoginDefersThePostAndSaysWhetherTheReportWaits) {
  struct Case {
    const char* name;
    const char* match_id;
    std::optional<std::int64_t> left;
    bool expiry_known;
    bool posted;
    const char* code;
  };
  // When the expiry is known, the expired flag decides, and the 30 seconds left in the first case
  // do not save the post. When it is not known, the remaining lifetime decides: 30 seconds lets
  // the post go, no value defers it. In the last case the empty match id leaves no row to wait, so
  // the code is auth_expired and not auth_refresh_pending.
  const Case cases[] = {
      {"expired, claim in the login state", "m-1", 30, true, false, "auth_refresh_pending"},
      {"expired, lifetime arm sees time left", "m-1", 30, false, true, ""},
      {"expired, lifetime arm knows nothing", "m-1", std::nullopt, false, false, "auth_refresh_pending"},
      {"expired and nothing queued", "", std::nullopt, true, false, "auth_expired"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    raw().exec("DELETE FROM pending_matches");
    // Queued for each case although only the second one posts. The replies are identical, so it
    // does not matter that the post is answered with one left over from the first case.
    rig.service.enqueue({.status = 200, .body = kSavedBody});
    const std::size_t requests_before = rig.service.request_count();
    LoopbackReportPorts ports(store, rig.endpoint());
    ports.expired = true;
    ports.seconds_left = c.left;
    ports.expiry_known = c.expiry_known;
    run_match_report_thread(app, job_for(c.match_id), ports);
    // The service counts requests over the whole loop, hence the difference.
    EXPECT_EQ(rig.service.request_count() - requests_before, c.posted ? 1u : 0u);
    if (!c.posted) {
      const auto event = app.events().back();
      EXPECT_EQ(event.event, "match-report-failed");
      EXPECT_EQ(event.payload.value("code", ""), c.code);
      EXPECT_EQ(event.payload.value("queued", true), std::string_view(c.match_id) == "m-1");
      // The ports are new in each case, so this proves exactly one refresh request for each
      // deferred post.
      EXPECT_EQ(ports.refreshes, std::vector<std::string>{"report_deferred"});
      EXPECT_EQ(rows(), std::string_view(c.match_id) == "m-1" ? 1 : 0);
      EXPECT_EQ(lease(), 0);
    }
  }
}

TEST_F(ReportThreadTest, StaleTokenUnauthorisedTearsNothingDown) {
  // The order matters little to the outcome but much to the log check: the first pass expects the
  // stale-token line, the second expects its absence.
  for (const bool token_changed : {true, false}) {
    SCOPED_TRACE(token_changed);
    raw().exec("DELETE FROM pending_matches");
    rig.service.enqueue({.status = 401, .body = R"({"error":"unauthorized"})"});
    LoopbackReportPorts ports(store, rig.endpoint());
    // The job still carries kToken, so the 401 concerns a login that has since been replaced. Then
    // no notice is raised, though the report itself still ends in auth_expired.
    if (token_changed) ports.current = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJvdGhlciJ9.c2ln";
    run_match_report_thread(app, job_for("m-1"), ports);
    EXPECT_EQ(ports.notices.empty(), token_changed);
    EXPECT_EQ(logs.contains("bayat token"), token_changed);
    EXPECT_EQ(app.events().back().payload.value("code", ""), "auth_expired");
    // Without this the line logged in the first pass would still be found in the second, where it
    // must be absent.
    logs.clear();
  }
}

TEST_F(ReportThreadTest, NoUiEventsStillKeepsTheQueue) {
  rig.service.enqueue({.status = 503, .body = "{}"});
  LoopbackReportPorts ports(store, rig.endpoint());
  ReportJob job = job_for("m-1");
  // Silences both the app events and the error notices; the queueing before the post is
  // unaffected, so the 503 leaves its row.
  job.no_ui_events = true;
  run_match_report_thread(app, std::move(job), ports);
  EXPECT_TRUE(app.events().empty());
  EXPECT_TRUE(ports.notices.empty());
  EXPECT_EQ(rows(), 1);
}

TEST_F(ReportThreadTest, AThreadThatCannotStartLeavesTheReportQueued) {
  // Makes the thread start fail, so dispatch has to do the queueing itself and report the failure
  // through its return value, the report phase and an event.
  WatchThreads::reports().refuse_starts_for_test();
  MatchReportState::instance().set_match_id("m-1");
  LoopbackReportPorts ports(store, rig.endpoint());
  EXPECT_FALSE(dispatch_match_report(app, job_for("m-1"), ports));
  EXPECT_EQ(rig.service.request_count(), 0u);
  EXPECT_EQ(rows(), 1);
  EXPECT_EQ(lease(), 0) << "queued without a lease, so the retry pass takes it at once";
  EXPECT_EQ(session_state().report_phase.load(), static_cast<std::uint8_t>(ReportPhase::failed));
  const auto event = app.events().back();
  EXPECT_EQ(event.event, "match-report-failed");
  EXPECT_EQ(event.payload.value("code", ""), kReportThreadFailedCode);
  EXPECT_TRUE(event.payload.value("queued", false));

  // With the store unusable the event tells the truth.
  store.poison_for_test();
  // A second id is used because the row of "m-1" is already in the file. The fallback true in the
  // next check makes a missing "queued" key fail.
  EXPECT_FALSE(dispatch_match_report(app, job_for("m-2"), ports));
  EXPECT_FALSE(app.events().back().payload.value("queued", true));
}

TEST_F(ReportThreadTest, DispatchedThreadPostsAndIsJoined) {
  rig.service.enqueue({.status = 200, .body = kSavedBody});
  LoopbackReportPorts ports(store, rig.endpoint());
  ASSERT_TRUE(dispatch_match_report(app, job_for("m-1"), ports));
  // The thread works with app and ports by reference, so it must end before they leave scope and
  // before its results are read.
  WatchThreads::reports().join_all();
  EXPECT_EQ(rig.service.request_count(), 1u);
  EXPECT_EQ(app.events_named("match-report").size(), 1u);
  EXPECT_EQ(rows(), 0);
}

// The exit queues the match while the watch thread is still finalising it
// (waiting for the last AI call): the report thread that finalisation then
// starts finds the row already there, with the unfinished body.
TEST_F(ReportThreadTest, TheFinishedBodyReplacesTheOneTheExitQueuedMeanwhile) {
  // Sends the exit's enqueue to the real store and keeps the fake behaviour for the other ports,
  // so the exit and the report thread meet in the same table.
  class StoringPorts final : public testing::FakeWatchPorts {
   public:
    explicit StoringPorts(services::PendingMatchStore& store) : store_(store) {}
    Result<std::int64_t> enqueue_pending_match(std::string_view owner, std::string_view id,
                                               std::string_view payload) override {
      return store_.enqueue_pending_match(owner, id, payload);
    }

   private:
    services::PendingMatchStore& store_;
  } ports(store);
  // The exit is handed only ports and a token, so the match id and three rounds are placed in the
  // shared watch state beforehand.
  MatchReportState::instance().set_match_id("m-1");
  for (std::uint32_t round = 1; round <= 3; ++round) {
    coach::RoundFeedback row = job_for("m-1").rows[0];
    row.round = round;
    report_round_list().push_round_record(row);
  }
  queue_match_on_exit(ports, kToken);
  // Reads the column anew at each call, so the same lambda shows the body before and after the
  // report thread has run.
  const auto body = [this] {
    return core::parse_json(raw().text("SELECT payload_json FROM pending_matches WHERE match_id = 'm-1'").value_or(""))
        .value_or(core::Json());
  };
  ASSERT_EQ(body().value("endReason", ""), "manual") << "the exit queued the unfinished body";

  // A failing reply is needed here: a saved report would remove the row, and the replaced body
  // could not be inspected.
  rig.service.enqueue({.status = 503, .body = "{}"});
  LoopbackReportPorts report_ports(store, rig.endpoint());
  run_match_report_thread(app, job_for("m-1"), report_ports);

  EXPECT_EQ(rows(), 1) << "still one row for the match";
  EXPECT_EQ(body().value("endReason", ""), "end_screen");
  EXPECT_EQ(body().value("matchComplete", false), true);
  EXPECT_EQ(lease(), 0);
  EXPECT_TRUE(logs.contains("[A2] match_id=m-1 zaten kuyruktaydı — gövdesi bitmiş raporla değiştirildi"));
}

TEST_F(ReportThreadTest, QueueRowsAreOneAMatchUnderTheTokensOrTheGivenAccount) {
  ReportJob job = job_for("m-1");
  // The last argument asks for a lease. It is given back below with the value returned here, so
  // the second call meets a plain row.
  auto first = queue_match_report(store, job, true);
  ASSERT_TRUE(first);
  EXPECT_GT(first->row_id, 0);
  store.release_claim_by_match_id("m-1", first->lease);
  auto again = queue_match_report(store, job, false);
  ASSERT_TRUE(again);
  // A duplicate is a success with row id 0, not an error, so callers must not take 0 for a failed
  // insert.
  EXPECT_EQ(again->row_id, 0) << "the match is queued once";
  EXPECT_EQ(rows(), 1);
  EXPECT_EQ(raw().text("SELECT user_id FROM pending_matches").value_or(""), services::user_hash_from_token(kToken));
  // job_for leaves owner_hash unset, and the row then belongs to the hash of the token. A given
  // hash takes precedence over the token.
  job.owner_hash = "feedfacefeedface";
  job.match_id = "m-2";
  ASSERT_TRUE(queue_match_report(store, job, false));
  EXPECT_EQ(raw().text("SELECT user_id FROM pending_matches WHERE match_id = 'm-2'").value_or(""),
            "feedfacefeedface");
}

// A leased insert can fail where a plain one still works; the report is
// queued all the same, without a lease, so a failed post leaves it for the
// retry pass instead of losing it.
TEST_F(ReportThreadTest, AFailedLeasedInsertIsRetriedAsAPlainOne) {
  // Refuses only inserts whose claim_until_ms is above 0. A null or zero claim does not satisfy
  // the condition, so the second, plain insert goes through.
  raw().exec("CREATE TRIGGER refuse_leased BEFORE INSERT ON pending_matches WHEN NEW.claim_until_ms > 0 "
             "BEGIN SELECT RAISE(ABORT, 'leased insert refused'); END");
  const auto queued = queue_match_report(store, job_for("m-1"), true);
  ASSERT_TRUE(queued) << queued.error().detail;
  EXPECT_GT(queued->row_id, 0);
  EXPECT_EQ(queued->lease, 0) << "no lease is held";
  EXPECT_EQ(rows(), 1);
  EXPECT_TRUE(logs.contains("kiralı kuyruk kaydı başarısız"));
  EXPECT_TRUE(store.held_leases().empty());

  // The second half repeats the case through the whole report thread and needs an empty table, or
  // "m-1" would be a duplicate and no insert would be tried.
  raw().exec("DELETE FROM pending_matches");
  rig.service.enqueue({.status = 503, .body = "{}"});
  LoopbackReportPorts ports(store, rig.endpoint());
  run_match_report_thread(app, job_for("m-1"), ports);
  EXPECT_EQ(rig.service.request_count(), 1u);
  EXPECT_EQ(rows(), 1) << "the failed post left the plain row";
  EXPECT_EQ(status(), "pending");
  EXPECT_EQ(lease(), 0);
  EXPECT_TRUE(app.events().back().payload.value("queued", false));
  raw().exec("DROP TRIGGER refuse_leased");
}

// The program dies (SIGKILL) while the report is on its way; after the
// restart the queued row is sent by the retry pass, once.
TEST_F(ReportThreadTest, KilledMidSendTheReportIsQueuedAndSentOnceAfterTheRestart) {
  // The long delay holds the child's post open until it is killed. That post uses up this reply,
  // so the retry gets the default one at once.
  rig.service.enqueue({.status = 200, .body = kSavedBody, .delay = std::chrono::milliseconds(60'000)});
  rig.service.set_default_reply({.status = 200, .body = kSavedBody});
  store.reset_for_test();  // the child opens the file as the dying program would

  // Only the calling thread exists in the child after a fork, so the service's threads go on
  // running in the parent and answer the child's post from there.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    services::PendingMatchStore own{[](std::string_view) {}};
    // _exit ends the child without running the fixture's destructors or returning into the test
    // runner, which belong to the parent.
    if (!own.open_persistence(temp / "orvek.db")) _exit(2);
    LoopbackReportPorts ports(own, rig.endpoint());
    run_match_report_thread(app, job_for("m-1"), ports);
    _exit(0);
  }
  // Wait until the post is in the service's hands; a generous ceiling for a loaded machine.
  test_support::wait_until([&] { return rig.service.request_count() > 0; }, std::chrono::seconds(60));
  ASSERT_EQ(rig.service.request_count(), 1u);
  // SIGKILL cannot be caught, so the child gets no chance to release its lease. Had it already
  // finished by itself, WIFSIGNALED below would be false.
  ASSERT_EQ(kill(child, SIGKILL), 0);
  int wait_status = 0;
  ASSERT_EQ(waitpid(child, &wait_status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(wait_status));

  ASSERT_EQ(rows(), 1) << "the report was queued before the post";
  EXPECT_GT(lease(), 0) << "the dead program's lease is still on the row";

  // The restart: a fresh store and the retry pass, once the dead lease has lapsed.
  ASSERT_TRUE(store.open_persistence(temp / "orvek.db"));
  coach::MatchReportClient client([this] { return coach::ReportCallEnv{rig.endpoint(), false, true}; });
  // A new set, as after a real restart: marks for posts under way lived in the dead program's
  // memory, and only the row and its lease survive in the file.
  services::ReportsInFlight in_flight;
  services::FailureNotices notices;
  services::RetryServices hooks;
  hooks.access_token = [] { return std::string(kToken); };
  hooks.ui_language = [] { return std::string("en"); };
  hooks.record_error_code = [](std::string_view) {};
  hooks.emit_to = [](std::string_view, std::string_view, const core::Json&) {};
  hooks.write_line = [](std::string_view) {};
  services::ReportRetry retry(store, client, in_flight, notices, std::move(hooks));
  services::RetryTickState tick;
  retry.run_tick(tick);
  EXPECT_EQ(rig.service.request_count(), 1u) << "a live lease keeps the pass off the row";

  // One millisecond beyond the lease length on the test clock, so the lease lapses without real
  // waiting and the next tick may claim the row.
  rig.clock->advance(std::chrono::milliseconds(services::kReportLeaseMs + 1));
  retry.run_tick(tick);
  EXPECT_EQ(rig.service.request_count(), 2u);
  EXPECT_EQ(rows(), 0) << "the saved report leaves the queue";
  retry.run_tick(tick);
  EXPECT_EQ(rig.service.request_count(), 2u) << "sent once";
  EXPECT_EQ(rig.service.requests().back().path, coach::kMatchReportPath);
}

}  // namespace
}  // namespace orvek::watch
