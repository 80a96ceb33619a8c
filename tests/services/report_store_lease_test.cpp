// Leases named by their holder: a row leased by an instance that has ended
// is taken over by the next claim; every other lease is respected.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/test_clock.h"
#include "report_store_fixture.h"
#include "services/report_codes.h"
#include "services/report_store.h"
#include "support/temp_dir.h"

namespace orvek::services {
namespace {

using store_test::CapturedLines;
using store_test::RawDb;

// An owner named `self` for whom exactly the names in `dead` have ended.
LeaseOwner scripted_owner(std::string self, std::set<std::string, std::less<>> dead) {
  // The callback owns the set, since the store keeps calling it after this function has returned.
  // A name that is not in the set counts as still running.
  return LeaseOwner{std::move(self), [dead = std::move(dead)](std::string_view holder) {
                      return dead.find(holder) != dead.end();
                    }};
}

// One store under test, named "10:1", beside a raw connection to the same file. Members are built
// in declaration order: the clock comes before the stores that read it, and `raw` connects before
// SetUp lets `mine` create the table, so it must not be queried earlier than that.
class LeaseHolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mine.set_lease_owner(scripted_owner("10:1", {"20:2", "30:3"}));
    ASSERT_TRUE(mine.open_persistence(db_path));
  }

  std::int64_t now() { return clock->wall_clock_ms(); }

  core::ScopedTestClock clock;
  test::TempDir dir;
  std::filesystem::path db_path = dir / "orvek.db";
  CapturedLines lines;
  PendingMatchStore mine{lines.sink()};
  RawDb raw{db_path};
};

TEST_F(LeaseHolderTest, TheNextClaimTakesOverOnlyALiveLeaseOfAnEndedHolder) {
  struct Case {
    const char* name;
    const char* status;
    SqlValue holder;
    std::int64_t lease_from_now;
    bool claimed;
  };
  // A claim succeeds on an open row whose lease is over or whose named holder has ended. The
  // second row's lease has one millisecond left, so its holder's end is what frees it; the last
  // row's lease ends exactly now and is free although "40:4" runs. A permanent row is refused even
  // with an ended holder.
  const Case cases[] = {
      {"an ended holder", "pending", std::string_view("20:2"), kReportLeaseMs, true},
      {"an ended holder of a retried row", "failed_retryable", std::string_view("30:3"), 1, true},
      {"a live holder", "pending", std::string_view("40:4"), kReportLeaseMs, false},
      {"an unnamed lease of an older version", "pending", nullptr, kReportLeaseMs, false},
      {"this instance's own lease", "pending", std::string_view("10:1"), kReportLeaseMs, false},
      {"a permanent row", "failed_permanent", std::string_view("20:2"), kReportLeaseMs, false},
      {"a lease that ran out", "pending", std::string_view("40:4"), 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    raw.run(
        "INSERT INTO pending_matches (user_id, match_id, payload_json, created_at_ms, sync_status, claim_until_ms, "
        "claim_holder) VALUES ('u', ?, '{}', 1, ?, ?, ?)",
        {std::string_view(c.name), std::string_view(c.status), now() + c.lease_from_now, c.holder});
    const std::int64_t row = *raw.integer("SELECT id FROM pending_matches WHERE match_id = ?", {c.name});
    // Gives "end|holder". The ifnull is needed because joining a NULL with || would make the whole
    // text NULL.
    const auto lease_of_row = [&] {
      return *raw.text(
          "SELECT claim_until_ms || '|' || ifnull(claim_holder, 'null') FROM pending_matches WHERE id = ?", {row});
    };
    const std::string before = lease_of_row();

    const auto claim = mine.claim_row(row, kReportLeaseMs);
    ASSERT_TRUE(claim);
    EXPECT_EQ(claim->claimed, c.claimed);
    if (c.claimed) {
      // The exact comparison relies on the test clock standing still between the claim and this
      // call to now().
      EXPECT_EQ(claim->lease, now() + kReportLeaseMs);
      EXPECT_EQ(lease_of_row(), std::to_string(now() + kReportLeaseMs) + "|10:1");
    } else {
      // A refused claim must leave both the lease end and the holder as they were.
      EXPECT_EQ(lease_of_row(), before);
    }
  }
  // The two rows with ended holders are logged as takeovers. The lease that ran out is claimed
  // without such a line.
  EXPECT_EQ(lines.count("[A2] kira devralındı — sahibi artık çalışmıyor"), 2u);
  EXPECT_TRUE(lines.contains("(holder=20:2, id=1)"));
}

TEST_F(LeaseHolderTest, LeasesCarryTheirHolderUntilGivenBack) {
  const auto queued = mine.enqueue_pending_match_claimed("u", "m1", "{}", kReportLeaseMs);
  ASSERT_TRUE(queued);
  EXPECT_EQ(raw.text("SELECT claim_holder FROM pending_matches WHERE match_id = 'm1'"), "10:1");

  // Another running copy sees a live holder and leaves the row alone.
  PendingMatchStore other([](std::string_view) {});
  // With no ended names this store takes "10:1" for a running copy, so its first claim below has
  // to fail.
  other.set_lease_owner(scripted_owner("40:4", {}));
  ASSERT_TRUE(other.open_persistence(db_path));
  EXPECT_FALSE(other.claim_row(queued->row_id, kReportLeaseMs).value().claimed);

  // The lease value must be passed back, since a release applies to the lease it names. Holder and
  // end are cleared together, and the claim by `other` then succeeds with no time passed.
  mine.release_claim_by_match_id("m1", queued->lease);
  EXPECT_EQ(raw.text("SELECT ifnull(claim_holder, 'null') FROM pending_matches WHERE match_id = 'm1'"), "null");
  ASSERT_TRUE(other.claim_row(queued->row_id, kReportLeaseMs).value().claimed);
  EXPECT_EQ(raw.text("SELECT claim_holder FROM pending_matches WHERE match_id = 'm1'"), "40:4");
}

TEST(LeaseHolderMigrationTest, AFileWithLeasesGainsTheHolderColumnAndKeepsItsRowsAndLeases) {
  core::ScopedTestClock clock;
  test::TempDir dir;
  const auto path = dir / "orvek.db";
  // One second ahead of the test clock, so the old lease is still live when the store opens the
  // file.
  const std::int64_t lease_end = clock->wall_clock_ms() + 1000;
  {
    // The block closes this connection before the store opens and migrates the file. The table
    // already has claim_until_ms but lacks claim_holder.
    RawDb old(path);
    old.exec(
        "CREATE TABLE pending_matches (id INTEGER PRIMARY KEY AUTOINCREMENT, user_id TEXT NOT NULL, match_id TEXT "
        "NOT NULL UNIQUE, payload_json TEXT NOT NULL, created_at_ms INTEGER NOT NULL, last_attempt_ms INTEGER, "
        "attempt_count INTEGER NOT NULL DEFAULT 0, last_error TEXT, sync_status TEXT NOT NULL CHECK (sync_status IN "
        "('pending', 'failed_retryable', 'failed_permanent')), claim_until_ms INTEGER); PRAGMA user_version = 1;");
    old.run(
        "INSERT INTO pending_matches (user_id, match_id, payload_json, created_at_ms, attempt_count, sync_status, "
        "claim_until_ms) VALUES ('u', 'leased', '{\"rounds\":[1]}', 5, 3, 'failed_retryable', ?)",
        {lease_end});
  }
  PendingMatchStore store([](std::string_view) {});
  store.set_lease_owner(scripted_owner("10:1", {"20:2"}));
  ASSERT_TRUE(store.open_persistence(path));
  EXPECT_TRUE(store.leases_supported());

  RawDb after(path);
  EXPECT_EQ(after.text("SELECT payload_json || '|' || attempt_count || '|' || sync_status || '|' || claim_until_ms || "
                       "'|' || ifnull(claim_holder, 'null') FROM pending_matches"),
            "{\"rounds\":[1]}|3|failed_retryable|" + std::to_string(lease_end) + "|null");
  // Row 1 is the single row inserted above. With no holder name there is nobody to ask about, so
  // the lease is respected until its end even by a store that knows of ended instances.
  EXPECT_FALSE(store.claim_row(1, kReportLeaseMs).value().claimed) << "an unnamed lease runs out as before";
}

}  // namespace
}  // namespace orvek::services
