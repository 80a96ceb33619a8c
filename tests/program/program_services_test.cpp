/*
 * Tests how the program's services open the report store, run the retry pass over queued reports
 * and turn a full disk into a toast. The fixture queues one report in a real store file in a
 * temporary folder. Where a retry pass is wanted, the sender is attached before
 * init_persistence(). Time is a manual clock: a test waits until the retry thread sleeps, moves
 * the clock on, and waits for the next sleep before it looks at the result.
 */
#include "program/program_services.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../app/neighbour_fakes.h"
#include "app/app_state.h"
#include "core/log_capture.h"
#include "core/test_clock.h"
#include "services/data_folder_writes.h"
#include "services/telemetry_test_support.h"
#include "services/token_claims.h"
#include "support/temp_dir.h"

namespace orvek::program {
namespace {

using namespace std::chrono_literals;

class CountingSender final : public services::MatchReportSender {
 public:
  // No array gives no count, which differs from a count of 0: `[{"round":1}]` gives 1, `[]` gives
  // 0 and an object gives nullopt.
  std::optional<std::size_t> count_rounds(const core::Json& rounds) const override {
    if (!rounds.is_array()) return std::nullopt;
    return rounds.size();
  }
  services::ReportSendOutcome send_match_report(const services::ReportRequest&) override {
    ++sends;
    return services::ReportAnswer{true, "analysis-1"};
  }
  // Atomic because the retry thread counts up while the test thread reads.
  std::atomic<int> sends{0};
};

class ProgramServicesTest : public ::testing::Test {
 protected:
  ProgramServicesTest() {
    EXPECT_TRUE(store_.open_persistence(dir_ / "orvek.db").has_value());
    EXPECT_TRUE(store_.enqueue_pending_match(services::user_hash_from_token(token_), "match-1",
                                             R"({"rounds":[{"round":1}]})")
                    .has_value());
  }
  // Stops the threads in the destructor's body, while all members still exist: `app_` and
  // `capture_` are declared after `services_` and would be destroyed before it.
  ~ProgramServicesTest() override { services_.stop_threads(); }

  /// The queued row as the store holds it now, or nullopt once it is gone.
  std::optional<services::PendingMatchRow> queued_row() {
    // A read error gives nullopt just as an empty queue does. The hash comes from the same token
    // the row was queued under, so the fixture's own row is the one found.
    auto rows = store_.fetch_due(5, services::user_hash_from_token(token_));
    if (!rows || rows->empty()) return std::nullopt;
    return rows->front();
  }

  core::ScopedTestClock clock_{core::TestClock::Mode::manual};
  test::TempDir dir_;
  const std::string token_ = services::testing_support::make_token("player-1");
  std::unique_ptr<services::HttpClient> http_ = services::make_curl_http_client();
  std::unique_ptr<platform::FileAccess> files_ = platform::make_local_file_access();
  services::PendingMatchStore store_{[](std::string_view) {}};
  // Built from the client, the files and the store, which must stay declared above it.
  ProgramServices services_{*files_, *http_, store_,
                            ProgramServicesSetup{[this] { return token_; }, [this] { return dir_.path(); }}};
  app::testing::CallLog log_;
  app::testing::RecordingAppHandle app_{log_};
  log::LogCapture capture_;
};

TEST_F(ProgramServicesTest, WithoutAReportSenderQueuedReportsAreKeptUntried) {
  ASSERT_TRUE(services_.init_persistence("setup"));
  EXPECT_FALSE(services_.has_retry_pass());
  EXPECT_TRUE(store_.is_open());
  EXPECT_EQ(capture_.count("[A2] persistence initialised at "), 1u);
  EXPECT_EQ(capture_.count("no report sender in this build — queued reports wait for it"), 1u);
  // Nothing waits for the first pass, so no time can wear the row down.
  EXPECT_EQ(clock_->sleepers(), 0);
  // Goes past the first delay and ten further ticks, so a pass that had been scheduled after all
  // would have run and shown in the row's attempt count.
  clock_->advance(services::kRetryFirstPassDelay + 10 * services::kRetryTickInterval);
  const auto row = queued_row();
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->attempt_count, 0);
  EXPECT_EQ(row->last_error, std::nullopt);
  EXPECT_TRUE(app_.events().empty());
}

TEST_F(ProgramServicesTest, AnAttachedSenderGetsTheRetryPass) {
  CountingSender sender;
  // Comes before init_persistence(), so that call finds a sender and starts the pass; the test
  // above shows it starting none without one.
  services_.attach_report_sender(sender, app_);
  ASSERT_TRUE(services_.init_persistence("setup"));
  EXPECT_TRUE(services_.has_retry_pass());
  // Moving the clock before the thread sleeps could let it count its delay from the later time and
  // sleep on. The second sleep then marks the first pass as finished, so the checks cannot run too
  // early.
  clock_->wait_for_sleepers(1);
  clock_->advance(services::kRetryFirstPassDelay);
  clock_->wait_for_sleeps_started(2);
  EXPECT_EQ(sender.sends, 1);
  EXPECT_EQ(queued_row(), std::nullopt) << "the delivered report left the queue";
}

// SQLite says "disk I/O error" for a full disk met while it sets up its
// journal; a directory in the journal's place fails the open the same way.
TEST(ProgramServicesOpenTest, AStoreThatFailsAtStartWithADiskErrorIsOpenedAgainByTheRetryPass) {
  core::ScopedTestClock clock{core::TestClock::Mode::manual};
  log::LogCapture logs;
  test::TempDir dir;
  std::filesystem::create_directory(dir / "orvek.db-wal");
  auto http = services::make_curl_http_client();
  auto files = platform::make_local_file_access();
  services::PendingMatchStore store{[](std::string_view) {}};
  const std::string token = services::testing_support::make_token("player-1");
  ProgramServices services{*files, *http, store,
                           ProgramServicesSetup{[&token] { return token; }, [&dir] { return dir.path(); }}};
  CountingSender sender;
  app::testing::CallLog calls;
  app::testing::RecordingAppHandle app(calls);
  services.attach_report_sender(sender, app);

  EXPECT_FALSE(services.init_persistence("setup"));
  EXPECT_TRUE(logs.contains("disk I/O error")) << "the failure as SQLite gave it";
  EXPECT_EQ(logs.count("[A2] retry thread spawned (setup, store closed)"), 1u);
  EXPECT_FALSE(store.is_open());

  // Clears the way before the clock moves, so the first pass is the one that finds the store can
  // be opened.
  std::filesystem::remove(dir / "orvek.db-wal");
  clock->wait_for_sleepers(1);
  clock->advance(services::kRetryFirstPassDelay);
  clock->wait_for_sleeps_started(2);
  EXPECT_TRUE(store.is_open()) << "the first tick opened it";
  EXPECT_EQ(logs.count("(retry)"), 1u);
  services.stop_threads();
}

TEST_F(ProgramServicesTest, AFullDiskIsShownOnceAsABilingualToast) {
  // The record of failed writes is shared by the whole process; an episode left open by another
  // test would swallow the first toast.
  services::data_folder_writes().reset_for_test();
  CountingSender sender;
  services_.attach_report_sender(sender, app_);
  // Each turn is one episode: the first failure shows the toast, the second adds none, and the
  // success closes the episode so the next turn can show again. Four failures thus give two
  // toasts, one per language.
  for (const bool english : {false, true}) {
    SCOPED_TRACE(english);
    app::app_state().ui_english.store(english);
    services::data_folder_writes().failed("orvek.db", "database or disk is full");
    services::data_folder_writes().failed("orvek.db", "database or disk is full");
    services::data_folder_writes().succeeded("orvek.db");
  }
  app::app_state().ui_english.store(false);
  const auto toasts = app_.events_named("error-toast");
  ASSERT_EQ(toasts.size(), 2u) << "one per episode";
  EXPECT_EQ(toasts[0].payload, app::error_toast_json(disk_full_toast(false)));
  EXPECT_EQ(toasts[0].payload["code"], "disk_full");
  EXPECT_EQ(toasts[0].payload["title"], "Disk dolu");
  EXPECT_EQ(toasts[1].payload["title"], "Disk full");

  services_.stop_threads();
  // The last episode was closed by a success, so this failure would be due a toast of its own. Its
  // absence comes from the removed hook and not from the once-per-episode rule.
  services::data_folder_writes().failed("orvek.db", "database or disk is full");
  EXPECT_EQ(app_.events_named("error-toast").size(), 2u) << "the hook goes with the services";
  services::data_folder_writes().reset_for_test();
}

}  // namespace
}  // namespace orvek::program
