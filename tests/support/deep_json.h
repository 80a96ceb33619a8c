#pragma once
// Documents nested to a chosen depth, for the readers of outside JSON: each
// is tried just under, at, just over and far over the shared limit.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/json.h"

namespace orvek::test_support {

/// `depth` arrays, one inside the other: "[[[]]]" for 3.
inline std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

/// `before` + arrays + `after`, the arrays sized so the whole text is nested
/// `depth` levels when `before` opens `outer` levels of its own.
inline std::string nested_inside(std::string_view before, std::size_t outer, std::size_t depth,
                                 std::string_view after) {
  return std::string(before) + nested_arrays(depth > outer ? depth - outer : 0) + std::string(after);
}

struct DepthCase {
  const char* name;
  std::size_t depth;
  bool accepted;
};

/// Far over is the body that overflowed the stack: 100,000 levels in 200 kB.
inline constexpr DepthCase kDepthCases[] = {
    {"just under the limit", core::kMaxJsonDepth - 1, true},
    {"at the limit", core::kMaxJsonDepth, true},
    {"one over the limit", core::kMaxJsonDepth + 1, false},
    {"100,000 levels", 100'000, false},
};

}  // namespace orvek::test_support
