/*
 * Runs the flusher's background thread on a manual clock and checks, against a local HTTP stub,
 * when queued telemetry is sent and when it is held back. A test fills the process-wide queue or
 * the pending file, sets the token, then moves the clock one wait at a time and reads the stub's
 * requests, the queue and the captured lines. Clock and thread must alternate: advance once the
 * thread sleeps, and assert once it sleeps again. The match-end and update flushes are called
 * directly, without spawning the ticking thread.
 */
#include "services/telemetry_flusher.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/guarded.h"
#include "core/log_backend.h"
#include "core/test_clock.h"
#include "services/telemetry_queue.h"
#include "services/token_claims.h"
#include "support/stub_http_server.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "telemetry_test_support.h"

namespace orvek::services {
namespace {

using namespace std::chrono_literals;
using namespace testing_support;

constexpr std::int64_t kWallNowS = 1'700'000'000;  // the test clock's wall start

class TelemetryFlusherTest : public testing_support::TelemetryTest {
 protected:
  // Members are built in declaration order, so the stub, directory, HTTP client, file access and
  // line collector exist before the uploader and the file object take them.
  TelemetryFlusherTest()
      : uploader_(*http_, lines_.writer(), stub_upload_config(service_.base_url())),
        file_(*files_, [this] { return dir_.path(); }, lines_.writer(), [] { return std::string("1.0.23"); }) {}

  TelemetryFlusher& flusher() {
    if (!flusher_) {
      // The token is read through a callback rather than passed as a value, so a test can assign a
      // new one while the thread is running.
      flusher_ = std::make_unique<TelemetryFlusher>(uploader_, file_, [this] { return token_.read(); }, lines_.writer());
    }
    return *flusher_;
  }

  // Starts the thread and lets its first 15 s wait pass.
  void start_and_reach_first_tick() {
    flusher().spawn_telemetry_flusher();
    // The clock may move only after the thread has begun its wait; an earlier advance would not
    // count towards that wait.
    clock_->wait_for_sleeps_started(1);
    sleeps_ = 1;
    pass(kFlusherFirstWait);
  }

  // Ends the current wait; returns once the thread has ticked and waits again.
  void pass(std::chrono::milliseconds wait) {
    clock_->advance(wait);
    // The next sleep starts after the tick's work, so waiting for it means that assertions after
    // this call see a finished tick.
    clock_->wait_for_sleeps_started(++sleeps_);
  }
  void next_ticks(int n) {
    for (int i = 0; i < n; ++i) pass(kFlusherTick);
  }

  std::string pending_path() const { return (dir_ / std::string(kPendingFileName)).string(); }

  core::ScopedTestClock clock_{core::TestClock::Mode::manual};
  test::TempDir dir_;
  test::StubHttpServer service_;
  std::unique_ptr<HttpClient> http_ = make_curl_http_client();
  std::unique_ptr<platform::FileAccess> files_ = platform::make_local_file_access();
  testing_support::PlainLines lines_;
  TelemetryUploader uploader_;
  PendingEventsFile file_;
  core::Guarded<std::string> token_;
  const std::string account_token_ = make_token("player-1", kWallNowS + 3600);
  // Running total of sleeps waited for. It must be 1 before the first pass(): from 0, that call
  // would wait for sleep 1, which has already begun, and return before the tick ran.
  std::int64_t sleeps_ = 0;
  std::unique_ptr<TelemetryFlusher> flusher_;  // last: its threads stop before the rest goes
};

TEST_F(TelemetryFlusherTest, TheFirstTickComesAfter15sAndSendsWhatTheLastRunSaved) {
  const std::string hash = user_hash_from_token(account_token_);
  // Three saved events plus one unreadable line. The bad line is skipped without losing the
  // others, so the request below holds 3 saved events and 1 from this run.
  dir_.write(std::string(kPendingFileName),
             pending_file_text(hash, numbered_events(3), "1.0.22") + "not an event\n");
  token_.assign(account_token_);
  record_error_code("this run");

  flusher().spawn_telemetry_flusher();
  flusher().spawn_telemetry_flusher();
  clock_->wait_for_sleeps_started(1);
  EXPECT_EQ(clock_->sleepers(), 1) << "a second spawn starts no second thread";
  EXPECT_EQ(service_.request_count(), 0u);
  // This test spawns by hand instead of using start_and_reach_first_tick(), so it has to set the
  // count itself.
  sleeps_ = 1;
  pass(kFlusherFirstWait);

  ASSERT_EQ(service_.request_count(), 1u);
  const core::Json body = core::Json::parse(service_.requests()[0].body);
  ASSERT_EQ(body["events"].size(), 4u);
  EXPECT_EQ(body["events"][0]["code"], "c0");
  // A saved event keeps the version it was recorded under, although the running program reports
  // 1.0.23.
  EXPECT_EQ(body["events"][0]["appVersion"], "1.0.22");
  EXPECT_EQ(body["events"][3]["code"], "this run");
  EXPECT_FALSE(std::filesystem::exists(pending_path()));
  EXPECT_TRUE(lines_.contains("[TELEMETRY] önceki oturumdan 3 bekleyen olay yüklendi"));
  EXPECT_EQ(telemetry_user().hash(), hash);
}

TEST_F(TelemetryFlusherTest, WithoutATokenNothingIsSentAndTheFileWaits) {
  dir_.write(std::string(kPendingFileName),
             pending_file_text(user_hash_from_token(account_token_), numbered_events(2), "1.0.22"));
  record_error_code("waiting");
  start_and_reach_first_tick();
  next_ticks(3);
  EXPECT_EQ(service_.request_count(), 0u);
  EXPECT_TRUE(std::filesystem::exists(pending_path()));

  // The first tick after the token appears sends both sources together: 2 events from the file and
  // 1 from the queue.
  token_.assign(account_token_);
  next_ticks(1);
  ASSERT_EQ(service_.request_count(), 1u);
  EXPECT_EQ(core::Json::parse(service_.requests()[0].body)["events"].size(), 3u);
}

TEST_F(TelemetryFlusherTest, FlushesEveryTickUntilADeliveryThenEvery1800s) {
  token_.assign(account_token_);
  // Answers the first request only; later ones get the stub's default reply, which counts as a
  // delivery.
  service_.enqueue({.status = 503});
  record_error_code("first");
  start_and_reach_first_tick();
  EXPECT_EQ(service_.request_count(), 1u);  // answered 503: nothing delivered yet

  next_ticks(1);
  EXPECT_EQ(service_.request_count(), 2u);  // delivered now
  record_error_code("second");

  // 29 ticks of 60 s stop one tick short of the 1800 s gap, so the second event is still queued.
  next_ticks(29);  // 1740 s since that flush
  EXPECT_EQ(service_.request_count(), 2u);
  EXPECT_EQ(telemetry_queue().size(), 1u);

  next_ticks(1);  // 1800 s
  EXPECT_EQ(service_.request_count(), 3u);
  EXPECT_EQ(telemetry_queue().size(), 0u);
}

TEST_F(TelemetryFlusherTest, AnExpiredTokenHoldsTheFlushBackForFiveTicks) {
  // Expired 60 s before the test clock's wall start, so it is already out of date at the first
  // tick.
  token_.assign(make_token("player-1", kWallNowS - 60));
  service_.set_default_reply({.status = 401});
  record_error_code("held");
  const std::string postponed = "[TELEMETRY] token dolmuş — flush ertelendi (en fazla 5 tik, sonra yine denenir)";

  start_and_reach_first_tick();  // tick 1
  next_ticks(4);                 // ticks 2 to 5
  EXPECT_EQ(service_.request_count(), 0u);
  // Five postponed ticks write one line, not five; the count reaches 2 only when a new run of
  // postponements starts.
  EXPECT_EQ(lines_.count(postponed), 1u);

  next_ticks(1);  // tick 6 flushes anyway; the 401 puts the event back
  EXPECT_EQ(service_.request_count(), 1u);
  EXPECT_EQ(telemetry_queue().size(), 1u);

  next_ticks(1);  // a new run of postponements begins
  EXPECT_EQ(service_.request_count(), 1u);
  EXPECT_EQ(lines_.count(postponed), 2u);

  token_.assign(account_token_);  // the web UI handed over a fresh token
  // Replaces the 401 default, which would otherwise reject the fresh token's flush too.
  service_.set_default_reply({});
  next_ticks(1);
  EXPECT_EQ(service_.request_count(), 2u);
  EXPECT_EQ(telemetry_queue().size(), 0u);
}

TEST_F(TelemetryFlusherTest, StoppingAbandonsAFlushInFlight) {
  token_.assign(account_token_);
  // The reply takes 8 s of real time, well over the 2 s allowed below, so the test passes only if
  // stopping does not wait for the answer.
  service_.enqueue({.delay = 8s});
  record_error_code("slow");
  flusher().spawn_telemetry_flusher();
  clock_->wait_for_sleeps_started(1);
  // pass() would not do here: it waits for the next sleep, which cannot start while the flush is
  // still waiting for its reply.
  clock_->advance(kFlusherFirstWait);
  // Destroying the flusher before the request arrives would test stopping an idle thread instead
  // of one in mid-flush.
  ASSERT_TRUE(test_support::wait_until([&] { return service_.request_count() > 0; }));

  const auto started = std::chrono::steady_clock::now();
  flusher_.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST_F(TelemetryFlusherTest, TheMatchEndFlushRunsOnItsOwnThread) {
  log::LogCapture capture;
  queue_events(numbered_events(2));
  flusher().start_match_end_flush(account_token_);
  flusher().start_match_end_flush(account_token_);  // nothing left for this one
  // The flushes run on other threads, so the request count means nothing until they have ended.
  flusher().wait_for_match_end_flushes();

  ASSERT_EQ(service_.request_count(), 1u);
  EXPECT_EQ(service_.requests()[0].header("Authorization"), "Bearer " + account_token_);
  EXPECT_EQ(capture.count("[WATCH] maç-sonu telemetri flush: 2 event"), 1u);
  EXPECT_EQ(telemetry_user().hash(), user_hash_from_token(account_token_));
}

TEST_F(TelemetryFlusherTest, TheUpdateFlushSendsThenSavesTheRest) {
  struct Step {
    const char* name;
    std::string token;
    bool first_update;
    int status;
    std::size_t queued;
    UpdateFlushResult expected;
    std::vector<std::string> file_codes;
  };
  // The steps build on each other through the pending file, so their order matters. First, 2
  // queued events plus "update_started" make 3 sent. Then a 503 leaves 1 event, which is saved.
  // Last, without a token, 1 new event joins the 1 on file, giving 2 saved.
  const Step steps[] = {
      {"first update: flush delivers everything", account_token_, true, 200, 2, {3, 0}, {}},
      {"again: the flush fails, the rest is saved", account_token_, false, 503, 1, {0, 1}, {"c0"}},
      {"no token: saved beside the earlier ones", "", false, 200, 1, {0, 2}, {"c0", "c0"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const std::size_t before = service_.request_count();
    // The step without a token sends nothing and leaves its reply unused. It has to stay last, or
    // that reply would answer a later step's request.
    service_.enqueue({.status = step.status});
    queue_events(numbered_events(step.queued));

    const UpdateFlushResult result = flusher().run_update_flush(step.token, step.first_update);

    EXPECT_EQ(result.sent, step.expected.sent);
    EXPECT_EQ(result.saved, step.expected.saved);
    EXPECT_EQ(service_.request_count(), before + (step.token.empty() ? 0 : 1));
    if (step.first_update) {
      const core::Json body = core::Json::parse(service_.requests().back().body);
      EXPECT_EQ(body["events"].back()["code"], "update_started");
    }
    // Reads the file back through the program's own loader, so the check covers what the next run
    // would load.
    const LoadedPending saved = load_pending_events(dir_.read(std::string(kPendingFileName)),
                                                    static_cast<std::uint64_t>(clock_->wall_clock_ms()), "1.0.23");
    EXPECT_EQ(codes_of(saved.events), step.file_codes);
    EXPECT_EQ(telemetry_queue().size(), 0u);
  }
}

}  // namespace
}  // namespace orvek::services
