#pragma once
// The one form in which recognised text reaches the word matchers.

#include <string>
#include <string_view>

namespace orvek::ocr {

/// Trims white space at both ends, lower-cases with the root locale's full
/// Unicode rules and drops the combining marks U+0300..U+036F, so the dotted
/// capital I comes out as a plain "i". Inner white space is kept.
[[nodiscard]] std::string normalize_recognized_text(std::string_view utf8);

}  // namespace orvek::ocr
