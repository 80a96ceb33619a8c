/*
 * Answers questions about the login token's expiry by two routes: the exp claim in the token text,
 * and the session's own count of seconds left.
 */
#include "watch/program_login.h"

#include <algorithm>

#include "app/auth_session.h"
#include "core/clock.h"
#include "services/token_claims.h"

namespace orvek::watch {

bool token_expired_now(std::string_view token) {
  // A negative clock reading counts as 0.
  return services::token_expired(token, std::max<std::int64_t>(core::wall_clock_ms(), 0));
}

std::optional<std::int64_t> monotonic_seconds_left(const app::AuthSession& auth) {
  const app::SecondsLeft left = auth.token_seconds_left();
  if (!left.known) return std::nullopt;
  return left.seconds;
}

bool stored_expiry_known(const app::AuthSession& auth) {
  return app::read_jwt_claim(auth.token(), "exp").has_value();
}

}  // namespace orvek::watch
