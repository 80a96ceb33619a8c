#pragma once
// How a call to the maker's web service failed, and what the player is told
// about it, in Turkish and English. Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace orvek::coach {

struct AuthExpired {
  std::string message;
};
struct RateLimited {
  std::optional<std::uint64_t> retry_after_secs;
  std::string message;
  bool per_address = false;  // a short per-address burst limit, not the daily allowance
};
struct Unavailable {
  std::string message;
  std::string code;
};
struct InvalidResponse {
  std::string message;
  std::string code;
};
struct Network {
  std::string detail;
};
struct Timeout {
  std::string detail;
};
struct QuotaExceeded {
  std::optional<std::uint64_t> used;
  std::optional<std::uint64_t> limit;
  std::string message;
  std::optional<std::string> resets_at;
  std::optional<std::string> reason;
};
struct Rejected {
  std::string message;
  std::string code;
  std::uint16_t status = 0;
};
struct Unexpected {
  std::string message;
  std::string code;
};

/// The alternatives in their fixed order.
using AiError =
    std::variant<AuthExpired, RateLimited, Unavailable, InvalidResponse, Network, Timeout, QuotaExceeded, Rejected,
                 Unexpected>;

[[nodiscard]] inline bool is_auth_expired(const AiError& error) noexcept {
  return std::holds_alternative<AuthExpired>(error);
}

/// "auth_expired", "ai_rate_limit_ip" / "ai_rate_limit_daily", "network",
/// "timeout", "quota_exceeded", else the code the error carries.
[[nodiscard]] std::string ai_error_code_name(const AiError& error);
/// The notice title.
[[nodiscard]] std::string ai_error_title(const AiError& error, bool english);
/// The user message; the quota texts name the renewal day, counted from
/// `now_unix_ms` (the wall clock when absent).
[[nodiscard]] std::string ai_error_message(const AiError& error, bool english,
                                           std::optional<std::int64_t> now_unix_ms = std::nullopt);
/// The message for a match report that could not be sent; `queued` when it
/// stays in the pending-report queue and will be sent again.
[[nodiscard]] std::string match_report_error_message(const AiError& error, bool queued, bool english);
/// "[code] message".
[[nodiscard]] std::string describe_ai_error(const AiError& error, bool english);
/// The reason marks the paid tier's monthly fair-use limit ("fair_use").
[[nodiscard]] bool is_fair_use_reason(const std::optional<std::string>& reason);

}  // namespace orvek::coach
