// Every wait that could hold the program up at its exit, each caught in the
// middle (a loopback service holding its answer, an AI call that never ends
// on the test clock), then the exit path run as the shell runs it: the wait
// is over within a second and the report it was about is still queued.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "../app/app_fakes.h"
#include "../app/neighbour_fakes.h"
#include "app/app_exit.h"
#include "app/auth_session.h"
#include "app/session_markers.h"
#include "coach/report_request.h"
#include "core/log_backend.h"
#include "core/program_exit.h"
#include "core/test_clock.h"
#include "services/ai_call_gate.h"
#include "services/report_retry.h"
#include "services/report_store.h"
#include "services/report_store_fixture.h"
#include "services/report_tracking.h"
#include "services/telemetry_file.h"
#include "services/telemetry_test_support.h"
#include "services/token_claims.h"
#include "shell/shell.h"
#include "support/stub_http_server.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "watch/between_match_reset.h"
#include "watch/end_match_now.h"
#include "watch/report_payload.h"
#include "watch/report_thread.h"
#include "watch/session_state.h"
#include "watch/stop_watching.h"
#include "watch/watch_session.h"
#include "watch/watch_threads.h"
#include "loopback_report_ports.h"
#include "watch_rig.h"

namespace orvek::watch {
namespace {

using namespace std::chrono_literals;
using services::store_test::RawDb;

constexpr shell::RunEvent kExitRequested{shell::RunEventKind::exit_requested, 0};
constexpr auto kHeldAnswer = 60s;      // longer than any test may take
constexpr auto kExitLimit = 1000ms;    // what the program is given to be gone
constexpr auto kSetUpLimit = 20s;      // a ceiling only a stuck set-up reaches

const std::string kPlayerToken = services::testing_support::make_token("player-1");

// Watch ports whose telemetry flush really posts, to the loopback service.
class UploadingPorts final : public testing::FakeWatchPorts {
 public:
  explicit UploadingPorts(services::TelemetryUploader& uploader) : uploader_(uploader) {}
  // Passes the caller's stop token on to the uploader, so a stop can reach a post that is waiting
  // for its answer.
  std::uint64_t flush_telemetry(std::string_view token, std::stop_token stop) override {
    return uploader_.flush_telemetry(token, std::move(stop));
  }

 private:
  services::TelemetryUploader& uploader_;
};

// Joins the real store, HTTP client, retry pass and uploader to a loopback service that withholds
// its answers, and puts all core time on a manual clock. A post can then end early only by being
// abandoned, and a sleep only by being woken or by the test advancing the clock. Real time is used
// just to measure how long the exit takes.
class ExitWaitsTest : public testing::WatchRigTest {
 protected:
  ExitWaitsTest() {
    // Installed before the rest of the set-up, so that later readings of the core clock come from
    // the manual one.
    core::install_clock_source(&manual_);
    // These registries are shared by the whole process and run_exit stops them, so each test
    // starts and ends by resetting them.
    WatchThreads::reports().reset_for_test();
    services::reports_in_flight().reset_for_test();
    // A real file, because queued_row opens the same database through a connection of its own.
    EXPECT_TRUE(store_.open_persistence(temp.path() / "orvek.db").has_value());
    EXPECT_TRUE(app::auth_session().update_auth_token(kPlayerToken).has_value());
    service_.set_default_reply({.status = 200, .body = "{}", .delay = kHeldAnswer});
  }
  ~ExitWaitsTest() override {
    // The destructor body runs before the members are destroyed, so the clock source stops
    // pointing at manual_ while that object still exists.
    core::install_clock_source(&*clock);
    WatchThreads::reports().reset_for_test();
    WatchThreads::flushes().reset_for_test();
    services::reports_in_flight().reset_for_test();
    store_.reset_for_test();
  }

  /// The exit as the shell runs it, with the program's own stop of the report senders.
  void run_exit() {
    // The exit's own telemetry flush has tests of its own; here it would only post to the held service.
    app::auth_session().clear_token();
    app::ExitHandler handler({.watch = session_,
                              .detection = fakes_.detection,
                              .display = fakes_.display,
                              .markers = markers_,
                              .auth = app::auth_session(),
                              .uploader = uploader_,
                              .pending_events = pending_,
                              .report_store = store_,
                              .stop_report_senders =
                                  [this] {
                                    // Stops and joins the flush and report threads, then stops the
                                    // retry pass. The exit handler calls this, so the time it
                                    // takes counts towards the one-second limit.
                                    WatchThreads::flushes().stop_and_join_all();
                                    WatchThreads::reports().stop_and_join_all();
                                    retry_.stop();
                                  }});
    handler.on_app_exit(kExitRequested);
  }

  /// The one queued row of match "m-1": (status, attempts, lease end); nullopt when there is none.
  struct QueuedRow {
    std::string status;
    std::int64_t attempts = 0;
    std::int64_t lease = 0;
  };
  std::optional<QueuedRow> queued_row() {
    // Reads the database file directly, so the test sees what a next start would find and not what
    // the store keeps in memory.
    RawDb raw(temp.path() / "orvek.db");
    const auto status = raw.text("SELECT sync_status FROM pending_matches WHERE match_id = 'm-1'");
    if (!status) return std::nullopt;
    // A number that cannot be read becomes -1, which fails the later comparisons with 0. A lease
    // that is NULL becomes 0 in the query, so 0 means that nobody has claimed the row.
    const auto number = [&raw](const char* sql) { return raw.integer(sql).value_or(-1); };
    return QueuedRow{*status, number("SELECT attempt_count FROM pending_matches WHERE match_id = 'm-1'"),
                     number("SELECT COALESCE(claim_until_ms, 0) FROM pending_matches WHERE match_id = 'm-1'")};
  }

  // The match id has to be the "m-1" that queued_row looks for, and the token that of the
  // signed-in player. The same row three times is enough, since the test looks at the queue and
  // not at the report's content.
  ReportJob job() const {
    ReportJob job;
    coach::RoundFeedback row;
    row.round = 13;
    row.score = "13 - 4";
    row.result = "win";
    job.rows = {row, row, row};
    job.context.map = "Ascent";
    job.match_id = "m-1";
    job.token = kPlayerToken;
    job.end_reason = "end_screen";
    job.match_complete = true;
    job.app_version = "1.2.3";
    return job;
  }

  /// A watch of generation 1 that runs an unconfirmed match with a match id and
  /// three report rounds, as the end-match command's direct road needs it.
  void watching_an_unconfirmed_match() {
    auto& state = session_state();
    state.watch_gen.store(1);
    state.watching.store(true);
    // Taken from the core clock, which is the manual one here, so the watch has run for zero time
    // when the command arrives.
    state.watch_started_at.store(core::monotonic_ms());
    MatchReportState::instance().set_match_id("m-1");
    // Three rounds are the fewest the direct road accepts for an unconfirmed match. With fewer,
    // the command would decline at once and never reach the wait for the AI call.
    for (std::uint32_t round = 1; round <= 3; ++round) {
      coach::RoundFeedback row;
      row.round = round;
      report_round_list().push_round_record(row);
    }
  }

  // Members are built in the order written and destroyed in reverse. The clock, the service, the
  // HTTP client and the store therefore come before the retry pass and uploader that hold
  // references to them.
  core::TestClock manual_{core::TestClock::Mode::manual, 1'000'000, 1'700'000'000'000};
  test::StubHttpServer service_;
  std::unique_ptr<services::HttpClient> http_ = services::make_curl_http_client();
  std::unique_ptr<platform::FileAccess> files_ = platform::make_local_file_access();
  services::PendingMatchStore store_{[](std::string_view) {}};
  coach::ServiceEndpoint endpoint() { return coach::ServiceEndpoint{http_.get(), service_.base_url(), "orvek-test"}; }
  coach::MatchReportClient report_client_{[this] { return coach::ReportCallEnv{endpoint(), false, false}; }};
  services::ReportRetry retry_{store_, report_client_, services::reports_in_flight(), services::failure_notices(),
                               retry_services()};

  // Called while the members are still being initialised, so it must not touch the fixture's own
  // members. The token is looked up on each call of the hook, which lets it follow the changes
  // made by sign-in and run_exit.
  services::RetryServices retry_services() {
    services::RetryServices hooks;
    hooks.access_token = [] { return app::auth_session().token(); };
    hooks.write_line = [](std::string_view) {};
    return hooks;
  }
  services::TelemetryUploader uploader_{*http_, [](std::string_view) {},
                                        services::testing_support::stub_upload_config(service_.base_url())};
  services::PendingEventsFile pending_{*files_, [this] { return temp.path(); }, [](std::string_view) {},
                                       [] { return std::string("1.2.3"); }};
  test::FakeProcessInfo process_;
  app::SessionMarkers markers_{process_, files, "1.2.3", [this] { return temp.path(); }};
  app::testing::FakeNeighbourSet fakes_;
  WatchSessionControl session_;
  UploadingPorts uploading_ports_{uploader_};
  // The loop body returns at once, so the stop and end-match commands get a complete environment
  // without a real watch loop behind it.
  WatchEnv stop_env_ = env_with([](WatchLoopContext) { return Status{}; });
  std::size_t posts_before_ = 0;
};

TEST_F(ExitWaitsTest, EachWaitEndsWithinASecondOfTheExitAndTheReportStaysQueued) {
  struct Case {
    const char* name;
    /// Starts the wait on a thread of its own; the flag is set when it has ended.
    std::function<std::jthread(std::atomic<bool>& ended)> start;
    /// True once the wait is in place.
    std::function<bool()> waiting;
    /// Whether the case's report is queued (a report post), or there is none to look at.
    bool has_report;
  };
  // The service counts requests over all the cases, so a post is in place once the count passes
  // the value noted before this case. By then the service has the request and is withholding the
  // answer.
  const auto held_post = [this] { return service_.request_count() > posts_before_; };
  // One sleeper on the manual clock means that the command has entered its wait slice.
  const auto ai_wait = [this] { return manual_.sleepers() >= 1; };
  // Takes the gate and never gives it back, so no wait on it can finish through the call ending.
  const auto ai_call_in_flight = [] { return services::AiCallGate::instance().try_take(7, core::wall_clock_ms()); };
  const Case cases[] = {
      {"the retry pass posts a queued report",
       [this](std::atomic<bool>& ended) {
         // The row has to be queued before the first pass runs, or the pass would find nothing to
         // post.
         EXPECT_TRUE(store_.enqueue_pending_match(services::user_hash_from_token(kPlayerToken), "m-1",
                                                  build_report_payload(job().rows, job().context, {}, {}).dump())
                         .has_value());
         EXPECT_TRUE(retry_.spawn_persistence_thread());
         // The thread must already be asleep before the clock moves. If the advance came first,
         // the delay would start from the later time and the first pass would never come.
         manual_.wait_for_sleepers(1);
         manual_.advance(services::kRetryFirstPassDelay);
         // The pass runs on the retry's own thread, so there is no end to watch here and the flag
         // is set at once. What this case measures is whether run_exit, which stops the retry,
         // returns in time.
         return std::jthread([&ended] { ended = true; });
       },
       held_post, true},
      {"the live report thread posts its report",
       [this](std::atomic<bool>& ended) {
         auto ports = std::make_shared<testing::LoopbackReportPorts>(store_, endpoint());
         // The ports are captured by value to live as long as the thread does. The flag is
         // captured by reference, which holds only because run_exit joins this thread before the
         // case ends.
         EXPECT_TRUE(WatchThreads::reports().start([this, ports, &ended](std::stop_token stop) {
           run_match_report_thread(app, job(), *ports, std::move(stop));
           ended = true;
         }));
         // An empty thread: the registry owns the real one and joins it during the exit.
         return std::jthread();
       },
       held_post, true},
      {"the stop command waits for an AI call",
       [this, ai_call_in_flight](std::atomic<bool>& ended) {
         // The gate is taken before the command starts, so that the command is sure to find a call
         // in flight.
         EXPECT_TRUE(ai_call_in_flight());
         session_state().watching.store(true);
         return std::jthread([this, &ended] {
           (void)stop_watching(stop_env_, std::string("signout"));
           ended = true;
         });
       },
       ai_wait, false},
      {"the end-match command waits for an AI call",
       [this, ai_call_in_flight](std::atomic<bool>& ended) {
         watching_an_unconfirmed_match();
         EXPECT_TRUE(ai_call_in_flight());
         return std::jthread([this, &ended] {
           (void)end_match_now(stop_env_);
           ended = true;
         });
       },
       ai_wait, false},
      {"a finalisation (boundary, suspended match) waits for an AI call without a stop of its own",
       [ai_call_in_flight](std::atomic<bool>& ended) {
         EXPECT_TRUE(ai_call_in_flight());
         return std::jthread([&ended] {
           // No stop token is passed, so the wait cannot be ended through its caller. The exit has
           // to reach it by another way.
           services::wait_ai_call_idle("FINALIZE");
           ended = true;
         });
       },
       ai_wait, false},
      {"the match-end telemetry flush posts a batch",
       [this](std::atomic<bool>& ended) {
         services::testing_support::queue_events(services::testing_support::numbered_events(3));
         uploading_ports_.token = kPlayerToken;
         EXPECT_TRUE(spawn_match_end_telemetry_flush(uploading_ports_));
         // The flush reports no end of its own, so this thread polls the registry until no flush
         // is left. Its 20 s ceiling keeps a stuck flush from hanging the test.
         return std::jthread([&ended] {
           ended = test_support::wait_until([] { return WatchThreads::flushes().live_count() == 0; }, kSetUpLimit, 1ms);
         });
       },
       held_post, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::reset_watch_world();
    // An earlier case may have left the gate held by call 7, and then try_take would fail in the
    // next one.
    services::AiCallGate::instance().reset_for_test();
    // run_exit cleared the token in the case before, and the posts and the queue owner need it
    // again.
    ASSERT_TRUE(app::auth_session().update_auth_token(kPlayerToken).has_value());
    RawDb(temp.path() / "orvek.db").exec("DELETE FROM pending_matches");
    posts_before_ = service_.request_count();

    // Declared before the waiter so that it is destroyed after it: the waiting thread writes to
    // this flag.
    std::atomic<bool> ended{false};
    std::jthread waiter = c.start(ended);
    ASSERT_TRUE(test_support::wait_until(c.waiting, kSetUpLimit, 1ms)) << "the wait is in place";
    // Read only after the set-up, because the retry case advances the clock to start its pass.
    // From here on the time must stand still.
    const std::int64_t clock_before = manual_.monotonic_ms();

    // Measured on the real clock, since the manual one does not move by itself.
    const auto exit_began = std::chrono::steady_clock::now();
    run_exit();
    const auto exit_took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - exit_began);
    EXPECT_LT(exit_took, kExitLimit) << "the exit path itself";
    // The exit and the end of the wait share one budget: if the exit took 300 ms, 700 ms remain.
    // The floor of 1 ms keeps the timeout positive when the exit has used up everything.
    const bool in_time = test_support::wait_until([&] { return ended.load(); },
                                                  std::max(kExitLimit - exit_took, std::chrono::milliseconds(1)), 1ms);
    const auto took = std::chrono::steady_clock::now() - exit_began;
    // Runs only after a failure: it carries a stuck wait past its own bound, so the join below can
    // finish and the remaining cases still run.
    if (!in_time) manual_.advance(std::chrono::milliseconds(services::kIdleWaitLimitMs));  // let a stuck wait go
    // Assigning an empty jthread requests a stop and joins the old thread, so nothing from this
    // case is running when the next one resets the shared state.
    waiter = std::jthread();
    EXPECT_TRUE(in_time) << "ended after "
                         << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_EQ(manual_.monotonic_ms(), clock_before) << "no time had to pass";
    if (c.has_report) {
      // The row must look as if it had never been posted: pending, no attempt counted, no lease.
      // Otherwise the next start could take it for claimed or charge it with a failed try.
      const auto row = queued_row();
      ASSERT_TRUE(row.has_value()) << "the report waits for the next start";
      EXPECT_EQ(row->status, "pending");
      EXPECT_EQ(row->attempts, 0) << "an abandoned post is no attempt";
      EXPECT_EQ(row->lease, 0) << "given back once nothing posts it";
      EXPECT_TRUE(store_.held_leases().empty());
    }
  }
}

}  // namespace
}  // namespace orvek::watch
