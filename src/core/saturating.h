#pragma once
// Arithmetic for time stamps and counters that must stop at the edge of their
// type instead of wrapping: a deadline far in the future stays far in the future.

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <limits>

namespace orvek::core {

template <std::integral T>
[[nodiscard]] constexpr T saturating_add(T a, T b) noexcept {
  constexpr T kMax = std::numeric_limits<T>::max();
  constexpr T kMin = std::numeric_limits<T>::min();
  if constexpr (std::is_signed_v<T>) {
    if (b > 0 && a > kMax - b) return kMax;
    if (b < 0 && a < kMin - b) return kMin;
    return static_cast<T>(a + b);
  } else {
    return a > kMax - b ? kMax : static_cast<T>(a + b);
  }
}

/// `base_ms` after the first failure, doubled for each further one up to
/// `max_doublings` times, never above `cap_ms`. 0 failures count as one.
[[nodiscard]] constexpr std::int64_t doubling_backoff_ms(std::uint32_t failures, std::int64_t base_ms,
                                                         std::int64_t cap_ms, std::uint32_t max_doublings) noexcept {
  const std::uint32_t doublings = std::min(failures == 0 ? 0 : failures - 1, max_doublings);
  return std::min(base_ms << doublings, cap_ms);
}

}  // namespace orvek::core
