// The match in progress kept in the report store, and what the next start
// does with the one a crashed or killed session left behind.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/test_clock.h"
#include "report_store_fixture.h"
#include "services/report_store.h"
#include "support/temp_dir.h"

namespace orvek::services {
namespace {

using store_test::RawDb;

// The ended holders move into the callback, so the set lives as long as the returned owner.
// std::less<> lets find take the string_view without building a string.
LeaseOwner owner_named(std::string self, std::set<std::string, std::less<>> dead = {}) {
  return LeaseOwner{std::move(self), [dead = std::move(dead)](std::string_view holder) {
                      return dead.find(holder) != dead.end();
                    }};
}

class MatchProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The owner is set before the store opens. This instance is 10:1 and 20:2 counts as ended; a
    // holder outside the set, such as 40:4, counts as running.
    store.set_lease_owner(owner_named("10:1", {"20:2"}));
    ASSERT_TRUE(store.open_persistence(db_path));
  }

  // ifnull is needed because joining a NULL holder with || would turn the whole line into NULL.
  std::vector<std::string> progress() {
    return raw.texts(
        "SELECT match_id || '|' || user_id || '|' || ifnull(holder, 'null') || '|' || round_count || '|' || "
        "payload_json FROM match_progress ORDER BY match_id");
  }

  core::ScopedTestClock clock;
  test::TempDir dir;
  std::filesystem::path db_path = dir / "orvek.db";
  PendingMatchStore store{[](std::string_view) {}};
  // Members are initialised in declaration order, so raw has to stay below db_path, and db_path
  // below dir.
  RawDb raw{db_path};
};

TEST_F(MatchProgressTest, EachSaveReplacesThisInstancesMatchAndLeavesOthersAlone) {
  raw.exec(
      "INSERT INTO match_progress (match_id, user_id, holder, round_count, payload_json, updated_at_ms) "
      "VALUES ('theirs', 'u2', '40:4', 5, '{}', 1)");
  ASSERT_TRUE(store.save_match_progress("u1", "m1", 1, R"({"r":1})"));
  ASSERT_TRUE(store.save_match_progress("u1", "m1", 2, R"({"r":2})"));
  EXPECT_EQ(progress(), (std::vector<std::string>{R"(m1|u1|10:1|2|{"r":2})", "theirs|u2|40:4|5|{}"}));

  // Saving m2 removes the m1 row: an instance keeps one match in progress, while the row of 40:4
  // is untouched.
  ASSERT_TRUE(store.save_match_progress("u1", "m2", 1, R"({"r":1})"));  // the next match
  EXPECT_EQ(progress(), (std::vector<std::string>{R"(m2|u1|10:1|1|{"r":1})", "theirs|u2|40:4|5|{}"}));

  ASSERT_TRUE(store.clear_match_progress());
  EXPECT_EQ(progress(), (std::vector<std::string>{"theirs|u2|40:4|5|{}"}));
  EXPECT_EQ(raw.integer("SELECT count(*) FROM pending_matches"), 0) << "nothing is queued while it runs";
}

TEST_F(MatchProgressTest, TheNextStartQueuesWhatEndedInstancesLeftAndDropsWhatIsTooShort) {
  // Holder 20:2 has ended and a NULL holder is treated the same way, while 40:4 still runs. Three
  // rounds are enough to be queued and two are not; the user 'anon' is dropped even with nine.
  raw.exec(
      "INSERT INTO match_progress (match_id, user_id, holder, round_count, payload_json, updated_at_ms) VALUES "
      "('crashed', 'u1', '20:2', 4, '{\"rounds\":[1,2,3,4]}', 1), "
      "('unnamed', 'u1', NULL, 3, '{\"rounds\":[1,2,3]}', 2), "
      "('short', 'u1', '20:2', 2, '{}', 3), "
      "('anonymous', 'anon', '20:2', 9, '{}', 4), "
      "('queued-before', 'u1', '20:2', 6, '{\"new\":1}', 5), "
      "('running', 'u2', '40:4', 7, '{}', 6);"
      "INSERT INTO pending_matches (user_id, match_id, payload_json, created_at_ms, sync_status) "
      "VALUES ('u1', 'queued-before', '{\"old\":1}', 1, 'pending');");

  const auto recovered = store.recover_match_progress();
  ASSERT_TRUE(recovered) << recovered.error().detail;
  struct Expected {
    const char* match_id;
    RecoveredMatch::Fate fate;
    std::int64_t rounds;
  };
  // Results are expected in the order of updated_at_ms, 1 to 5, which is also the order of
  // insertion.
  const Expected expected[] = {
      {"crashed", RecoveredMatch::Fate::queued, 4},
      {"unnamed", RecoveredMatch::Fate::queued, 3},
      {"short", RecoveredMatch::Fate::dropped, 2},
      {"anonymous", RecoveredMatch::Fate::dropped, 9},
      {"queued-before", RecoveredMatch::Fate::already_queued, 6},
  };
  ASSERT_EQ(recovered->size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].match_id);
    EXPECT_EQ((*recovered)[i].match_id, expected[i].match_id);
    EXPECT_EQ((*recovered)[i].fate, expected[i].fate);
    EXPECT_EQ((*recovered)[i].round_count, expected[i].rounds);
    // row_id names the newly queued row, so it is zero for a match that was dropped or was queued
    // already.
    EXPECT_EQ((*recovered)[i].row_id != 0, expected[i].fate == RecoveredMatch::Fate::queued);
  }
  // The row that was queued earlier keeps its old payload; the copy left in progress does not
  // overwrite it.
  EXPECT_EQ(raw.texts("SELECT match_id || '|' || user_id || '|' || payload_json || '|' || sync_status FROM "
                      "pending_matches ORDER BY id"),
            (std::vector<std::string>{R"(queued-before|u1|{"old":1}|pending)",
                                      R"(crashed|u1|{"rounds":[1,2,3,4]}|pending)",
                                      R"(unnamed|u1|{"rounds":[1,2,3]}|pending)"}));
  EXPECT_EQ(progress(), (std::vector<std::string>{"running|u2|40:4|7|{}"})) << "a live copy's match stays";

  // This row has an ended holder and five rounds, so it would qualify for the queue. The empty
  // result therefore comes from the call being the second one, not from the row.
  raw.exec(
      "INSERT INTO match_progress (match_id, user_id, holder, round_count, payload_json, updated_at_ms) "
      "VALUES ('later', 'u1', '20:2', 5, '{}', 7)");
  EXPECT_TRUE(store.recover_match_progress().value().empty()) << "once per process";
}

}  // namespace
}  // namespace orvek::services
