/*
 * Copies text sequence by sequence, putting U+FFFD in place of malformed bytes, so the result can
 * grow to three times the input's size.
 */
#include "capture/probe_text.h"

#include <cstddef>
#include <cstdint>

namespace orvek::capture {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

std::string replace_invalid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t length = core::utf8_sequence_length(text);
    if (length == 0) {
      out.append(kReplacement);
      // Skipping a single byte keeps what follows: "\xC3(" becomes U+FFFD and "(".
      text.remove_prefix(1);
    } else {
      out.append(text.substr(0, length));
      text.remove_prefix(length);
    }
  }
  return out;
}

}  // namespace orvek::capture
