#pragma once
// SipHash-1-3 (one compression round, three finalisation rounds). The account
// hash must come out the same in every process and on every machine, so the
// key is fixed rather than drawn per process.

#include <cstdint>
#include <string_view>

namespace orvek::services {

/// Under the all-zero 128-bit key.
[[nodiscard]] std::uint64_t siphash_1_3(std::string_view bytes) noexcept;

}  // namespace orvek::services
