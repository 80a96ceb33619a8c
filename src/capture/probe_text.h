#pragma once
// Small text rules shared by the readers of the game's files and of our own
// diagnostic records. White space means ASCII white space here; the files
// read are written by programs, not typed in other scripts.

#include <string>
#include <string_view>

#include "core/text.h"

namespace orvek::capture {

using core::is_ascii_space;
using core::is_valid_utf8;
using core::trim_ascii;
using core::trim_ascii_start;
[[nodiscard]] inline std::string lower_ascii(std::string_view text) { return core::ascii_lower(text); }

/// Each byte that does not start a well-formed UTF-8 sequence becomes U+FFFD.
[[nodiscard]] std::string replace_invalid_utf8(std::string_view text);

}  // namespace orvek::capture
