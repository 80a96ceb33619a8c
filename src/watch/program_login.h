#pragma once
// The login's expiry as the program's background senders (a round's
// dispatch, the match report thread) read it before they send.

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvek::app {
class AuthSession;
}

namespace orvek::watch {

/// The token's own exp claim has passed (5 s margin) at the wall clock now.
[[nodiscard]] bool token_expired_now(std::string_view token);
/// Seconds left on the login's monotonic arm, when it keeps one.
[[nodiscard]] std::optional<std::int64_t> monotonic_seconds_left(const app::AuthSession& auth);
/// The login state holds a positive expiry claim: it keeps the stored
/// token's own exp claim, and none without one.
[[nodiscard]] bool stored_expiry_known(const app::AuthSession& auth);

}  // namespace orvek::watch
