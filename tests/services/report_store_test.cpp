/*
 * Exercises the pending-match queue on real SQLite files: opening and migrating, queueing,
 * leasing, back-off, failure counting, revival and the in-memory list of held leases. Most tests
 * share a fixture with an opened store, a test clock and a lazily opened raw connection, through
 * which they plant rows in states that would otherwise take days to reach and read back what the
 * store wrote. Time moves when a test advances the clock, so lease ends and back-off limits are
 * checked to the millisecond. The tables of cases put values on both sides of a limit, and their
 * rows must stay apart by match id, which is unique in the queue.
 */
#include "services/report_store.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <stdexcept>
#include <thread>

#include "core/test_clock.h"
#include "report_store_fixture.h"
#include "services/report_codes.h"
#include "support/temp_dir.h"

namespace orvek::services {
namespace {

using store_test::CapturedLines;
using store_test::RawDb;

// One day in milliseconds, the unit of created_at_ms: 24 * 60 * 60 * 1000.
constexpr std::int64_t kDay = 86'400'000;

class ReportStoreTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so the tests may take an open store
  // for granted.
  void SetUp() override { ASSERT_TRUE(store.open_persistence(db_path)); }

  std::int64_t now() { return clock->wall_clock_ms(); }

  // A row shaped directly in the file, for the states the store reaches only slowly.
  std::int64_t insert_row(std::string_view user, std::string_view match, std::string_view status,
                          std::int64_t created, SqlValue last_attempt, std::int64_t attempts, SqlValue last_error) {
    // The values follow the column order of the statement, not of the parameters: status comes
    // last. The lease columns are left out and stay NULL, so a planted row is free to claim.
    raw().run(
        "INSERT INTO pending_matches (user_id, match_id, payload_json, created_at_ms, last_attempt_ms, "
        "attempt_count, last_error, sync_status) VALUES (?, ?, '{}', ?, ?, ?, ?, ?)",
        {user, match, created, last_attempt, attempts, last_error, status});
    return *raw().integer("SELECT id FROM pending_matches WHERE match_id = ?", {match});
  }

  // Opened at first use, because the "data" folder does not exist until SetUp has opened the
  // store, and SQLite creates a missing file but no missing folder.
  RawDb& raw() {
    if (!raw_) raw_ = std::make_unique<RawDb>(db_path);
    return *raw_;
  }

  // Declared first, so the test clock is in place before the store is built and is removed after
  // the store is gone.
  core::ScopedTestClock clock;
  test::TempDir dir;
  std::filesystem::path db_path = dir / "data" / "orvek.db";
  CapturedLines lines;
  PendingMatchStore store{lines.sink()};

 private:
  std::unique_ptr<RawDb> raw_;
};

TEST_F(ReportStoreTest, OpenCreatesTheFileInWalModeWithTheFullSchema) {
  EXPECT_TRUE(store.is_open());
  EXPECT_TRUE(store.leases_supported());
  // WAL mode is recorded in the file itself, so this second connection reports what the store has
  // set.
  EXPECT_EQ(raw().text("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(raw().integer("PRAGMA user_version"), 1);
  EXPECT_EQ(raw().texts("SELECT name FROM pragma_table_info('pending_matches')"),
            (std::vector<std::string>{"id", "user_id", "match_id", "payload_json", "created_at_ms",
                                      "last_attempt_ms", "attempt_count", "last_error", "sync_status",
                                      "claim_until_ms", "claim_holder"}));
  // The name filter leaves out the index that SQLite makes by itself for the UNIQUE match_id,
  // whose name starts with "sqlite_autoindex_".
  EXPECT_EQ(raw().texts("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%' ORDER BY name"),
            (std::vector<std::string>{"idx_pending_status", "idx_pending_user"}));
  EXPECT_TRUE(lines.lines().empty());
}

TEST_F(ReportStoreTest, SecondOpenSucceedsAtOnceAndTouchesNothing) {
  // A marker value: a second open that ran the schema setup again and wrote its version would
  // replace the 7.
  raw().exec("PRAGMA user_version = 7");
  const auto elsewhere = dir / "other" / "orvek.db";
  ASSERT_TRUE(store.open_persistence(elsewhere));
  EXPECT_EQ(raw().integer("PRAGMA user_version"), 7);
  // The store stays on its first file. The new path is ignored so completely that not even its
  // folder is made.
  EXPECT_FALSE(std::filesystem::exists(elsewhere.parent_path()));
}

TEST(ReportStoreOpenTest, FailedOpenLeavesTheStoreClosed) {
  struct Case {
    const char* name;
    std::function<std::filesystem::path(const test::TempDir&)> prepare;
    const char* expected_prefix;
  };
  // The two cases fail at different steps. In the first the parent "data" is a plain file, so
  // creating the folder fails; in the second the folder exists, but SQLite cannot open a directory
  // as a database. The prefix of the detail tells the steps apart.
  const Case cases[] = {
      {"folder is a file", [](const test::TempDir& d) { return d.write("data", "x") / "orvek.db"; }, "create dir "},
      {"path is a folder",
       [](const test::TempDir& d) {
         std::filesystem::create_directories(d / "orvek.db");
         return d / "orvek.db";
       },
       "open "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    PendingMatchStore store([](std::string_view) {});
    const auto opened = store.open_persistence(c.prepare(dir));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code, kStoreOpenFailed);
    EXPECT_TRUE(opened.error().detail.starts_with(c.expected_prefix)) << opened.error().detail;
    EXPECT_FALSE(store.is_open());
    // After a failed open the store answers like one that was never opened, not with the old open
    // error.
    const auto later = store.enqueue_pending_match("u", "m", "{}");
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().detail, "persistence not initialised");
  }
}

// A file that is no database fails no open: it is kept, with its journal,
// under a name of its own, and the queue starts afresh beside it.
TEST(ReportStoreOpenTest, AFileThatIsNoDatabaseIsMovedAsideWithItsJournal) {
  // The name of the file moved aside contains the current time, so the clock has to stand still
  // for the test to work out the same name.
  core::ScopedTestClock clock;
  test::TempDir dir;
  const std::string junk(4096, 'z');
  const auto path = dir.write("orvek.db", junk);
  // SQLite finds a journal by the name of its database, so a "-wal" file left in place would be
  // taken for the journal of the new one.
  dir.write("orvek.db-wal", "wal of another file");
  dir.write("orvek.db-shm", "index");
  std::vector<std::string> lines;
  PendingMatchStore store([&lines](std::string_view line) { lines.emplace_back(line); });

  ASSERT_TRUE(store.open_persistence(path));

  const std::string aside = fmt::format("orvek.db.damaged-{}", core::wall_clock_ms());
  EXPECT_EQ(dir.read(aside), junk) << "kept byte for byte";
  EXPECT_EQ(dir.read(aside + "-wal"), "wal of another file") << "its journal goes with it, never into the new file";
  // A single line tells the user of the move; the creation of the new file is not logged
  // separately.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], fmt::format("[A2] orvek.db bir veritabanı olarak okunamıyor (file is not a database) — dokunulmadan "
                                  "kenara alındı: {}; kuyruk yeni bir dosyayla sürüyor",
                                  (dir / aside).string()));
  EXPECT_TRUE(store.enqueue_pending_match("u", "m", "{}").has_value()) << "the fresh queue works";
}

// An operation that throws (here the check whether another copy of the
// program has ended, inside the recovery's transaction) fails alone: the
// transaction it left open is rolled back and the next operations work.
TEST(ReportStoreOpenTest, AnOperationThatThrowsFailsAloneAndTheStoreStaysUsable) {
  core::ScopedTestClock clock;
  test::TempDir dir;
  const auto path = dir / "orvek.db";
  {
    // This store leaves behind a match in progress held by "other", and is closed at the end of
    // the block. Without that entry the recovery below would have no holder to ask about.
    PendingMatchStore other([](std::string_view) {});
    other.set_lease_owner(LeaseOwner{"other", [](std::string_view) { return false; }});
    ASSERT_TRUE(other.open_persistence(path));
    ASSERT_TRUE(other.save_match_progress("user", "m-9", 4, "{}"));
  }
  PendingMatchStore store([](std::string_view) {});
  store.set_lease_owner(
      LeaseOwner{"me", [](std::string_view) -> bool { throw std::runtime_error("no process table"); }});
  ASSERT_TRUE(store.open_persistence(path));

  // To decide about the entry of "other" the store calls the throwing check. The exception must
  // come back as an error result and not leave this call.
  const auto recovered = store.recover_match_progress();
  ASSERT_FALSE(recovered);
  EXPECT_EQ(recovered.error().code, kStoreOperationFailed);
  EXPECT_EQ(recovered.error().detail, "store operation failed: no process table");

  EXPECT_TRUE(store.is_open());
  // SQLite refuses to begin a transaction inside another, so this would fail if the recovery had
  // left its own open.
  EXPECT_TRUE(store.save_match_progress("user", "m-1", 3, "{}")) << "a new transaction begins";
  EXPECT_TRUE(store.enqueue_pending_match("user", "m-2", "{}").has_value());
  EXPECT_TRUE(store.fetch_due(5, "user").has_value());
}

TEST(ReportStoreMigrationTest, OlderFileGainsTheLeaseColumnAndKeepsItsRows) {
  core::ScopedTestClock clock;
  test::TempDir dir;
  const auto path = dir / "orvek.db";
  {
    // A table from before leases: both lease columns are missing although user_version is already
    // 1, so the version number alone cannot tell the store that columns have to be added.
    RawDb old(path);
    old.exec(
        "CREATE TABLE pending_matches (id INTEGER PRIMARY KEY AUTOINCREMENT, user_id TEXT NOT NULL, match_id TEXT "
        "NOT NULL UNIQUE, payload_json TEXT NOT NULL, created_at_ms INTEGER NOT NULL, last_attempt_ms INTEGER, "
        "attempt_count INTEGER NOT NULL DEFAULT 0, last_error TEXT, sync_status TEXT NOT NULL CHECK (sync_status IN "
        "('pending', 'failed_retryable', 'failed_permanent')));"
        "INSERT INTO pending_matches (user_id, match_id, payload_json, created_at_ms, last_attempt_ms, attempt_count, "
        "last_error, sync_status) VALUES ('u', 'old', '{\"rounds\":[]}', 5, 6, 2, 'network', 'failed_retryable');"
        "PRAGMA user_version = 1;");
  }
  PendingMatchStore store([](std::string_view) {});
  ASSERT_TRUE(store.open_persistence(path));
  EXPECT_TRUE(store.leases_supported());

  RawDb after(path);
  EXPECT_EQ(after.integer("SELECT count(*) FROM pragma_table_info('pending_matches') WHERE name IN "
                          "('claim_until_ms', 'claim_holder')"),
            2);
  // The old values are compared one by one, and the added lease column must be NULL, since a row
  // of the old file was leased by nobody.
  EXPECT_EQ(after.text("SELECT payload_json || '|' || created_at_ms || '|' || last_attempt_ms || '|' || attempt_count "
                       "|| '|' || last_error || '|' || sync_status || '|' || ifnull(claim_until_ms, 'null') FROM "
                       "pending_matches WHERE match_id = 'old'"),
            "{\"rounds\":[]}|5|6|2|network|failed_retryable|null");
  // Row 1 is the old row. Its NULL lease counts as free, so the first claim gets it.
  auto claim = store.claim_row(1, kReportLeaseMs);
  ASSERT_TRUE(claim);
  EXPECT_TRUE(claim->claimed);
}

TEST(ReportStoreMigrationTest, FailedMigrationKeepsTheStoreWorkingWithoutLeases) {
  struct Case {
    const char* name;
    const char* schema;
    const char* expected_line;
    bool table_usable;
  };
  // In the first case SQLite compares column names without regard to case, so adding
  // claim_until_ms collides with the existing CLAIM_UNTIL_MS. In the second, pending_matches is a
  // view whose table was dropped, so its columns cannot even be listed. Either way opening
  // succeeds, one line is logged and leases stay off.
  const Case cases[] = {
      {"column cannot be added",
       "CREATE TABLE pending_matches (id INTEGER PRIMARY KEY AUTOINCREMENT, user_id TEXT NOT NULL, match_id TEXT NOT "
       "NULL UNIQUE, payload_json TEXT NOT NULL, created_at_ms INTEGER NOT NULL, last_attempt_ms INTEGER, "
       "attempt_count INTEGER NOT NULL DEFAULT 0, last_error TEXT, sync_status TEXT NOT NULL, CLAIM_UNTIL_MS "
       "INTEGER); PRAGMA user_version = 1;",
       "[A2] kira kolonu eklenemedi (duplicate column name: claim_until_ms) — kuyruk kirasız çalışır", true},
      {"table information unreadable",
       "CREATE TABLE gone (a); CREATE VIEW pending_matches AS SELECT * FROM gone; DROP TABLE gone; "
       "PRAGMA user_version = 1;",
       "[A2] tablo bilgisi okunamadı (no such table: main.gone) — kuyruk kirasız çalışır", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::ScopedTestClock clock;
    test::TempDir dir;
    const auto path = dir / "orvek.db";
    // The temporary connection closes at the end of this statement, before the store opens the
    // file.
    RawDb(path).exec(c.schema);
    CapturedLines lines;
    PendingMatchStore store(lines.sink());

    ASSERT_TRUE(store.open_persistence(path));
    EXPECT_FALSE(store.leases_supported());
    EXPECT_EQ(lines.lines(), std::vector<std::string>{c.expected_line});
    // The broken view cannot take a row, so that case ends with the checks on opening.
    if (!c.table_usable) continue;
    auto queued = store.enqueue_pending_match_claimed("u", "m1", "{}", kReportLeaseMs);
    ASSERT_TRUE(queued);
    EXPECT_GT(queued->row_id, 0);
    // Without leases the match is still queued; lease 0 says that none was taken, and nothing is
    // added to the held list.
    EXPECT_EQ(queued->lease, 0);
    EXPECT_TRUE(store.held_leases().empty());
  }
}

// Runs the same operations on a store that was never opened and on one poisoned after opening, and
// expects one fixed error from each of them. The row planted through the fixture shows afterwards
// that the file was not touched.
TEST_F(ReportStoreTest, UnopenedOrPoisonedStoreFailsEveryOperationWithoutTouchingTheFile) {
  struct Case {
    const char* name;
    std::function<void(PendingMatchStore&)> prepare;
    const char* expected;
  };
  const Case cases[] = {
      {"never opened", [](PendingMatchStore&) {}, "persistence not initialised"},
      {"poisoned", [&](PendingMatchStore& s) {
         ASSERT_TRUE(s.open_persistence(db_path));
         s.poison_for_test();
       }, "CONN poisoned"},
  };
  const std::int64_t row = insert_row("u", "m1", "pending", now(), nullptr, 0, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PendingMatchStore other([](std::string_view) {});
    c.prepare(other);
    // A success becomes a text that equals no expected error, so an operation that wrongly works
    // shows up by name in the loop below.
    const auto detail = [](const auto& result) { return result ? std::string("(succeeded)") : result.error().detail; };
    const std::vector<std::pair<const char*, std::string>> errors = {
        {"enqueue", detail(other.enqueue_pending_match("u", "m2", "{}"))},
        {"enqueue claimed", detail(other.enqueue_pending_match_claimed("u", "m2", "{}", 1))},
        {"claim", detail(other.claim_row(row, 1))},
        {"fetch", detail(other.fetch_due(5, "u"))},
        {"attempt", detail(other.mark_attempt_failed(row, "network"))},
        {"permanent by id", detail(other.mark_permanent_by_id(row, "x"))},
        {"permanent by match", detail(other.mark_permanent_by_match_id("m1", "x"))},
        {"delete", detail(other.delete_by_match_id("m1"))},
        {"synced", detail(other.mark_synced(row))},
        {"revive", detail(other.revive_permanent_failures())},
    };
    for (const auto& [op, error] : errors) EXPECT_EQ(error, c.expected) << op;
    // True in the poisoned case: the store still counts as open, and opening it again does not
    // repair it.
    if (other.is_open()) {
      EXPECT_EQ(detail(other.open_persistence(db_path)), "CONN poisoned");
    }
    // Releases and empty match ids answer without the store.
    other.release_claim_by_id(row, 1);
    other.release_claim_by_match_id("m1", 1);
    // An empty match id can name no row, so the answer is 0 changed rows even where the store
    // itself would report an error.
    EXPECT_EQ(other.delete_by_match_id(""), 0);
    EXPECT_EQ(other.mark_permanent_by_match_id("", "x"), 0);
  }
  EXPECT_EQ(raw().integer("SELECT count(*) FROM pending_matches"), 1);
  EXPECT_EQ(raw().text("SELECT sync_status FROM pending_matches"), "pending");
}

TEST_F(ReportStoreTest, EnqueueKeepsTheFirstPayloadOfAMatch) {
  auto first = store.enqueue_pending_match("u1", "m1", R"({"v":1})");
  ASSERT_TRUE(first);
  EXPECT_GT(*first, 0);
  // The second call happens 5 ms later, so an overwritten created_at_ms would differ from the
  // now() - 5 expected below.
  clock->advance(std::chrono::milliseconds(5));
  // 0 says that the match was already queued; it is not an error. The match id alone decides, so
  // the other user makes no difference.
  EXPECT_EQ(store.enqueue_pending_match("u2", "m1", R"({"v":2})"), 0);
  EXPECT_EQ(raw().text("SELECT user_id || '|' || payload_json || '|' || created_at_ms || '|' || attempt_count || '|' "
                       "|| sync_status || '|' || ifnull(last_attempt_ms, 'null') || ifnull(last_error, 'null') || "
                       "ifnull(claim_until_ms, 'null') FROM pending_matches"),
            "u1|{\"v\":1}|" + std::to_string(now() - 5) + "|0|pending|nullnullnull");
}

// Queueing with a lease also leases a row that is already there, provided it is open and free. The
// stored payload and the row itself are not replaced, which row_id 0 shows.
TEST_F(ReportStoreTest, EnqueueWithLeaseLeasesNewOrFreeRowsOnly) {
  PendingMatchStore other([](std::string_view) {});
  ASSERT_TRUE(other.open_persistence(db_path));
  insert_row("u", "free", "failed_retryable", now(), now(), 1, "network");
  insert_row("u", "expired-lease", "pending", now(), nullptr, 0, nullptr);
  // A lease that ends exactly now has run out, so this row counts as free.
  raw().run("UPDATE pending_matches SET claim_until_ms = ? WHERE match_id = 'expired-lease'", {now()});
  insert_row("u", "taken", "pending", now(), nullptr, 0, nullptr);
  // Row 3 is "taken", the third row inserted above; its lease belongs to the other connection.
  ASSERT_TRUE(other.claim_row(3, kReportLeaseMs).value().claimed);
  insert_row("u", "permanent", "failed_permanent", now(), now(), 10, "http_400");

  const std::int64_t lease = now() + kReportLeaseMs;
  struct Case {
    const char* match;
    bool new_row;
    std::int64_t expected_lease;
  };
  // For "taken" and "permanent" the call succeeds without granting anything: lease 0 tells the
  // caller not to send the match now.
  const Case cases[] = {
      {"new", true, lease}, {"free", false, lease}, {"expired-lease", false, lease},
      {"taken", false, 0},  {"permanent", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.match);
    auto queued = store.enqueue_pending_match_claimed("u", c.match, "{}", kReportLeaseMs);
    ASSERT_TRUE(queued);
    EXPECT_EQ(queued->row_id > 0, c.new_row);
    EXPECT_EQ(queued->lease, c.expected_lease);
  }
  // The three granted leases are remembered in the order they were taken. The refused ones are
  // missing, so a later release cannot touch them.
  EXPECT_EQ(store.held_leases(),
            (std::vector<HeldLease>{{"new", lease}, {"free", lease}, {"expired-lease", lease}}));
  EXPECT_EQ(raw().integer("SELECT claim_until_ms FROM pending_matches WHERE match_id = 'taken'"),
            now() + kReportLeaseMs);
}

TEST_F(ReportStoreTest, TwoConnectionsContestALeaseUntilItRunsOut) {
  PendingMatchStore other([](std::string_view) {});
  ASSERT_TRUE(other.open_persistence(db_path));
  const std::int64_t row = *store.enqueue_pending_match("u", "m1", "{}");

  const auto mine = store.claim_row(row, kReportLeaseMs);
  ASSERT_TRUE(mine && mine->claimed);
  EXPECT_EQ(mine->lease, now() + kReportLeaseMs);
  EXPECT_FALSE(other.claim_row(row, kReportLeaseMs).value().claimed);

  // With L for kReportLeaseMs and a claim at time t, the lease ends at t + L. At t + L - 1 the row
  // is still held; one millisecond later it is free.
  clock->advance(std::chrono::milliseconds(kReportLeaseMs - 1));
  EXPECT_FALSE(other.claim_row(row, kReportLeaseMs).value().claimed);
  clock->advance(std::chrono::milliseconds(1));  // the lease end is reached: the row is free again
  const auto theirs = other.claim_row(row, kReportLeaseMs);
  ASSERT_TRUE(theirs && theirs->claimed);

  // The first holder gives back a lease that is no longer the row's: nothing changes.
  store.release_claim_by_id(row, mine->lease);
  // The entry is added by hand so that the release by match id has something to drop. It leaves
  // the list even though the row now carries another lease.
  store.add_held_lease("m1", mine->lease);
  store.release_claim_by_match_id("m1", mine->lease);
  EXPECT_TRUE(store.held_leases().empty());
  // The stale release named t + L, while the row holds the second lease, which ends at t + 2L.
  // Comparing the lease value is what protects the new holder.
  EXPECT_EQ(raw().integer("SELECT claim_until_ms FROM pending_matches"), theirs->lease);

  other.release_claim_by_id(row, theirs->lease);
  // nullopt stands for SQL NULL here: the release clears the lease instead of setting an end in
  // the past.
  EXPECT_EQ(raw().integer("SELECT claim_until_ms FROM pending_matches"), std::nullopt);
  EXPECT_TRUE(store.claim_row(row, kReportLeaseMs).value().claimed);
}

// Each contender has a connection of its own, so the claims meet in the database file and not at a
// lock inside one store object.
TEST_F(ReportStoreTest, SimultaneousClaimsFromSeveralConnectionsLeaseTheRowOnce) {
  const std::int64_t row = *store.enqueue_pending_match("u", "m1", "{}");
  constexpr int kContenders = 6;
  std::vector<std::unique_ptr<PendingMatchStore>> stores;
  for (int i = 0; i < kContenders; ++i) {
    stores.push_back(std::make_unique<PendingMatchStore>([](std::string_view) {}));
    // The stores are opened one after another before the threads start, so the race is about the
    // claim and not about opening.
    ASSERT_TRUE(stores.back()->open_persistence(db_path));
  }
  std::atomic<int> claimed{0};
  std::atomic<int> failed{0};
  // Holds the threads back until the last of the six has arrived, so that their claims overlap as
  // far as possible.
  std::latch start(kContenders);
  {
    // A jthread joins when it is destroyed, so the end of this block guarantees that the counters
    // are final before they are read.
    std::vector<std::jthread> threads;
    for (auto& s : stores) {
      threads.emplace_back([&, contender = s.get()] {
        start.arrive_and_wait();
        auto claim = contender->claim_row(row, kReportLeaseMs);
        // Losing the race is a successful call with `claimed` false. An error, for example from a
        // busy database, is counted apart and must not occur.
        if (!claim) ++failed;
        if (claim && claim->claimed) ++claimed;
      });
    }
  }
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(claimed.load(), 1);
}

// Checks the wait between attempts on both sides of its limits, with a separate account for each
// case so that a fetch sees just that case's row.
TEST_F(ReportStoreTest, DueRowsFollowTheBackOff) {
  struct Case {
    const char* status;
    std::int64_t attempts;
    std::optional<std::int64_t> since_last_attempt;  // nullopt: never attempted
    bool due;
  };
  // The wait is 60,000 ms doubled per counted attempt, at most 1,800,000: 0 attempts give 60,000,
  // 1 gives 120,000 and 4 give 960,000. Five would give 1,920,000 and are cut to the limit, and 40
  // must not upset the calculation. A row is due once the full wait has passed, and a retryable
  // row that was never attempted is due at once.
  const Case cases[] = {
      {"pending", 0, 0, true},  // pending is always due, even right after an attempt
      {"failed_retryable", 0, std::nullopt, true},
      {"failed_retryable", 0, 59'999, false},
      {"failed_retryable", 0, 60'000, true},
      {"failed_retryable", 1, 119'999, false},
      {"failed_retryable", 1, 120'000, true},
      {"failed_retryable", 4, 959'999, false},
      {"failed_retryable", 4, 960'000, true},
      {"failed_retryable", 5, 1'799'999, false},
      {"failed_retryable", 5, 1'800'000, true},
      {"failed_retryable", 40, 1'800'000, true},
      {"failed_retryable", 0, -1'000, false},  // the clock was set back
      {"failed_permanent", 10, std::nullopt, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string user = "user-" + std::to_string(n++);
    SCOPED_TRACE(user);
    // A negative distance puts the last attempt into the future: -1,000 stores now() + 1,000, and
    // such a row is not due.
    const SqlValue last = c.since_last_attempt ? SqlValue(now() - *c.since_last_attempt) : SqlValue(nullptr);
    insert_row(user, "m-" + user, c.status, now(), last, c.attempts, "network");
    auto due = store.fetch_due(5, user);
    ASSERT_TRUE(due);
    EXPECT_EQ(due->size(), c.due ? 1u : 0u);
  }
}

TEST_F(ReportStoreTest, FetchLooksAtTheAccountsOldestOpenRowsOnly) {
  for (int i = 0; i < 6; ++i) {
    // Creation times run against the insertion order: a0 gets 1,050 and a5 gets 1,000. Sorting by
    // id would therefore give a different list from sorting by age.
    insert_row("a", "a" + std::to_string(i), "pending", 1'000 + 10 * (5 - i), nullptr, 0, nullptr);
  }
  // This row and the next are older than the six, yet must not appear: one belongs to another
  // account, the other is permanent.
  insert_row("b", "b0", "pending", 1, nullptr, 0, nullptr);
  insert_row("a", "a-permanent", "failed_permanent", 1, nullptr, 10, "http_400");

  auto due = store.fetch_due(5, "a");
  ASSERT_TRUE(due);
  std::vector<std::string> ids;
  for (const auto& row : *due) ids.push_back(row.match_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a5", "a4", "a3", "a2", "a1"}));
  // a5 was inserted sixth, hence id 6. The two nullopt fields are the last attempt and the last
  // error, both NULL in the file.
  EXPECT_EQ((*due)[0], (PendingMatchRow{6, "a", "a5", "{}", 1'000, std::nullopt, 0, std::nullopt, "pending"}));

  // While the five oldest wait out their back-off the sixth is not looked at.
  raw().run("UPDATE pending_matches SET sync_status = 'failed_retryable', last_attempt_ms = ? WHERE match_id IN "
            "('a1', 'a2', 'a3', 'a4', 'a5')",
            {now()});
  // a0 is still pending and would be due by itself, so the empty result shows that the limit of
  // five is applied before the due check.
  EXPECT_TRUE(store.fetch_due(5, "a").value().empty());
}

TEST_F(ReportStoreTest, UnreadableRowFailsTheFetch) {
  insert_row("u", "m1", "pending", now(), nullptr, 0, nullptr);
  // SQLite keeps text that does not look like a number as text even in an INTEGER column, so this
  // plants a value the store cannot read.
  raw().exec("UPDATE pending_matches SET created_at_ms = 'soon'");
  const auto due = store.fetch_due(5, "u");
  ASSERT_FALSE(due);
  // Columns are counted from 0, so index 4 is created_at_ms, the fifth one. The whole fetch fails
  // rather than leaving the row out silently.
  EXPECT_TRUE(due.error().detail.starts_with("row fetch_due: Invalid column type TEXT at index: 4"))
      << due.error().detail;
}

TEST_F(ReportStoreTest, FailedAttemptsCountByCodeAndAge) {
  struct Case {
    const char* code;
    std::int64_t created_days_ago;  // -1: created_at_ms 0
    std::int64_t attempts_before;
    std::int64_t attempts_after;
    bool permanent;
  };
  // Ten counted failures make a row permanent. The rate-limit codes add nothing, even for a row 30
  // days old. The sign-in codes add nothing at 13 days but count from 14 days on: at 15 days
  // auth_expired goes from 9 to 10 and ends the row. A created_at_ms of 0 counts as well, as
  // user_changed shows.
  const Case cases[] = {
      {"network", 0, 0, 1, false},
      {"http_400", 0, 9, 10, true},
      {"ai_rate_limit_daily", 30, 9, 9, false},
      {"rate_limit", 0, 9, 9, false},
      {"429", 0, 9, 9, false},
      {"auth_expired", 13, 9, 9, false},
      {"auth_expired", 15, 9, 10, true},
      {"user_changed", -1, 0, 1, false},
      {"no_auth_token", 14, 0, 1, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.code) + " " + std::to_string(c.created_days_ago));
    const std::int64_t created = c.created_days_ago < 0 ? 0 : now() - c.created_days_ago * kDay;
    const std::int64_t row = insert_row("u", "m" + std::to_string(n++), "failed_retryable", created, 1,
                                        c.attempts_before, "network");
    // The result tells whether this very failure made the row permanent.
    EXPECT_EQ(store.mark_attempt_failed(row, c.code), c.permanent);
    EXPECT_EQ(raw().integer("SELECT attempt_count FROM pending_matches WHERE id = ?", {row}), c.attempts_after);
    // The time of the attempt is stored even when the failure is not counted, because the back-off
    // is measured from it.
    EXPECT_EQ(raw().integer("SELECT last_attempt_ms FROM pending_matches WHERE id = ?", {row}), now());
    EXPECT_EQ(raw().text("SELECT last_error || '|' || sync_status FROM pending_matches WHERE id = ?", {row}),
              std::string(c.code) + (c.permanent ? "|failed_permanent" : "|failed_retryable"));
  }
}

TEST_F(ReportStoreTest, TenthCountedFailureMakesTheRowPermanentAndRevivedRowsStayMarked) {
  const std::int64_t row = *store.enqueue_pending_match("u", "m1", "{}");
  for (int i = 1; i < 10; ++i) EXPECT_FALSE(store.mark_attempt_failed(row, "timeout").value()) << i;
  EXPECT_TRUE(store.mark_attempt_failed(row, "timeout").value());

  // The "revived:" mark says that the row has already been brought back once. It must survive a
  // new error code, or the row could be revived again and again.
  const std::int64_t revived = insert_row("u", "m2", "failed_retryable", now(), 0, 0, "revived:network");
  EXPECT_FALSE(store.mark_attempt_failed(revived, "timeout").value());
  EXPECT_EQ(raw().text("SELECT last_error FROM pending_matches WHERE id = ?", {revived}), "revived:timeout");

  EXPECT_FALSE(store.mark_attempt_failed(999, "network").value());  // a missing row creates nothing
  EXPECT_EQ(raw().integer("SELECT count(*) FROM pending_matches"), 2);
}

// Marking a row permanent sets its attempt count to 10 whatever it was, 0 for "a" and 3 for "b",
// stamps the time and keeps an existing "revived:" mark. The calls return the number of rows they
// changed.
TEST_F(ReportStoreTest, PermanentMarksDeletesAndSyncs) {
  const std::int64_t a = insert_row("u", "a", "pending", now(), nullptr, 0, nullptr);
  const std::int64_t b = insert_row("u", "b", "failed_retryable", now(), 1, 3, "revived:network");
  const std::int64_t c = insert_row("u", "c", "pending", now(), nullptr, 0, nullptr);

  EXPECT_EQ(store.mark_permanent_by_id(a, "auth_expired"), 1);
  EXPECT_EQ(store.mark_permanent_by_id(b, "http_400"), 1);
  EXPECT_EQ(store.mark_permanent_by_match_id("c", "http_422"), 1);
  EXPECT_EQ(store.mark_permanent_by_match_id("missing", "http_422"), 0);
  const std::string stamp = std::to_string(now());
  EXPECT_EQ(raw().texts("SELECT match_id || '|' || sync_status || '|' || attempt_count || '|' || last_attempt_ms || "
                        "'|' || last_error FROM pending_matches ORDER BY id"),
            (std::vector<std::string>{"a|failed_permanent|10|" + stamp + "|auth_expired",
                                      "b|failed_permanent|10|" + stamp + "|revived:http_400",
                                      "c|failed_permanent|10|" + stamp + "|http_422"}));

  EXPECT_EQ(store.delete_by_match_id("a"), 1);
  // The second delete finds nothing and says so with 0, whereas mark_synced below reports success
  // either way.
  EXPECT_EQ(store.delete_by_match_id("a"), 0);
  EXPECT_TRUE(store.mark_synced(b));
  EXPECT_TRUE(store.mark_synced(b));  // deleting a row that is gone is no failure
  EXPECT_EQ(raw().texts("SELECT match_id FROM pending_matches"), std::vector<std::string>{"c"});
  (void)c;
}

// Plants one row per case, runs the revival once and compares status, error text and attempt
// count, then checks that the prediction function agrees with the SQL.
TEST_F(ReportStoreTest, ReviveBringsBackPermanentRowsWhoseFailureMayHavePassed) {
  struct Case {
    const char* last_error;
    std::int64_t created_days_ago;  // -1: created_at_ms 0
    const char* status;
    const char* expected;  // "status|last_error" afterwards
  };
  // Rate-limit failures come back at any age and sign-in failures within 14 days, both with their
  // text unchanged. Connection, server and unconfirmed-save failures come back within 14 days too,
  // but gain the "revived:" mark, and a row that has it stays permanent. Other codes, such as
  // http_404, do not come back.
  const Case cases[] = {
      {"ai_rate_limit_daily", 30, "failed_permanent", "failed_retryable|ai_rate_limit_daily"},
      {"revived:ai_rate_limit_ip", 30, "failed_permanent", "failed_retryable|revived:ai_rate_limit_ip"},
      {"rate_limit", 30, "failed_permanent", "failed_retryable|rate_limit"},
      {"revived:429", 30, "failed_permanent", "failed_retryable|revived:429"},
      {"auth_expired", 13, "failed_permanent", "failed_retryable|auth_expired"},
      {"revived:auth_expired", 13, "failed_permanent", "failed_retryable|revived:auth_expired"},
      {"auth_expired", 15, "failed_permanent", "failed_permanent|auth_expired"},
      {"user_changed", -1, "failed_permanent", "failed_retryable|user_changed"},
      {"http_503", 13, "failed_permanent", "failed_retryable|revived:http_503"},
      {"network", 0, "failed_permanent", "failed_retryable|revived:network"},
      {"persist_unconfirmed", 0, "failed_permanent", "failed_retryable|revived:persist_unconfirmed"},
      {"http_503", 15, "failed_permanent", "failed_permanent|http_503"},
      {"revived:network", 0, "failed_permanent", "failed_permanent|revived:network"},
      {"http_404", 0, "failed_permanent", "failed_permanent|http_404"},
      {"httpX503", 0, "failed_permanent", "failed_permanent|httpX503"},  // "_" is no wildcard here
      {"payload_corrupt", 0, "failed_permanent", "failed_permanent|payload_corrupt"},
      {"network", 0, "failed_retryable", "failed_retryable|network"},
  };
  std::int64_t expected_total = 0;
  std::vector<std::int64_t> rows;
  int n = 0;
  for (const Case& c : cases) {
    const std::int64_t created = c.created_days_ago < 0 ? 0 : now() - c.created_days_ago * kDay;
    rows.push_back(insert_row("u", "m" + std::to_string(n++), c.status, created, now(), 10, c.last_error));
    const bool revived = std::string_view(c.expected).starts_with("failed_retryable");
    // The last case is expected to be retryable but already was, so it is left out of the count;
    // the table gives 10 revived rows.
    if (revived && std::string_view(c.status) == "failed_permanent") ++expected_total;
  }
  EXPECT_EQ(store.revive_permanent_failures(), expected_total);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(std::string(cases[i].last_error) + " " + std::to_string(cases[i].created_days_ago));
    EXPECT_EQ(raw().text("SELECT sync_status || '|' || last_error FROM pending_matches WHERE id = ?", {rows[i]}),
              cases[i].expected);
    const bool revived = std::string_view(cases[i].expected).starts_with("failed_retryable") &&
                         std::string_view(cases[i].status) == "failed_permanent";
    // The rows were planted with 10 attempts. A revived one restarts at 0, since otherwise its
    // next counted failure would end it at once.
    EXPECT_EQ(raw().integer("SELECT attempt_count FROM pending_matches WHERE id = ?", {rows[i]}), revived ? 0 : 10);
    // The retry pass promises the user a revive exactly when these statements deliver one.
    if (std::string_view(cases[i].status) == "failed_permanent") {
      const std::string_view error = cases[i].last_error;
      const std::int64_t created = cases[i].created_days_ago < 0 ? 0 : now() - cases[i].created_days_ago * kDay;
      // Both the bare code and the stored text are passed: "network" and "revived:network" share a
      // code, but the first is revived and the second is not.
      EXPECT_EQ(will_be_revived(strip_revived(error), created, error, now()), revived);
    }
  }
  // The rows revived above are retryable now and no longer match, and those left permanent still
  // do not qualify.
  EXPECT_EQ(store.revive_permanent_failures(), 0) << "infrastructure rows come back once; the others stay open";
}

TEST_F(ReportStoreTest, ReleaseAllGivesBackEveryHeldLease) {
  EXPECT_EQ(store.release_all_leases(), 0u);

  const auto a = store.enqueue_pending_match_claimed("u", "a", "{}", kReportLeaseMs).value();
  const auto b = store.enqueue_pending_match_claimed("u", "b", "{}", kReportLeaseMs).value();
  store.add_held_lease("a", a.lease);  // duplicates are allowed and released alike
  EXPECT_EQ(raw().integer("SELECT count(*) FROM pending_matches WHERE claim_until_ms IS NOT NULL"), 2);

  // The result counts list entries, not rows: "a" is held twice and "b" once, while two rows lose
  // their lease.
  EXPECT_EQ(store.release_all_leases(), 3u);
  EXPECT_TRUE(store.held_leases().empty());
  EXPECT_EQ(raw().integer("SELECT count(*) FROM pending_matches WHERE claim_until_ms IS NOT NULL"), 0);
  (void)b;
}

TEST(HeldLeasesTest, RemovalTakesTheFirstEqualEntryAndMovesTheLastIntoItsPlace) {
  // Never opened: the list of held leases lives in memory and works without a file.
  PendingMatchStore store([](std::string_view) {});
  // An entry without a match id, or with lease 0, which means no lease, is ignored.
  store.add_held_lease("", 5);
  store.add_held_lease("m", 0);
  EXPECT_TRUE(store.held_leases().empty());

  store.add_held_lease("a", 1);
  store.add_held_lease("b", 2);
  store.add_held_lease("a", 1);
  store.add_held_lease("c", 3);
  store.remove_held_lease("a", 2);  // both fields must match
  // From a1, b2, a1, c3 the first a1 is removed and c3 moves to the front, which gives c3, b2, a1.
  // The order of the list is therefore not kept after a removal.
  store.remove_held_lease("a", 1);
  EXPECT_EQ(store.held_leases(), (std::vector<HeldLease>{{"c", 3}, {"b", 2}, {"a", 1}}));
  // Here the entry found is also the last one, so nothing has to move into its place; the next two
  // removals meet the same case until the list is empty.
  store.remove_held_lease("a", 1);
  store.remove_held_lease("b", 2);
  store.remove_held_lease("c", 3);
  EXPECT_TRUE(store.held_leases().empty());
}

}  // namespace
}  // namespace orvek::services
