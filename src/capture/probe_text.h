#pragma once
// Small text rules shared by the readers of the game's files and of our own
// diagnostic records. White space means ASCII white space here; the files
// read are written by programs, not typed in other scripts.

#include <string>
#include <string_view>

namespace orvek::capture {

[[nodiscard]] bool is_ascii_space(char c);
[[nodiscard]] std::string_view trim_ascii(std::string_view text);
[[nodiscard]] std::string_view trim_ascii_start(std::string_view text);
[[nodiscard]] std::string lower_ascii(std::string_view text);

[[nodiscard]] bool is_valid_utf8(std::string_view text);
/// Each byte that does not start a well-formed UTF-8 sequence becomes U+FFFD.
[[nodiscard]] std::string replace_invalid_utf8(std::string_view text);

}  // namespace orvek::capture
