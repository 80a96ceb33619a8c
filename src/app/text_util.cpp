/*
 * Reads 32-bit decimal numbers strictly, leaving the caller's value untouched on failure.
 */
#include "app/text_util.h"

#include <cstdint>

namespace orvek::app {

bool parse_u32(std::string_view text, std::uint32_t& out) noexcept {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the 64-bit value cannot wrap; "4294967296" fails at its last
    // digit.
    if (value > UINT32_MAX) return false;
  }
  out = static_cast<std::uint32_t>(value);
  return true;
}

}  // namespace orvek::app
