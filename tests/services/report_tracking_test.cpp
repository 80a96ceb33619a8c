/*
 * Exercises two id trackers that the report code uses. One keeps an entry for each mark, so an id
 * marked twice needs two removals, and the other accepts an id a single time until it is reset.
 */
#include "services/report_tracking.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace orvek::services {
namespace {

// Takes a copy, so the snapshot can be compared by content where its order is not the point.
std::vector<std::string> sorted(std::vector<std::string> ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

TEST(ReportsInFlightTest, AnIdMarkedTwiceStaysUntilRemovedTwice) {
  ReportsInFlight list;
  EXPECT_EQ(list.mark_report_in_flight(""), std::nullopt);
  EXPECT_FALSE(list.is_report_in_flight(""));
  EXPECT_TRUE(list.snapshot().empty());

  const auto first = list.mark_report_in_flight("m1");
  const auto second = list.mark_report_in_flight("m1");
  ASSERT_EQ(first, "m1");
  ASSERT_EQ(second, "m1");
  (void)list.mark_report_in_flight("m2");
  EXPECT_FALSE(list.is_report_in_flight("M1")) << "ids compare as exact bytes";

  list.remove_tracked_id("absent");
  EXPECT_EQ(sorted(list.snapshot()), (std::vector<std::string>{"m1", "m1", "m2"}));
  // One removal drops one entry: m1, m1, m2 leaves a single m1, which still counts as in flight.
  list.remove_tracked_id(*first);
  EXPECT_TRUE(list.is_report_in_flight("m1"));
  list.remove_tracked_id(*second);
  EXPECT_FALSE(list.is_report_in_flight("m1"));
  EXPECT_TRUE(list.is_report_in_flight("m2"));
}

TEST(ReportsInFlightTest, RemovalMovesTheLastEntryIntoTheGap) {
  ReportsInFlight list;
  for (const char* id : {"a", "b", "c", "d"}) (void)list.mark_report_in_flight(id);
  // The last entry, d, fills the slot of b, giving a, d, c. Removing c, by then the last, just
  // shortens the list.
  list.remove_tracked_id("b");
  EXPECT_EQ(list.snapshot(), (std::vector<std::string>{"a", "d", "c"}));
  list.remove_tracked_id("c");
  EXPECT_EQ(list.snapshot(), (std::vector<std::string>{"a", "d"}));
}

TEST(FailureNoticesTest, EachMatchIsAcceptedOnce) {
  FailureNotices notices;
  EXPECT_TRUE(notices.claim_failure_notice("m1"));
  EXPECT_FALSE(notices.claim_failure_notice("m1"));
  EXPECT_TRUE(notices.claim_failure_notice("m2"));
  notices.reset_for_test();
  EXPECT_TRUE(notices.claim_failure_notice("m1"));
}

}  // namespace
}  // namespace orvek::services
