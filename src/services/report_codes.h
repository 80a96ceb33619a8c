#pragma once
// The rules that decide how a failed match-report attempt weighs: which
// codes use up the attempt budget, how long a row waits before its next
// attempt, and which permanent rows come back at the next start. They are
// pure functions so the store's SQL and the retry pass agree on them.

#include <array>
#include <cstdint>
#include <string_view>

namespace orvek::services {

inline constexpr std::int64_t kReportAttemptBudget = 10;
inline constexpr std::int64_t kReviveWindowMs = 1'209'600'000;  // 14 days
inline constexpr std::int64_t kBackoffBaseMs = 60'000;
inline constexpr std::int64_t kBackoffCapMs = 1'800'000;
inline constexpr std::int64_t kBackoffMaxExponent = 20;
/// What the report thread and the retry pass lease a row for.
inline constexpr std::int64_t kReportLeaseMs = 300'000;

/// Marks a row that came back once from "failed_permanent".
inline constexpr std::string_view kRevivedPrefix = "revived:";

/// In the order the revive statements bind them.
inline constexpr std::array<std::string_view, 6> kLoginClassCodes = {
    "auth_expired",     "no_auth_token", "user_changed", "auth_unavailable", "rate_limiter_unavailable",
    "rate limiter unavailable — please retry shortly."};
inline constexpr std::array<std::string_view, 9> kInfraClassCodes = {
    "network",          "timeout",         "ai_unavailable",        "ai_timeout",        "ai_upstream_error",
    "ai_invalid_json",  "vercel_challenge", "internal server error", "persist_unconfirmed"};

[[nodiscard]] bool is_rate_limit_code(std::string_view code) noexcept;
[[nodiscard]] bool is_login_class_code(std::string_view code) noexcept;
[[nodiscard]] bool is_infra_class_code(std::string_view code) noexcept;
/// `code` without a leading "revived:".
[[nodiscard]] std::string_view strip_revived(std::string_view code) noexcept;

[[nodiscard]] std::int64_t saturating_add(std::int64_t a, std::int64_t b) noexcept;
[[nodiscard]] std::int64_t saturating_sub(std::int64_t a, std::int64_t b) noexcept;

/// How long a "failed_retryable" row waits after its last attempt: 60 s
/// before any counted attempt, then 60 s doubled per counted attempt, at most 30 min.
[[nodiscard]] std::int64_t backoff_ms(std::int64_t attempt_count) noexcept;

/// Whether a failure with `code` uses up one attempt of a row created at
/// `created_at_ms`. Rate limits never do: the service asked us to wait, not
/// to give up. Login failures do only for rows older than the revive window,
/// so a long sign-out does not burn reports that a new sign-in can still send.
[[nodiscard]] bool attempt_counts(std::string_view code, std::int64_t created_at_ms, std::int64_t now_ms) noexcept;

/// Whether one of the revive statements will bring back a row that has just
/// turned permanent with `code` (any "revived:" prefix ignored), given its
/// creation time and the last error it carried before this attempt.
[[nodiscard]] bool will_be_revived(std::string_view code, std::int64_t created_at_ms,
                                   std::string_view previous_last_error, std::int64_t now_ms) noexcept;

}  // namespace orvek::services
