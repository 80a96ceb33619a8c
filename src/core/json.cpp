/*
 * Parses and writes JSON, returning parse failures as error values. Both parsers share one
 * template, which scans the nesting depth first and hands the text to the library only if that
 * passes.
 */
#include "core/json.h"

#include <fmt/format.h>

namespace orvek::core {
namespace {

template <class Value>
Result<Value> parse_checked(std::string_view text) {
  if (auto deep = check_json_depth(text); !deep) return fail(deep.error());
  Value value = Value::parse(text, nullptr, /*allow_exceptions=*/false);
  // With exceptions turned off, a syntax error shows up only as a discarded value, so this test is
  // what catches it.
  if (value.is_discarded()) return fail("invalid_json", "the text is not valid JSON");
  return value;
}

}  // namespace

Status check_json_depth(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // The byte after a backslash is skipped, so an escaped quote does not end the string.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        // With a limit of 2, "[[[" fails at byte 2, while "[][][]" passes because each closer
        // lowers the depth again.
        if (++depth > max_depth) {
          return fail(std::string(kJsonTooDeepCode),
                      fmt::format("JSON nested deeper than {} levels (at byte {})", max_depth, i));
        }
        break;
      case ']':
      case '}':
        // A stray closer is the parser's to refuse; it must not buy depth.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return {};
}

Result<Json> parse_json(std::string_view text) { return parse_checked<Json>(text); }

Result<OrderedJson> parse_ordered_json(std::string_view text) { return parse_checked<OrderedJson>(text); }

// An indent of -1 writes everything on one line.
std::string dump_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string dump_json(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace orvek::core
