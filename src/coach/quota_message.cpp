/*
 * Builds the text for a used-up analysis allowance, in Turkish or English, and names the renewal
 * day when it is near. quota_message works out that phrase once, from the date in the error and
 * the caller's clock, then hands it to the monthly or the weekly wording. A date that cannot be
 * read or lies outside the named range turns the phrase into nullopt, and both wordings then do
 * without a day. No state is kept between calls.
 */
#include "coach/quota_message.h"

#include <fmt/format.h>

#include <array>

namespace orvek::coach {

namespace {

constexpr std::size_t kDateBytes = 10;  // "YYYY-MM-DD"
// The value julian_day gives for 1970-01-01; subtracting it turns a Julian day into days since the
// Unix epoch.
constexpr std::int64_t kJulianDayOfUnixEpoch = 2'440'588;
constexpr std::int64_t kMsPerDay = 86'400'000;
constexpr int kLastNamedDay = 7;

// True for a UTF-8 byte of the form 10xxxxxx: 0xA9 & 0xC0 is 0x80, while the lead byte 0xC3 gives
// 0xC0.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// A part of the date: an optional sign, then at least one ASCII digit. The
// date is 10 bytes, so a part never has enough digits to overflow.
std::optional<std::int64_t> parse_signed(std::string_view piece) {
  bool negative = false;
  if (!piece.empty() && (piece.front() == '+' || piece.front() == '-')) {
    negative = piece.front() == '-';
    piece.remove_prefix(1);
  }
  if (piece.empty() || piece.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

// Year, month and day: the first three "-"-separated parts; later ones are ignored.
std::optional<std::array<std::int64_t, 3>> parse_date(std::string_view date) {
  std::array<std::int64_t, 3> parts{};
  std::optional<std::string_view> rest = date;
  for (std::int64_t& part : parts) {
    if (!rest) return std::nullopt;  // fewer than three parts
    const std::size_t dash = rest->find('-');
    // With no dash left, substr(0, npos) takes the whole remainder, so the last part needs no
    // separator after it. "2025-1-2-x" yields 2025, 1 and 2.
    const auto value = parse_signed(rest->substr(0, dash));
    if (!value) return std::nullopt;
    part = *value;
    rest = dash == std::string_view::npos ? std::nullopt : std::optional(rest->substr(dash + 1));
  }
  return parts;
}

// Fliegel and Van Flandern, in integer arithmetic truncating toward zero as
// C++ division does; valid for any proleptic Gregorian date.
std::int64_t julian_day(std::int64_t year, std::int64_t month, std::int64_t day) {
  // January and February count as months 10 and 11 of the year before, which puts the leap day
  // last. For 1970-01-01 a is 1, y 6769 and m 10, so the sum is 1 + 306 + 2470685 + 1692 - 67 + 16
  // - 32045 = 2440588.
  const std::int64_t a = (14 - month) / 12;
  const std::int64_t y = year + 4800 - a;
  const std::int64_t m = month + 12 * a - 3;
  return day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
}

std::optional<std::string> renewal_phrase(std::int64_t days, bool english) {
  if (days == 1) return std::string(english ? "tomorrow" : "yarın");
  // Day 0, past dates and day 8 onward get no phrase; 7 still gives "in 7 days".
  if (days < 2 || days > kLastNamedDay) return std::nullopt;
  return english ? fmt::format("in {} days", days) : fmt::format("{} gün sonra", days);
}

std::optional<std::string> renewal_phrase_of(const QuotaExceeded& error, bool english, std::int64_t now_unix_ms) {
  if (!error.resets_at) return std::nullopt;
  const auto days = renewal_days_ahead(*error.resets_at, now_unix_ms);
  if (!days) return std::nullopt;
  return renewal_phrase(*days, english);
}

std::string fair_use_message(const QuotaExceeded& error, bool english, const std::optional<std::string>& when) {
  std::string head;
  if (error.limit) {
    head = english
               ? fmt::format("You've reached the Orvek+ fair-use limit of {} match analyses this month.", *error.limit)
               : fmt::format("Orvek+ aylık adil kullanım sınırın ({} maç analizi) doldu.", *error.limit);
  } else {
    head = english ? "You've reached your Orvek+ monthly fair-use limit." : "Orvek+ aylık adil kullanım sınırın doldu.";
  }
  // Without a day the text still says when the allowance returns, by naming the start of the
  // month.
  if (!when) {
    return head +
           (english ? " Your allowance renews at the start of next month (UTC)." : " Hakkın ay başında yenilenir.");
  }
  return english ? fmt::format("{} Your allowance renews {}.", head, *when)
                 : fmt::format("{} Hakkın {} yenilenir.", head, *when);
}

std::string weekly_message(const QuotaExceeded& error, bool english, const std::optional<std::string>& when) {
  std::string head;
  if (english) {
    head = "You've used up your free weekly match analyses.";
  } else {
    // A message carried by the error replaces the Turkish default; the English branch ignores it.
    head = error.message.empty() ? "Ücretsiz hesabının haftalık maç analizi hakkı doldu." : error.message;
  }
  if (!when) return head;
  return english ? fmt::format("{} Your quota renews {}.", head, *when)
                 : fmt::format("{} Hakkın {} yenilenir.", head, *when);
}

}  // namespace

std::optional<std::int64_t> renewal_days_ahead(std::string_view resets_at, std::int64_t now_unix_ms) {
  if (now_unix_ms <= 0) return std::nullopt;
  if (resets_at.size() < kDateBytes) return std::nullopt;
  if (resets_at.size() > kDateBytes && is_continuation(resets_at[kDateBytes])) return std::nullopt;
  const auto date = parse_date(resets_at.substr(0, kDateBytes));
  if (!date) return std::nullopt;
  const auto [year, month, day] = *date;
  // Both sides are whole UTC days, so the hour plays no part: at 86'400'000 ms (1970-01-02) the
  // date "1970-01-03" gives 2440590 - 2440588 - 1 = 1, which reads as tomorrow.
  return julian_day(year, month, day) - kJulianDayOfUnixEpoch - now_unix_ms / kMsPerDay;
}

std::string quota_message(const QuotaExceeded& error, bool english, std::int64_t now_unix_ms) {
  const auto when = renewal_phrase_of(error, english, now_unix_ms);
  return is_fair_use_reason(error.reason) ? fair_use_message(error, english, when)
                                          : weekly_message(error, english, when);
}

}  // namespace orvek::coach
