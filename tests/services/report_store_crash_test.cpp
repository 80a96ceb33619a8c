// A writer process killed with SIGKILL, then the file reopened: what was
// committed is there whole, what was not is gone, and nothing is left locked.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/json.h"
#include "core/test_clock.h"
#include "platform/process_info.h"
#include "report_store_fixture.h"
#include "services/report_codes.h"
#include "services/report_store.h"
#include "support/temp_dir.h"

// POSIX leaves this declaration to the program; Writer hands it to posix_spawn so that the helper
// runs in the test's own environment.
extern char** environ;

namespace orvek::services {
namespace {

using store_test::RawDb;

// The writer helper with its standard output on a pipe; killed when dropped.
class Writer {
 public:
  // A failed pipe or spawn is not reported here. It leaves out_ null or pid_ at -1, so a test asks
  // started() before it reads, because line() passes out_ straight to fgets.
  Writer(const char* mode, const std::filesystem::path& db) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const std::string path = db.string();
    char* argv[] = {const_cast<char*>(ORVEK_REPORT_STORE_WRITER), const_cast<char*>(mode),
                    const_cast<char*>(path.c_str()), nullptr};
    // posix_spawn returns its error instead of setting errno and may leave pid_ undefined on
    // failure, so pid_ goes back to -1, the value on which kill_now() sends no signal.
    if (posix_spawn(&pid_, ORVEK_REPORT_STORE_WRITER, &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent must not keep a write end of the pipe: fgets would then wait forever after the
    // writer's death instead of seeing the end of its output.
    close(fds[1]);
    out_ = fdopen(fds[0], "r");
  }
  ~Writer() {
    // A failed ASSERT leaves a test body early; the helper is still ended and reaped here.
    kill_now();
    if (out_ != nullptr) std::fclose(out_);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  [[nodiscard]] bool started() const { return pid_ > 0 && out_ != nullptr; }

  /// The next line it printed, or nullopt once it closed its output.
  std::optional<std::string> line() {
    char buffer[128];
    // Blocks until the writer prints, which is how the tests wait for its "ready". A line of more
    // than 127 characters would come back in pieces.
    if (std::fgets(buffer, sizeof buffer, out_) == nullptr) return std::nullopt;
    std::string text(buffer);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  /// SIGKILL and reap; true when the process died of that signal.
  bool kill_now() {
    if (pid_ <= 0) return false;
    kill(pid_, SIGKILL);
    int status = 0;
    // Waiting until the process is gone, not merely signalled, means its file locks are released
    // before a test opens the database again.
    waitpid(pid_, &status, 0);
    // The id may be reused once the process is reaped, so a second call, such as the one from the
    // destructor, must find nothing to signal.
    pid_ = -1;
    // False when the writer had already ended by itself, so a test that asserts this cannot pass
    // without a real kill.
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
};

// A store opened on `db` as the program opens it: named by this process.
std::unique_ptr<PendingMatchStore> program_store(const std::filesystem::path& db,
                                                 LineSink lines = [](std::string_view) {}) {
  auto store = std::make_unique<PendingMatchStore>(std::move(lines));
  store->set_lease_owner(process_lease_owner(platform::make_local_process_info()));
  // ADD_FAILURE, because the ASSERT macros need a function that returns void; the store is
  // returned even when it did not open.
  if (auto opened = store->open_persistence(db); !opened) ADD_FAILURE() << opened.error().detail;
  return store;
}

TEST(ReportStoreCrashTest, OpenTransactionOfAKilledWriterIsRolledBackAndItsLeaseRunsOut) {
  test::TempDir dir;
  const auto db = dir / "orvek.db";
  {
    Writer writer("hold", db);
    ASSERT_TRUE(writer.started());
    ASSERT_EQ(writer.line(), "ready");
    ASSERT_TRUE(writer.kill_now());
  }
  // Read after the kill, so a lease of kReportLeaseMs taken by the writer ends no later than this
  // time plus kReportLeaseMs.
  const std::int64_t after_kill = core::wall_clock_ms();

  PendingMatchStore store([](std::string_view) {});
  ASSERT_TRUE(store.open_persistence(db));
  RawDb raw(db);
  EXPECT_EQ(raw.text("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(raw.texts("SELECT match_id || '|' || length(payload_json) FROM pending_matches ORDER BY id"),
            (std::vector<std::string>{"committed|2016", "leased|2016"}));

  // The dead writer's write lock is gone: a new report goes in at once.
  auto queued = store.enqueue_pending_match("reader", "after", "{}");
  ASSERT_TRUE(queued);
  EXPECT_GT(*queued, 0);

  // Its lease stays until it runs out, then the row is free for anyone.
  const std::int64_t leased_row = *raw.integer("SELECT id FROM pending_matches WHERE match_id = 'leased'");
  // This store was given no lease owner, so the writer's death does not free the row for it; it
  // has to wait for the lease to end.
  EXPECT_FALSE(store.claim_row(leased_row, kReportLeaseMs).value().claimed);
  core::TestClock later(core::TestClock::Mode::auto_advance, 1'000, after_kill + kReportLeaseMs + 1);
  core::install_clock_source(&later);
  const auto claim = store.claim_row(leased_row, kReportLeaseMs);
  // The source is taken away before the ASSERT below, whose early return would otherwise leave a
  // pointer to the destroyed `later` installed.
  core::install_clock_source(nullptr);
  ASSERT_TRUE(claim);
  EXPECT_TRUE(claim->claimed);
}

TEST(ReportStoreCrashTest, ALeaseOfAKilledProgramIsTakenOverAtOnceAndALiveOnesIsNot) {
  test::TempDir dir;
  const auto db = dir / "orvek.db";
  Writer writer("named", db);
  ASSERT_TRUE(writer.started());
  ASSERT_EQ(writer.line(), "ready");

  store_test::CapturedLines lines;
  const auto store_owner = program_store(db, lines.sink());
  PendingMatchStore& store = *store_owner;
  RawDb raw(db);
  const std::int64_t row = *raw.integer("SELECT id FROM pending_matches WHERE match_id = 'named'");
  const std::optional<std::string> holder = raw.text("SELECT claim_holder FROM pending_matches");
  ASSERT_TRUE(holder);
  EXPECT_NE(holder->find(':'), std::string::npos) << *holder;

  EXPECT_FALSE(store.claim_row(row, kReportLeaseMs).value().claimed) << "the writer still runs";
  ASSERT_TRUE(writer.kill_now());
  // The kill is what separates this claim from the refused one above: no test clock is moved to
  // let the lease run out.
  const auto claim = store.claim_row(row, kReportLeaseMs);
  ASSERT_TRUE(claim);
  EXPECT_TRUE(claim->claimed);
  EXPECT_TRUE(lines.contains("[A2] kira devralındı — sahibi artık çalışmıyor (holder=" + *holder));
  EXPECT_NE(raw.text("SELECT claim_holder FROM pending_matches"), holder);
}

TEST(ReportStoreCrashTest, AMatchInProgressOfAKilledProgramIsQueuedAtTheNextStart) {
  test::TempDir dir;
  const auto db = dir / "orvek.db";
  Writer writer("named", db);
  ASSERT_TRUE(writer.started());
  ASSERT_EQ(writer.line(), "ready");

  // A copy started beside the live program leaves its match alone.
  EXPECT_TRUE(program_store(db)->recover_match_progress().value().empty());

  ASSERT_TRUE(writer.kill_now());
  // A new store stands for the next program start. It asks about the same writer as the copy above
  // did, but now finds it ended.
  const auto recovered = program_store(db)->recover_match_progress();
  ASSERT_TRUE(recovered);
  ASSERT_EQ(recovered->size(), 1u);
  EXPECT_EQ((*recovered)[0].match_id, "in-play");
  EXPECT_EQ((*recovered)[0].fate, RecoveredMatch::Fate::queued);
  RawDb raw(db);
  EXPECT_EQ(raw.text("SELECT user_id || '|' || length(payload_json) || '|' || sync_status FROM pending_matches WHERE "
                     "match_id = 'in-play'"),
            "writer|2016|pending");
  // The progress entry goes when its match is queued, so a further start has nothing left to queue
  // a second time.
  EXPECT_EQ(raw.integer("SELECT count(*) FROM match_progress"), 0);
}

TEST(ReportStoreCrashTest, WriterKilledMidStreamLosesNoCommittedRow) {
  test::TempDir dir;
  const auto db = dir / "orvek.db";
  std::vector<std::int64_t> acknowledged;
  {
    Writer writer("flood", db);
    ASSERT_TRUE(writer.started());
    while (acknowledged.size() < 200) {
      auto line = writer.line();
      ASSERT_TRUE(line) << "the writer stopped early";
      acknowledged.push_back(std::stoll(*line));
    }
    ASSERT_TRUE(writer.kill_now());
  }

  PendingMatchStore store([](std::string_view) {});
  ASSERT_TRUE(store.open_persistence(db));
  RawDb raw(db);
  EXPECT_EQ(raw.text("PRAGMA integrity_check"), "ok");
  const std::int64_t rows = *raw.integer("SELECT count(*) FROM pending_matches");
  // The writer goes on after the line read last, so rows it committed but whose ids were still
  // unread in the pipe may add to the 200.
  EXPECT_GE(rows, static_cast<std::int64_t>(acknowledged.size()));
  // Ids start at 1, so the highest id equals the row count exactly when none is missing: 230 rows
  // must end at id 230.
  EXPECT_EQ(raw.integer("SELECT max(id) FROM pending_matches"), rows) << "row ids have no gaps";
  for (std::size_t i = 0; i < acknowledged.size(); ++i) ASSERT_EQ(acknowledged[i], std::int64_t(i + 1));

  // Every row that made it is whole: its payload parses and belongs to its match.
  for (const std::string& entry : raw.texts("SELECT match_id || ' ' || payload_json FROM pending_matches")) {
    // Match ids here have the form "m-17" and hold no space, so the first space is where the
    // payload begins.
    const auto space = entry.find(' ');
    const auto payload = core::parse_json(entry.substr(space + 1));
    ASSERT_TRUE(payload) << entry.substr(0, space);
    EXPECT_EQ("m-" + std::to_string((*payload)["i"].get<int>()), entry.substr(0, space));
  }
  auto queued = store.enqueue_pending_match("reader", "after", "{}");
  ASSERT_TRUE(queued);
  EXPECT_EQ(*queued, rows + 1);
}

}  // namespace
}  // namespace orvek::services
