/*
 * Cuts first and masks second, so the limit counts characters of the text as read.
 */
#include "screens/callout_log.h"

#include "ocr/log_safe_text.h"
#include "ocr/unicode_text.h"

namespace orvek::screens {

std::string callout_for_log(std::string_view text, std::size_t max_chars) {
  return ocr::redact_ocr_text_for_log(ocr::first_chars(text, max_chars));
}

}  // namespace orvek::screens
