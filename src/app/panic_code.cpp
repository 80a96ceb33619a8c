/*
 * Turns the text of a crash marker into a short code: it takes what follows the first bar, splits
 * line and column off from the right and reduces the path to a bare file name. Text that does not
 * fit this shape gives the plain code. For example, "17|src/app/main.cpp:42:7" becomes
 * "panic:main.cpp:42".
 */
#include "app/panic_code.h"

#include <algorithm>
#include <cstdint>

#include "app/text_util.h"

namespace orvek::app {

namespace {

constexpr const char* kPlain = "panic";

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The file name without folders, keeping only characters that are safe in a code.
std::string code_name(std::string_view file) {
  const std::size_t slash = file.find_last_of("/\\");
  if (slash != std::string_view::npos) file.remove_prefix(slash + 1);
  std::string name;
  for (char c : file) {
    if (is_ascii_alnum(c) || c == '.' || c == '_') name.push_back(c);
  }
  return name;
}

}  // namespace

std::string panic_code(std::string_view marker_text) {
  const std::string_view text = trim(marker_text);
  const std::size_t bar = text.find('|');
  if (bar == std::string_view::npos) return kPlain;
  const std::string_view location = trim(text.substr(bar + 1));

  // Split from the right: the file part may itself hold ":".
  const std::size_t column_colon = location.rfind(':');
  // A colon at position 0 has nothing before it, and column_colon - 1 below would wrap around.
  if (column_colon == std::string_view::npos || column_colon == 0) return kPlain;
  const std::size_t line_colon = location.rfind(':', column_colon - 1);
  if (line_colon == std::string_view::npos) return kPlain;
  const std::string_view file = location.substr(0, line_colon);
  const std::string_view line_text = location.substr(line_colon + 1, column_colon - line_colon - 1);
  const std::string_view column_text = location.substr(column_colon + 1);

  std::uint32_t line = 0;
  std::uint32_t column = 0;
  // The column is parsed only to check the shape; it does not enter the code.
  if (!parse_u32(line_text, line) || !parse_u32(column_text, column)) return kPlain;

  std::string name = code_name(file);
  if (std::none_of(name.begin(), name.end(), is_ascii_alnum)) return kPlain;

  const std::string line_digits = std::to_string(line);
  // "panic:" + name + ":" + line stays within the limit.
  const std::size_t room = kPanicCodeMaxLength - 7 - line_digits.size();
  // The 7 is "panic:" plus the second colon. A 32-bit line number has at most 10 digits, so at
  // least 47 characters remain for the name.
  if (name.size() > room) name.resize(room);
  return std::string(kPlain) + ":" + name + ":" + line_digits;
}

}  // namespace orvek::app
