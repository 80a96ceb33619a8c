/*
 * Holds the login token and works out how many seconds it has left. An update checks the text's
 * shape, then stores the token and its expiry in one locked write. Later reads combine a
 * wall-clock deadline with a lifetime counted from the moment of storing. Signing out takes both
 * clear_token and reset_auth_expiry_state, since neither touches the other's data.
 */
#include "app/auth_session.h"

#include <algorithm>

#include "core/clock.h"
#include "core/log.h"
#include "services/telemetry_queue.h"
#include "services/token_claims.h"

namespace orvek::app {

namespace {

constexpr std::int64_t kMinWallClockMs = 1'000;

bool is_base64url_char(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

bool is_jwt_shaped(std::string_view token) noexcept {
  if (token.empty() || token.size() > kMaxTokenBytes) return false;
  std::size_t parts = 1;
  std::size_t part_length = 0;
  for (const char c : token) {
    if (c == '.') {
      // A dot closes a part, so "a..c" fails here at the second dot, while "a.b." passes the loop
      // and fails the final length check.
      if (part_length == 0) return false;
      ++parts;
      part_length = 0;
    } else if (is_base64url_char(c)) {
      ++part_length;
    } else {
      return false;
    }
  }
  return parts == 3 && part_length > 0;
}

std::optional<std::int64_t> read_jwt_claim(std::string_view token, std::string_view claim) {
  const auto payload = services::decode_jwt_payload(token);
  if (!payload) return std::nullopt;
  const auto value = services::integer_claim(*payload, claim);
  // Zero and negative claims count as absent, which lets callers use 0 to mean no value.
  if (!value || *value <= 0) return std::nullopt;
  return value;
}

std::string AuthSession::token() const { return token_.read(); }

void AuthSession::clear_token() {
  // A damaged lock reads as signed out already; leave it as it is.
  if (token_.is_damaged()) return;
  token_.write([](std::string& text) { text.clear(); });
}

Result<std::string> AuthSession::update_auth_token(std::string_view token) {
  if (token.empty()) {
    // Empty and malformed tokens share this flag, so repeated rejections record the error code
    // once.
    if (!rejected_once_.exchange(true)) services::record_error_code("update_token_rejected");
    return fail("token_empty", std::string(kEmptyTokenRejected));
  }
  if (!is_jwt_shaped(token)) {
    log::warn("ipc", "update_auth_token rejected (not JWT-shaped, len={})", token.size());
    if (!rejected_once_.exchange(true)) services::record_error_code("update_token_rejected");
    return fail("token_not_jwt", std::string(kTokenNotJwt));
  }
  if (token_.is_damaged()) return fail("token_lock_damaged", std::string(kTokenUpdateFailed));

  // The expiry is recorded under the token lock, so a reader that sees the
  // new token never pairs it with the previous token's expiry for long.
  token_.write([&](std::string& text) {
    text.assign(token);
    store_token_expiry(token);
    if (!accepted_once_.exchange(true)) services::record_login_ok();
  });
  return std::string("Token updated");
}

SecondsLeft AuthSession::token_seconds_left() const {
  const std::int64_t lifetime = lifetime_s_.load();
  const std::optional<std::int64_t> stamp = stamp_.read();  // empty while damaged
  if (!stamp || lifetime <= 0) return {false, lifetime};
  // With a lifetime of 3600 and a stamp 600 s old, 3000 s are left; past the lifetime the result
  // turns negative.
  const std::int64_t elapsed_s = (core::boot_time_ms() - *stamp) / 1000;
  return {true, lifetime - elapsed_s};
}

SecondsLeft AuthSession::auth_seconds_left() const {
  const std::int64_t deadline_s = wall_deadline_s_.load();
  const std::int64_t now_ms = core::wall_clock_ms();
  const SecondsLeft lifetime_arm = token_seconds_left();
  if (now_ms < kMinWallClockMs || deadline_s <= 0) return lifetime_arm;
  std::int64_t left = deadline_s - now_ms / 1000;
  // A deadline 900 s away and 3000 s of lifetime give 900; an unknown lifetime leaves the deadline
  // to decide alone.
  if (lifetime_arm.known) left = std::min(left, lifetime_arm.seconds);
  return {true, left};
}

void AuthSession::reset_auth_expiry_state() {
  wall_deadline_s_ = 0;
  // store_token_expiry returns early when exp matches this value, so without the reset, signing in
  // again with the same token would leave its expiry unknown.
  last_exp_s_ = 0;
  lifetime_s_ = 0;
  if (!stamp_.is_damaged()) stamp_.assign(std::nullopt);
  reset_refresh_bookkeeping();
}

void AuthSession::reset_refresh_bookkeeping() {
  // Zero lifts the pacing, so the next request need not wait out the interval.
  last_request_ms = 0;
  unanswered_requests = 0;
  unanswered_notice_sent = false;
}

void AuthSession::reset_for_test() {
  token_.reset_for_test();
  stamp_.reset_for_test();
  wall_deadline_s_ = 0;
  last_exp_s_ = 0;
  lifetime_s_ = 0;
  reset_refresh_bookkeeping();
  rejected_once_ = false;
  accepted_once_ = false;
}

AuthSession& auth_session() {
  static AuthSession session;
  return session;
}

}  // namespace orvek::app
