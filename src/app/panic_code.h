#pragma once
// The telemetry error code of a crash marker ("{ts}|{file}:{line}:{column}"):
// "panic:{file name}:{line}", at most 64 characters, or plain "panic" when the
// marker does not say where.

#include <string>
#include <string_view>

namespace orvek::app {

inline constexpr std::size_t kPanicCodeMaxLength = 64;

[[nodiscard]] std::string panic_code(std::string_view marker_text);

}  // namespace orvek::app
