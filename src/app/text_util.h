#pragma once
// Small text helpers for the app core's files and log lines.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/text.h"

namespace orvek::app {

using core::ascii_lower;
using core::cut_utf8;
using core::is_valid_utf8;

/// Without leading and trailing white space (blank, tab, CR, LF, VT, FF).
[[nodiscard]] inline std::string_view trim(std::string_view text) noexcept { return core::trim_ascii(text); }

/// Parses an unsigned 32-bit decimal number with an optional leading "+";
/// false on anything else (empty, other signs, blanks, overflow).
[[nodiscard]] bool parse_u32(std::string_view text, std::uint32_t& out) noexcept;

}  // namespace orvek::app
