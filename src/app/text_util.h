#pragma once
// Small text helpers for the app core's files and log lines.

#include <cstdint>
#include <string>
#include <string_view>

namespace orvek::app {

/// Without leading and trailing white space (blank, tab, CR, LF, VT, FF).
[[nodiscard]] std::string_view trim(std::string_view text) noexcept;

/// ASCII letters lower-cased; other bytes kept.
[[nodiscard]] std::string ascii_lower(std::string_view text);

/// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates).
[[nodiscard]] bool is_valid_utf8(std::string_view text) noexcept;

/// At most `max_bytes` bytes of `text`, backing off to the start of a UTF-8 character.
[[nodiscard]] std::string_view cut_utf8(std::string_view text, std::size_t max_bytes) noexcept;

/// Parses an unsigned 32-bit decimal number with an optional leading "+";
/// false on anything else (empty, other signs, blanks, overflow).
[[nodiscard]] bool parse_u32(std::string_view text, std::uint32_t& out) noexcept;

}  // namespace orvek::app
