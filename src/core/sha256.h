#pragma once
// SHA-256 as the program compares it: lower-case hex text.

#include <string>
#include <string_view>

namespace orvek::core {

/// Lower-case hex SHA-256 of `data` (64 digits); "" when the digest fails.
[[nodiscard]] std::string sha256_hex(std::string_view data);

}  // namespace orvek::core
