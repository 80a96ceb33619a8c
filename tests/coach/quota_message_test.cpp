/*
 * Checks the quota texts a user sees, from the day arithmetic up to the finished sentence. The
 * renewal date and the current time give a number of UTC calendar days, and that number, the
 * reason and the limit select the wording in Turkish or English. Most tests pass a fixed time. The
 * last one moves the program clock instead and must undo nothing, because the test clock is scoped
 * to it.
 */
#include "coach/quota_message.h"

#include <gtest/gtest.h>

#include <chrono>

#include "bilingual_cases.h"
#include "core/test_clock.h"

namespace orvek::coach {
namespace {

using namespace std::chrono_literals;

// Noon makes calendar days differ from elapsed time: midnight of January 5 is 12 hours away, yet
// it counts as one day ahead.
constexpr std::int64_t kJan4Noon = 1'893'758'400'000;      // 2030-01-04T12:00:00Z
// One millisecond before midnight UTC, so a count that rounded the time up would already be a day
// off.
constexpr std::int64_t kJan4LastMs = 1'893'801'599'999;    // 2030-01-04T23:59:59.999Z
constexpr std::int64_t kFeb28Morning = 1'835'337'600'000;  // 2028-02-28T08:00:00Z (a leap year)
constexpr std::int64_t kDec31Morning = 1'893'398'400'000;  // 2029-12-31T08:00:00Z

// `used` is fixed at 7 and appears in none of the expected texts. Designated initialisers must
// follow the member order of QuotaExceeded.
QuotaExceeded quota(std::optional<std::string> resets_at, std::optional<std::string> reason = std::nullopt,
                    std::optional<std::uint64_t> limit = std::nullopt, std::string message = "") {
  return QuotaExceeded{.used = 7,
                       .limit = limit,
                       .message = std::move(message),
                       .resets_at = std::move(resets_at),
                       .reason = std::move(reason)};
}

TEST(RenewalDaysAheadTest, CountsWholeUtcDaysFromTheDatePrefix) {
  struct Case {
    const char* name;
    std::string resets_at;
    std::int64_t now_ms;
    std::optional<std::int64_t> expected;
  };
  // The first ten bytes are cut off and split at the dashes. `2030-1-5-e` is exactly ten bytes and
  // reads as January 5, with the fourth part ignored. `2030-1-5-` is nine, so a multi-byte
  // character after it would be cut in half, and no day is returned. A plus sign before digits is
  // accepted, a sign alone is not. From February 28 to March 1, 2028 is 2 days because of the leap
  // day. A clock at or before 0 gives no day, while 1 ms is enough for a result.
  const Case cases[] = {
      {"tomorrow with a time part", "2030-01-05T00:00:00Z", kJan4Noon, 1},
      {"exactly ten bytes", "2030-01-05", kJan4Noon, 1},
      {"same day", "2030-01-04T23:00:00Z", kJan4Noon, 0},
      {"last millisecond of the day still counts today", "2030-01-05", kJan4LastMs, 1},
      {"yesterday", "2030-01-03", kJan4Noon, -1},
      {"a week", "2030-01-11", kJan4Noon, 7},
      {"eight days", "2030-01-12", kJan4Noon, 8},
      {"over the leap day", "2028-03-01", kFeb28Morning, 2},
      {"over the year end", "2030-01-01", kDec31Morning, 1},
      {"single-digit parts fill ten bytes with a suffix", "2030-1-5-e", kJan4Noon, 1},
      {"a character starting at byte 10", "2030-01-05\u00E9", kJan4Noon, 1},
      {"plus signs", "+2030-+1-5", kJan4Noon, 1},
      {"shorter than ten bytes", "2030-1-5", kJan4Noon, std::nullopt},
      {"byte 10 inside a two-byte character", "2030-1-5-\u00E9", kJan4Noon, std::nullopt},
      {"byte 10 inside a three-byte character", "2030-1-5-\u20AC", kJan4Noon, std::nullopt},
      {"bare sign", "2030-+-05-", kJan4Noon, std::nullopt},
      {"empty part", "2030--1-05", kJan4Noon, std::nullopt},
      {"missing part", "2030010500", kJan4Noon, std::nullopt},
      {"non-digit", "2030-01-0x", kJan4Noon, std::nullopt},
      {"blank in a part", "2030-01- 5", kJan4Noon, std::nullopt},
      {"clock at the epoch", "1970-01-02", 0, std::nullopt},
      {"clock before the epoch", "1970-01-02", -5, std::nullopt},
      {"first millisecond after the epoch", "1970-01-02", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(renewal_days_ahead(c.resets_at, c.now_ms), c.expected);
  }
}

// For the weekly text a day is named from 1 to 7 days ahead; 0, 8 or an unreadable date leaves the
// sentence out. The fair-use text says the start of the month instead when the date is missing or
// far off, as with February 1, 28 days after January 4.
TEST(QuotaMessageTest, WeeklyAndFairUseTextsWithAndWithoutTheRenewalDay) {
  // The reason is matched trimmed and without regard to case, so ` Fair_Use ` counts, and any
  // other reason falls back to the weekly text. A service message replaces the first sentence in
  // weekly Turkish alone; English and fair use ignore it.
  const BilingualCase cases[] = {
      {"weekly, tomorrow", quota("2030-01-05T00:00:00Z"),
       "Ücretsiz hesabının haftalık maç analizi hakkı doldu. Hakkın yarın yenilenir.",
       "You've used up your free weekly match analyses. Your quota renews tomorrow."},
      {"weekly, in three days", quota("2030-01-07T00:00:00Z"),
       "Ücretsiz hesabının haftalık maç analizi hakkı doldu. Hakkın 3 gün sonra yenilenir.",
       "You've used up your free weekly match analyses. Your quota renews in 3 days."},
      {"weekly, in seven days", quota("2030-01-11"),
       "Ücretsiz hesabının haftalık maç analizi hakkı doldu. Hakkın 7 gün sonra yenilenir.",
       "You've used up your free weekly match analyses. Your quota renews in 7 days."},
      {"weekly, same day names no day", quota("2030-01-04T18:00:00Z"),
       "Ücretsiz hesabının haftalık maç analizi hakkı doldu.", "You've used up your free weekly match analyses."},
      {"weekly, eight days names no day", quota("2030-01-12"), "Ücretsiz hesabının haftalık maç analizi hakkı doldu.",
       "You've used up your free weekly match analyses."},
      {"weekly, short date names no day", quota("2030-1-5"), "Ücretsiz hesabının haftalık maç analizi hakkı doldu.",
       "You've used up your free weekly match analyses."},
      {"weekly, service message leads in Turkish",
       quota("2030-01-05", std::nullopt, std::nullopt, "Haftalık 3 analiz hakkını kullandın."),
       "Haftalık 3 analiz hakkını kullandın. Hakkın yarın yenilenir.",
       "You've used up your free weekly match analyses. Your quota renews tomorrow."},
      {"another reason is the weekly allowance", quota(std::nullopt, "weekly_free", 3),
       "Ücretsiz hesabının haftalık maç analizi hakkı doldu.", "You've used up your free weekly match analyses."},
      {"fair use with limit, in two days", quota("2030-01-06T00:00:00Z", "fair_use", 200),
       "Orvek+ aylık adil kullanım sınırın (200 maç analizi) doldu. Hakkın 2 gün sonra yenilenir.",
       "You've reached the Orvek+ fair-use limit of 200 match analyses this month. Your allowance renews in 2 days."},
      {"fair use with limit, month start", quota("2030-02-01T00:00:00Z", "fair_use", 200),
       "Orvek+ aylık adil kullanım sınırın (200 maç analizi) doldu. Hakkın ay başında yenilenir.",
       "You've reached the Orvek+ fair-use limit of 200 match analyses this month. Your allowance renews at the "
       "start of next month (UTC)."},
      {"fair use without limit, tomorrow, service message unused",
       quota("2030-01-05", " Fair_Use ", std::nullopt, "Servis metni"),
       "Orvek+ aylık adil kullanım sınırın doldu. Hakkın yarın yenilenir.",
       "You've reached your Orvek+ monthly fair-use limit. Your allowance renews tomorrow."},
      {"fair use without limit or date", quota(std::nullopt, "fair_use"),
       "Orvek+ aylık adil kullanım sınırın doldu. Hakkın ay başında yenilenir.",
       "You've reached your Orvek+ monthly fair-use limit. Your allowance renews at the start of next month (UTC)."},
  };
  // Every row is evaluated at the same fixed noon, so the expected days do not depend on when the
  // test runs.
  expect_in_both_languages(cases,
                           [](const AiError& e, bool english) { return ai_error_message(e, english, kJan4Noon); });
}

TEST(QuotaMessageTest, WithoutAnExplicitTimeTheProgramClockDecides) {
  core::ScopedTestClock clock;
  // jump_wall moves by a difference, so the distance from the current reading is computed to land
  // on January 4 at noon.
  clock->jump_wall(std::chrono::milliseconds(kJan4Noon - core::wall_clock_ms()));
  const AiError error = quota("2030-01-05T00:00:00Z");
  EXPECT_EQ(ai_error_message(error, true),
            "You've used up your free weekly match analyses. Your quota renews tomorrow.");
  // The described form is the same sentence behind the error code in brackets.
  EXPECT_EQ(describe_ai_error(error, true),
            "[quota_exceeded] You've used up your free weekly match analyses. Your quota renews tomorrow.");

  // Now it is noon on January 5, the renewal day itself. The distance is 0 and the renewal
  // sentence disappears.
  clock->jump_wall(24h);
  EXPECT_EQ(ai_error_message(error, true), "You've used up your free weekly match analyses.");

  // A system clock before 1970 reads as 0: no day is named rather than a wrong one.
  clock->jump_wall(std::chrono::milliseconds(-core::wall_clock_ms()));
  // Counted from a clock at 0, January 2, 1970 would be tomorrow, so the missing sentence shows
  // that an unusable clock suppresses the day.
  EXPECT_EQ(ai_error_message(quota("1970-01-02"), false), "Ücretsiz hesabının haftalık maç analizi hakkı doldu.");
}

}  // namespace
}  // namespace orvek::coach
