#pragma once
// Per-launch secrets of the command transport: the session secret that only
// our own windows hold and the one-time sign-in code of the headless mode.
// Neither is ever written to a log.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orvek::shell {

/// `bytes` bytes from the system's cryptographic generator, as lower-case hex.
/// Errors: "random_unavailable".
[[nodiscard]] Result<std::string> random_token(std::size_t bytes);

/// Compares in time that depends only on the lengths, so a caller guessing a
/// secret learns nothing from how fast it is refused.
[[nodiscard]] bool tokens_equal(std::string_view a, std::string_view b) noexcept;

}  // namespace orvek::shell
