#pragma once
// Byte-level text helpers every subsystem needs: ASCII white space and case,
// and UTF-8 well-formedness. Unicode-aware work (full lower-casing, Unicode
// white space) lives with the readers that need it.

#include <cstddef>
#include <string>
#include <string_view>

namespace orvek::core {

/// Blank, tab, LF, CR, VT or FF.
[[nodiscard]] constexpr bool is_ascii_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
[[nodiscard]] std::string_view trim_ascii_start(std::string_view text) noexcept;
/// Without leading and trailing ASCII white space.
[[nodiscard]] std::string_view trim_ascii(std::string_view text) noexcept;
/// ASCII letters lower-cased; other bytes kept.
[[nodiscard]] std::string ascii_lower(std::string_view text);

/// Length of the well-formed UTF-8 sequence at the start of `text`, or 0
/// (empty, overlong forms, surrogates, code points above U+10FFFF, truncation).
[[nodiscard]] std::size_t utf8_sequence_length(std::string_view text) noexcept;
/// True when all of `text` is well-formed UTF-8.
[[nodiscard]] bool is_valid_utf8(std::string_view text) noexcept;
/// At most `max_bytes` bytes of `text`, backing off to the start of a UTF-8 character.
[[nodiscard]] std::string_view cut_utf8(std::string_view text, std::size_t max_bytes) noexcept;

/// "true" or "false", as the logs print a decision's inputs.
[[nodiscard]] constexpr std::string_view bool_text(bool value) noexcept { return value ? "true" : "false"; }

}  // namespace orvek::core
