/*
 * Normalises recognised text, stripping marks last because lower-casing İ yields i plus U+0307.
 */
#include "ocr/recognized_text.h"

#include "ocr/unicode_text.h"

namespace orvek::ocr {

std::string normalize_recognized_text(std::string_view utf8) {
  return strip_combining_marks(lower_case_full(trim_white_space(utf8)));
}

}  // namespace orvek::ocr
