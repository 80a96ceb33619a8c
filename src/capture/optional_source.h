#pragma once
// The health and rig figures read their neighbours through optional
// callbacks, so a subsystem that is not wired yet (or a test that leaves it
// out) reads as "nothing known" instead of failing.

#include <utility>

namespace orvek::capture {

/// `source()` when it is set, else `fallback`.
template <typename T, typename Source>
[[nodiscard]] T ask_or(const Source& source, T fallback) {
  return source ? source() : std::move(fallback);
}

}  // namespace orvek::capture
