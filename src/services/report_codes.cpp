/*
 * Weighs the error code of a failed report attempt: whether it costs an attempt, how long the row
 * then waits, and whether a permanent row comes back. A code is put in the rate-limit, login or
 * infrastructure class by prefix or list; one outside these classes costs an attempt and is not
 * revived. The functions hold no state and take the current time as an argument.
 */
#include "services/report_codes.h"

#include <algorithm>
#include <limits>

namespace orvek::services {
namespace {

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& codes, std::string_view code) noexcept {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// Login failures and infrastructure failures only come back while the row is young.
bool within_revive_window(std::int64_t created_at_ms, std::int64_t now_ms) noexcept {
  // A row without a usable creation time (0 or less) counts as young, so it can still come back.
  return created_at_ms <= 0 || created_at_ms >= saturating_sub(now_ms, kReviveWindowMs);
}

}  // namespace

bool is_rate_limit_code(std::string_view code) noexcept {
  return code.starts_with("ai_rate_limit") || code == "rate_limit" || code == "429";
}

bool is_login_class_code(std::string_view code) noexcept { return listed(kLoginClassCodes, code); }

bool is_infra_class_code(std::string_view code) noexcept {
  return listed(kInfraClassCodes, code) || code.starts_with("http_5");
}

std::string_view strip_revived(std::string_view code) noexcept {
  if (code.starts_with(kRevivedPrefix)) code.remove_prefix(kRevivedPrefix.size());
  return code;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t out = 0;
  if (!__builtin_add_overflow(a, b, &out)) return out;
  // Overflow needs both operands to pull the same way, so the sign of b alone tells which end was
  // passed.
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t out = 0;
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::int64_t backoff_ms(std::int64_t attempt_count) noexcept {
  if (attempt_count < 1) return kBackoffBaseMs;
  // Clamped before the shift so a large count cannot overflow. One attempt gives 60,000 << 1 =
  // 120,000 ms; five give 1,920,000, cut to 1,800,000.
  const std::int64_t exponent = std::min(attempt_count, kBackoffMaxExponent);
  return std::min(kBackoffBaseMs << exponent, kBackoffCapMs);
}

bool attempt_counts(std::string_view code, std::int64_t created_at_ms, std::int64_t now_ms) noexcept {
  if (is_rate_limit_code(code)) return false;
  if (is_login_class_code(code)) {
    return created_at_ms < 1 || saturating_sub(now_ms, created_at_ms) >= kReviveWindowMs;
  }
  return true;
}

bool will_be_revived(std::string_view code, std::int64_t created_at_ms, std::string_view previous_last_error,
                     std::int64_t now_ms) noexcept {
  const std::string_view plain = strip_revived(code);
  if (is_rate_limit_code(plain)) return true;
  if (is_login_class_code(plain)) return within_revive_window(created_at_ms, now_ms);
  if (is_infra_class_code(plain)) {
    // An infrastructure failure gets one revival: the prefix on the earlier error shows it has
    // been used.
    return !previous_last_error.starts_with(kRevivedPrefix) && within_revive_window(created_at_ms, now_ms);
  }
  return false;
}

}  // namespace orvek::services
