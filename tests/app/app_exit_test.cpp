/*
 * Runs the exit handler against a fake watch, fake neighbours and a local HTTP server, with real
 * session marker, telemetry and report store code working in a temporary folder. Order is checked
 * through a shared call log, whose watch entries also record how far the exit had got at that
 * moment. The two run events may both arrive, so several tests call the handler twice and check
 * which steps repeat. Time is a manual clock, which lets the flush deadline be stepped to the
 * millisecond.
 */
#include "app/app_exit.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/app_state.h"
#include "app/auth_session.h"
#include "app/session_markers.h"
#include "app_fakes.h"
#include "core/log_backend.h"
#include "core/program_exit.h"
#include "core/test_clock.h"
#include "neighbour_fakes.h"
#include "services/report_store.h"
#include "services/telemetry_file.h"
#include "services/telemetry_test_support.h"
#include "shell/shell.h"
#include "support/stub_http_server.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace orvek::app {
namespace {

using namespace std::chrono_literals;
using namespace services::testing_support;
using Entries = std::vector<std::string>;

// Tests that call the handler twice send this one first and kExit second.
constexpr shell::RunEvent kExitRequested{shell::RunEventKind::exit_requested, 0};
constexpr shell::RunEvent kExit{shell::RunEventKind::exit, 0};

/// A watch session that notes, at each call, what the exit path has done so
/// far, so the test sees the order of effects across the collaborators.
class ProbingWatch final : public WatchSession {
 public:
  ProbingWatch(testing::CallLog& log, std::function<std::string()> probe) : log_(log), probe_(std::move(probe)) {}
  bool watching() const override { return watching_flag; }
  std::uint64_t watch_gen() const override { return 1; }
  void mark_generation_stopped() override {}
  // The probe runs before the flag is cleared, and the returned value tells whether a watch was
  // really running.
  bool stop_watch_with_reason(StopReason reason) override {
    log_.add("stop_watch:" + std::string(stop_reason_name(reason)) + " " + probe_());
    return std::exchange(watching_flag, false);
  }
  void queue_match_on_exit() override { log_.add("queue_match_on_exit " + probe_()); }
  void clear_current_match_id() override {}
  void reset_black_frame_streak() override {}
  void clear_round_queue() override {}
  void clear_held_feedback() override {}
  void clear_parked_prefetch() override {}

  bool watching_flag = false;

 private:
  testing::CallLog& log_;
  std::function<std::string()> probe_;
};

class AppExitTest : public TelemetryTest {
 protected:
  // The application state and the keeper thread belong to the process, not to the fixture. A
  // thread left by an earlier test is taken out and dropped here, which stops and joins it.
  AppExitTest() {
    app_state().reset_for_test();
    (void)overlay_keeper_thread().take();
  }
  ~AppExitTest() override {
    app_state().reset_for_test();
    store_.reset_for_test();
  }

  void sign_in() {
    ASSERT_TRUE(auth_.update_auth_token(make_token("player-1")).has_value());
    // Signing in counts a login; the tests below look at their own events only.
    services::reset_telemetry_for_test();
  }
  /// Writes this process's session marker as start-up does.
  void start_session() { (void)markers_.check_previous_session(); }
  [[nodiscard]] bool marker_exists() const { return std::filesystem::exists(dir_ / "orvek-session-open"); }
  // Reads live state in one line: "shutdown=1 marker=0 sent=0" means the shutdown flag is set, the
  // marker file is gone and the service has received no request yet.
  [[nodiscard]] std::string probe() const {
    return std::string("shutdown=") + (app_state().shutdown ? "1" : "0") + " marker=" + (marker_exists() ? "1" : "0") +
           " sent=" + std::to_string(service_.request_count());
  }
  [[nodiscard]] services::LoadedPending saved_events() const {
    return services::load_pending_events(dir_.read("telemetry-pending.jsonl"), 1'700'000'000'000, "1.0.23");
  }

  // Waits stay put unless a test moves the clock, so the exit deadline never
  // fires by itself.
  core::ScopedTestClock clock_{core::TestClock::Mode::manual};
  test::TempDir dir_;
  test::StubHttpServer service_;
  std::unique_ptr<services::HttpClient> http_ = services::make_curl_http_client();
  std::unique_ptr<platform::FileAccess> files_ = platform::make_local_file_access();
  PlainLines lines_;
  services::TelemetryUploader uploader_{*http_, lines_.writer(), stub_upload_config(service_.base_url())};
  services::PendingEventsFile pending_{*files_, [this] { return dir_.path(); }, lines_.writer(),
                                       [] { return std::string("1.0.23"); }};
  services::PendingMatchStore store_{[](std::string_view) {}};
  test::FakeRawFiles raw_files_;
  test::FakeProcessInfo process_;
  SessionMarkers markers_{process_, raw_files_, "1.0.23", [this] { return dir_.path(); }};
  AuthSession auth_;
  testing::FakeNeighbourSet fakes_;
  // The lambda goes through `this` and runs only when the handler calls the watch, by which time
  // the whole fixture is built.
  ProbingWatch watch_{fakes_.log, [this] { return probe(); }};
  // Built from the members above, so it has to stay below them: it is then created after its
  // collaborators and destroyed before them.
  ExitHandler handler_{ExitServices{watch_, fakes_.detection, fakes_.display, markers_, auth_, uploader_, pending_,
                                    store_}};
  log::LogCapture capture_;
};

TEST_F(AppExitTest, StepsRunInTheirOrder) {
  start_session();
  sign_in();
  watch_.watching_flag = true;
  queue_events(numbered_events(3));
  app_state().overlay_shown = true;
  app_state().overlay_window = 77;
  std::atomic<bool> keeper_saw_shutdown{false};
  // Stands in for the overlay keeper, which runs until shutdown is set. If the handler joined it
  // before setting the flag, the wait would use up its 10 s and leave keeper_saw_shutdown false.
  overlay_keeper_thread().store(std::jthread([&keeper_saw_shutdown] {
    keeper_saw_shutdown = test_support::wait_until([] { return app_state().shutdown.load(); }, 10s, 1ms);
  }));

  handler_.on_app_exit(kExitRequested);

  // The watch stops while the flag is still clear and the marker still there; by the time the
  // match is queued both have changed. No request is out at that point, so the single telemetry
  // post checked below comes after the queueing.
  EXPECT_EQ(fakes_.log.entries(), (Entries{
                                      "stop_watch:app_exit shutdown=0 marker=1 sent=0",
                                      "queue_match_on_exit shutdown=1 marker=0 sent=0",
                                      "log_first_confirm_age:uygulama çıkışı",
                                      "close_native_overlay_windows",
                                  }));
  ASSERT_EQ(service_.request_count(), 1u);
  const test::RecordedRequest sent = service_.requests()[0];
  EXPECT_EQ(sent.path, "/api/telemetry");
  EXPECT_EQ(sent.header("Authorization"), "Bearer " + make_token("player-1"));
  EXPECT_EQ(services::telemetry_queue().size(), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "telemetry-pending.jsonl")) << "nothing was left to save";
  EXPECT_TRUE(keeper_saw_shutdown) << "the keeper is joined after SHUTDOWN is set";
  // Empty because the handler took the thread out to join it; that join also makes the read of
  // keeper_saw_shutdown above final.
  EXPECT_FALSE(overlay_keeper_thread().take().has_value());
  EXPECT_FALSE(app_state().overlay_shown);
  EXPECT_EQ(app_state().overlay_window, 0u);
}

// A second call stops the watch and closes the windows again, but does not queue the match, log
// the confirm age or flush telemetry again. Its probe shows what the first call left: flag set,
// marker gone, one request sent.
TEST_F(AppExitTest, BothRunEventsQueueAndFlushOnlyOnce) {
  start_session();
  sign_in();
  watch_.watching_flag = true;
  queue_events(numbered_events(2));

  handler_.on_app_exit(kExitRequested);
  // Gives the second call something it could send, so an unchanged request count proves that the
  // flush was skipped and not merely empty.
  queue_events(numbered_events(1, 1'700'000'000'000, 10));  // pushed by a thread still running
  handler_.on_app_exit(kExit);

  EXPECT_EQ(fakes_.log.entries(), (Entries{
                                      "stop_watch:app_exit shutdown=0 marker=1 sent=0",
                                      "queue_match_on_exit shutdown=1 marker=0 sent=0",
                                      "log_first_confirm_age:uygulama çıkışı",
                                      "close_native_overlay_windows",
                                      "stop_watch:app_exit shutdown=1 marker=0 sent=1",
                                      "close_native_overlay_windows",
                                  }));
  EXPECT_EQ(service_.request_count(), 1u);
  EXPECT_EQ(services::telemetry_queue().size(), 1u) << "the second call neither sends nor saves";
}

TEST_F(AppExitTest, WhatTheTelemetryStepSendsAndSaves) {
  struct Case {
    const char* name;
    bool signed_in;
    bool account_known;  // an earlier sign-in of this run named the account
    bool poison_token;
    int service_status;
    std::size_t requests;
    std::vector<std::string> saved;
  };
  // With a known account the two events end up either delivered or in the file. A 503 costs one
  // request and saves both; without a usable token no request is made and both are saved. With no
  // account known they are neither sent nor written.
  const Case cases[] = {
      {"delivered, nothing to save", true, true, false, 200, 1, {}},
      {"service refuses for now: saved", true, true, false, 503, 1, {"c0", "c1"}},
      {"signed out: nothing sent, saved", false, true, false, 200, 0, {"c0", "c1"}},
      {"damaged token lock counts as signed out", true, true, true, 200, 0, {"c0", "c1"}},
      {"no account ever known: nothing sent or saved", false, false, false, 200, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder, server and login of its own for each row, so request counts start at zero and no
    // saved file carries over.
    test::TempDir dir;
    test::StubHttpServer service;
    service.set_default_reply({.status = c.service_status});
    services::TelemetryUploader uploader(*http_, lines_.writer(), stub_upload_config(service.base_url()));
    services::PendingEventsFile pending(*files_, [&] { return dir.path(); }, lines_.writer(),
                                        [] { return std::string("1.0.23"); });
    AuthSession auth;
    if (c.signed_in) {
      ASSERT_TRUE(auth.update_auth_token(make_token("player-1")).has_value());
    }
    // Comes after the sign-in: the token is stored but cannot be read, which must have the same
    // outcome as the signed-out row.
    if (c.poison_token) auth.poison_token_for_test();
    services::reset_telemetry_for_test();
    // Set after the reset, so this column alone decides whether the telemetry side knows an
    // account, whatever the sign-in above did.
    if (c.account_known) services::set_telemetry_user(make_token("player-1"));
    queue_events(numbered_events(2));
    ExitHandler handler(
        ExitServices{watch_, fakes_.detection, fakes_.display, markers_, auth, uploader, pending, store_});

    handler.on_app_exit(kExitRequested);

    EXPECT_EQ(service.request_count(), c.requests);
    const auto saved = services::load_pending_events(dir.read("telemetry-pending.jsonl"), 1'700'000'000'000, "1.0.23");
    EXPECT_EQ(codes_of(saved.events), c.saved);
    // Sending and saving both empty the queue; with no account the two events simply stay in it.
    EXPECT_EQ(services::telemetry_queue().size(), c.account_known ? 0u : 2u);
  }
}

// A sender still posting a queued report holds its lease: the senders stop
// (once every wait for the service has been told to end) before the match
// is queued and before this process's leases go.
TEST_F(AppExitTest, ReportSendersStopAfterTheExitStopAndBeforeTheQueueAndTheLeases) {
  start_session();
  ASSERT_TRUE(store_.open_persistence(dir_ / "orvek.db"));
  // The claim gives this process one lease, which is the "leases=1" the hook reports below.
  ASSERT_TRUE(store_.enqueue_pending_match_claimed("u", "m-1", "{}", 300'000).has_value());
  ExitServices services{watch_, fakes_.detection, fakes_.display, markers_, auth_, uploader_, pending_, store_};
  // The hook is set before the handler is built from these services; the fixture's own handler_
  // has none and so cannot be used here.
  services.stop_report_senders = [this] {
    fakes_.log.add(std::string("stop_report_senders exit_stop=") + (core::program_exit_requested() ? "1" : "0") +
                   " leases=" + std::to_string(store_.held_leases().size()) + " " + probe());
  };
  ExitHandler handler(services);

  handler.on_app_exit(kExitRequested);

  // The stop hook sees the exit request already made and the lease still held, and it runs before
  // the match is queued. stop_watch is called even though no watch was running.
  EXPECT_EQ(fakes_.log.entries(), (Entries{
                                      "stop_watch:app_exit shutdown=0 marker=1 sent=0",
                                      "stop_report_senders exit_stop=1 leases=1 shutdown=1 marker=0 sent=0",
                                      "queue_match_on_exit shutdown=1 marker=0 sent=0",
                                      "log_first_confirm_age:uygulama çıkışı",
                                      "close_native_overlay_windows",
                                  }));
  EXPECT_TRUE(store_.held_leases().empty());
}

TEST_F(AppExitTest, AnotherLiveCopysSessionMarkerIsLeftAlone) {
  // The last field, 4242, is the process id that the next line reports as running, so the marker
  // counts as belonging to a live copy.
  dir_.write("orvek-session-open", "1.0.23|1700000000000|4242");
  process_.running[4242] = "/usr/lib/orvek/Orvek";
  start_session();
  // The premise of the test: had this process written its own marker, removing it at exit would be
  // right.
  ASSERT_FALSE(markers_.session_marker_written());

  handler_.on_app_exit(kExitRequested);
  handler_.on_app_exit(kExit);

  EXPECT_EQ(dir_.read("orvek-session-open"), "1.0.23|1700000000000|4242");
}

// No session marker, sign-in, overlay window or keeper thread exists here. Each step must cope
// with finding nothing, on the first call and on the repeat.
TEST_F(AppExitTest, ExitBeforeSetupStoredAnyHandle) {
  handler_.on_app_exit(kExitRequested);
  handler_.on_app_exit(kExit);
  EXPECT_TRUE(app_state().shutdown);
  EXPECT_EQ(app_state().overlay_window, 0u);
  EXPECT_FALSE(overlay_keeper_thread().take().has_value());
  EXPECT_FALSE(marker_exists());
}

TEST_F(AppExitTest, GivesBackTheReportLeasesThisProcessHolds) {
  ASSERT_TRUE(store_.open_persistence(dir_ / "orvek.db").has_value());
  ASSERT_TRUE(store_.enqueue_pending_match_claimed("user", "match-1", "{}", 300'000).has_value());
  ASSERT_TRUE(store_.enqueue_pending_match_claimed("user", "match-2", "{}", 300'000).has_value());

  handler_.on_app_exit(kExitRequested);
  handler_.on_app_exit(kExit);

  EXPECT_TRUE(store_.held_leases().empty());
  // Two claimed matches give a count of 2 in a single line. The second call finds no lease and
  // must stay silent, which the broader "[A2]" count checks.
  EXPECT_EQ(capture_.count("[A2] çıkış: bu sürecin 2 kuyruk kirası bırakıldı (Y18 inceleme)"), 1u);
  EXPECT_EQ(capture_.count("[A2]"), 1u) << "nothing is left to release the second time";
}

TEST_F(AppExitTest, AStalledServiceHoldsTheExitOnlyUntilTheDeadline) {
  start_session();
  sign_in();
  // Far longer than any wait in this test, so the reply cannot be what ends the flush.
  service_.set_default_reply({.delay = 60s});
  queue_events(numbered_events(60));

  std::atomic<bool> exited{false};
  // The handler blocks until the deadline, so it runs on its own thread and leaves this one free
  // to move the clock.
  std::jthread ui([this, &exited] {
    handler_.on_app_exit(kExitRequested);
    exited = true;
  });
  // A ceiling only a stuck exit reaches: a loaded sanitizer run may take seconds to get this far.
  ASSERT_TRUE(test_support::wait_until([&] { return service_.request_count() == 1 && clock_->sleepers() == 1; }, 60s, 2ms))
      << "the batch is out and the deadline is waiting";
  // Stops 1 ms short of the deadline to show that the exit is still held; the next step supplies
  // that last millisecond. The clock may move only once the deadline wait has begun, which the
  // sleeper count above makes sure of.
  clock_->advance(kExitFlushDeadline - 1ms);
  EXPECT_FALSE(test_support::wait_until([&] { return exited.load(); }, 200ms, 2ms)) << "not before the deadline";
  clock_->advance(1ms);
  // Well before the request's own 10 s time limit would end it.
  EXPECT_TRUE(test_support::wait_until([&] { return exited.load(); }, 3s, 2ms));
  // The handler must have returned before its log entries and the saved file are read.
  ui.join();

  EXPECT_EQ(capture_.count(fmt::format("[EXIT] telemetry flush cut off after {} ms", kExitFlushDeadline.count())), 1u);
  // The first batch reached the service, which may have kept it; the rest waits on disk.
  const auto saved = saved_events();
  // Of the 60 events, c0 to c49 went out in the first batch of 50, so 10 remain and the oldest
  // saved one is c50. The batch in flight is not saved, as that could deliver it twice.
  ASSERT_EQ(saved.events.size(), 10u);
  EXPECT_EQ(saved.events.front().code, "c50");
  EXPECT_EQ(fakes_.log.entries().back(), "close_native_overlay_windows") << "the exit went on after the cut-off";
}

}  // namespace
}  // namespace orvek::app
