#pragma once
// Whether a background sender (a round's dispatch, the match report thread)
// holds its call for a fresh login.

#include <string_view>

namespace orvek::coach {

/// The login counts as expired only when the token's own claim says so and
/// nothing else knows better: with no expiry claim in the login state, seconds
/// left on the monotonic arm keep the token in use. `Ports` answers
/// token_expired, login_expiry_known and token_seconds_left; the later ones
/// are asked only when the earlier ones do not decide.
template <typename Ports>
[[nodiscard]] bool login_counts_expired(Ports& ports, std::string_view token) {
  if (!ports.token_expired(token)) return false;
  if (ports.login_expiry_known()) return true;
  const auto left = ports.token_seconds_left();
  return !(left && *left > 0);
}

}  // namespace orvek::coach
