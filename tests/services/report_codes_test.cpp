/*
 * Pins down the pure rules behind retrying a failed report: how long to wait, how error codes are
 * classed and whether a permanently failed row may come back. The revive decision combines the
 * other parts, since it strips the prefix, looks at the code's class and compares the creation
 * time with a saturating cut-off. The functions take their inputs, including the current time, as
 * arguments, so the tests need no clock or store.
 */
#include "services/report_codes.h"

#include <gtest/gtest.h>

#include <limits>

namespace orvek::services {
namespace {

constexpr std::int64_t kNow = 1'700'000'000'000;
constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// The wait is 60'000 ms times two to the power of the attempts. Five attempts would give
// 1'920'000, so the cap of 1'800'000 applies from there on. Negative counts act as zero, and huge
// ones must reach the cap without overflowing.
TEST(ReportCodesTest, BackOffDoublesPerCountedAttemptUpToHalfAnHour) {
  const std::pair<std::int64_t, std::int64_t> cases[] = {
      {-3, 60'000},     {0, 60'000},      {1, 120'000}, {2, 240'000},     {3, 480'000},
      {4, 960'000},     {5, 1'800'000},   {20, 1'800'000}, {64, 1'800'000}, {kMax, 1'800'000},
  };
  for (const auto& [attempts, expected] : cases) {
    SCOPED_TRACE(attempts);
    EXPECT_EQ(backoff_ms(attempts), expected);
  }
}

TEST(ReportCodesTest, SumsAndDifferencesSaturate) {
  EXPECT_EQ(saturating_add(kMax - 1, 5), kMax);
  EXPECT_EQ(saturating_add(kMin + 1, -5), kMin);
  EXPECT_EQ(saturating_sub(kMin + 1, 5), kMin);
  // Negating kMin overflows, so the subtraction cannot be done by adding the negated operand.
  EXPECT_EQ(saturating_sub(5, kMin), kMax);
  EXPECT_EQ(saturating_sub(0, kReviveWindowMs), -kReviveWindowMs);
}

TEST(ReportCodesTest, CodeClasses) {
  struct Case {
    const char* code;
    bool rate_limit;
    bool login;
    bool infra;
  };
  // Matching is case-sensitive, and "rate_limited" is no rate limit although "rate_limit" is. A
  // prefixed code belongs to no class until strip_revived has taken the prefix off.
  const Case cases[] = {
      {"ai_rate_limit_ip", true, false, false},
      {"ai_rate_limit", true, false, false},
      {"rate_limit", true, false, false},
      {"429", true, false, false},
      {"rate_limited", false, false, false},
      {"auth_expired", false, true, false},
      {"rate limiter unavailable — please retry shortly.", false, true, false},
      {"AUTH_EXPIRED", false, false, false},
      {"network", false, false, true},
      {"http_503", false, false, true},
      {"http_5", false, false, true},
      {"http_404", false, false, false},
      {"revived:network", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(is_rate_limit_code(c.code), c.rate_limit);
    EXPECT_EQ(is_login_class_code(c.code), c.login);
    EXPECT_EQ(is_infra_class_code(c.code), c.infra);
  }
  EXPECT_EQ(strip_revived("revived:network"), "network");
  // Just one prefix is removed per call.
  EXPECT_EQ(strip_revived("revived:revived:x"), "revived:x");
  EXPECT_EQ(strip_revived("network"), "network");
}

TEST(ReportCodesTest, ReviveDecision) {
  struct Case {
    const char* name;
    const char* code;
    std::int64_t created;
    const char* previous;
    bool expected;
  };
  // The window includes its edge: 14 days old is still inside, one millisecond more is outside.
  // Rate limits ignore both age and the previous code, and a creation time of 0 does not rule a
  // row out. Infrastructure codes come back only if the previous code lacks the revived prefix.
  const Case cases[] = {
      {"rate limit at any age", "ai_rate_limit_daily", kNow - 400 * kDay, "revived:x", true},
      {"login inside the window", "auth_expired", kNow - 14 * kDay, "", true},
      {"login outside the window", "auth_expired", kNow - 14 * kDay - 1, "", false},
      {"login without a creation time", "no_auth_token", 0, "", true},
      {"login behind the prefix", "revived:user_changed", kNow - kDay, "", true},
      {"infrastructure, first time", "http_502", kNow - kDay, "network", true},
      {"infrastructure, revived before", "timeout", kNow - kDay, "revived:network", false},
      {"infrastructure outside the window", "network", kNow - 15 * kDay, "", false},
      {"other code", "http_400", kNow, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(will_be_revived(c.code, c.created, c.previous, kNow), c.expected);
  }
  // An unreadable clock puts the cut-off before the epoch: every dated row is young.
  EXPECT_TRUE(will_be_revived("network", 1, "", 0));
}

}  // namespace
}  // namespace orvek::services
