#pragma once
// Access tokens with chosen claims for the login-session tests, and a count
// of what they queued for telemetry. Header and signature are fixed texts
// that never occur in a log line on their own.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "app/auth_session.h"
#include "core/clock.h"
#include "core/json.h"
#include "services/telemetry_queue.h"
#include "services/telemetry_test_support.h"

namespace orvek::app {

inline void PrintTo(const SecondsLeft& left, std::ostream* out) {
  *out << (left.known ? "known " : "unknown ") << left.seconds << " s";
}

}  // namespace orvek::app

namespace orvek::app::testing {

using services::testing_support::base64url;

inline constexpr std::string_view kTokenHeader = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9";
inline constexpr std::string_view kTokenSignature = "c2VjcmV0LXNpZ25hdHVyZS1ub3QtZm9yLWxvZ3M";

/// header.payload.signature around the given payload text.
inline std::string token_with_payload(std::string_view payload_json, std::string_view signature = kTokenSignature) {
  return std::string(kTokenHeader) + "." + base64url(payload_json) + "." + std::string(signature);
}

/// A token with `exp` and, when given, `iat` (seconds since the epoch).
inline std::string token_with_claims(std::optional<std::int64_t> exp, std::optional<std::int64_t> iat = std::nullopt,
                                     std::string_view signature = kTokenSignature) {
  core::Json payload = core::Json::object();
  payload["sub"] = "player-1";
  if (exp) payload["exp"] = *exp;
  if (iat) payload["iat"] = *iat;
  return token_with_payload(payload.dump(), signature);
}

/// A token whose exp lies `left_s` ahead of the wall clock now, issued
/// `lifetime_s` before it.
inline std::string token_ending_in(std::int64_t left_s, std::int64_t lifetime_s = 3600,
                                   std::string_view signature = kTokenSignature) {
  const std::int64_t exp = core::wall_clock_ms() / 1000 + left_s;
  return token_with_claims(exp, exp - lifetime_s, signature);
}

/// Queued events of `type`, with `code` when one is given.
inline std::size_t queued(services::EventType type, std::string_view code = {}) {
  std::size_t n = 0;
  for (const services::PendingEvent& event : services::telemetry_queue().snapshot()) {
    if (event.type == type && (code.empty() || event.code == code)) ++n;
  }
  return n;
}

}  // namespace orvek::app::testing
