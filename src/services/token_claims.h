#pragma once
// What the back end reads inside the account's access token (a JSON Web
// Token) without asking the service: its expiry, so background senders wait
// instead of failing, and its subject, turned into a short account hash that
// keys queued reports and telemetry without storing the account id itself.
// The signature is not checked here; the web service verifies every token it
// receives. Token text never reaches a log or an error detail, only its length.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace orvek::services {

/// Longer tokens are refused unread; the login session never stores one.
inline constexpr std::size_t kMaxTokenBytes = 4096;
/// A token counts as expired this long before its exp claim.
inline constexpr std::int64_t kExpiryMarginS = 5;
/// exp claims outside this range (2001-09-09 to 2100-01-01) are ignored.
inline constexpr std::int64_t kMinPlausibleExpS = 1'000'000'000;
inline constexpr std::int64_t kMaxPlausibleExpS = 4'102'444'800;
/// The account hash of a token without a readable subject.
inline constexpr std::string_view kAnonUserHash = "anon";

/// Strict standard base64: whole quads, padding only at the very end, and the
/// unused bits of the last symbol zero, so one payload has one spelling.
[[nodiscard]] std::optional<std::string> decode_base64(std::string_view text);

/// The token's payload (its second "."-separated part, base64url with or
/// without padding) parsed as JSON; any JSON value. Errors: "token_too_large",
/// "token_malformed" (no "."), "token_bad_base64", "token_bad_json".
[[nodiscard]] Result<core::Json> decode_jwt_payload(std::string_view token);

/// The member `name` of `payload` as a whole number: a JSON integer within
/// the signed 64-bit range, or a string of decimal digits with an optional
/// leading "+" or "-". nullopt for anything else (a fraction, an exponent,
/// another type, a lone sign, an overflow, a payload that is no object).
[[nodiscard]] std::optional<std::int64_t> integer_claim(const core::Json& payload, std::string_view name);

/// True only when the token carries a plausible exp and `now_ms` (Unix ms,
/// positive) has reached exp - 5 s. Every doubt answers false.
[[nodiscard]] bool token_expired(std::string_view token, std::int64_t now_ms);

/// 16 lower-case hex digits derived from the sub claim, or "anon" when the
/// token has no non-empty string sub. The same sub gives the same hash in
/// every process and on every machine.
[[nodiscard]] std::string user_hash_from_token(std::string_view token);

}  // namespace orvek::services
