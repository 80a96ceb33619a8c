#pragma once
// JSON without exceptions at module edges: input from outside is parsed with
// the non-throwing overload and a failure comes back as an error value.

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace orvek::core {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

/// The deepest nesting of arrays and objects taken from outside. The reader
/// itself keeps its own stack, but copying, comparing and writing a value
/// recurse once per level, so a small body of a few hundred thousand
/// brackets would overflow the stack long after it was accepted. No document
/// the program reads comes near this.
inline constexpr std::size_t kMaxJsonDepth = 128;

/// Error code of a text nested deeper than kMaxJsonDepth.
inline constexpr std::string_view kJsonTooDeepCode = "json_too_deep";

/// Fails with "json_too_deep" when `text` opens more than `max_depth` arrays
/// and objects at once. A scan over the bytes only (brackets inside strings
/// do not count), done before any value is built; it says nothing about
/// whether the text is otherwise valid.
[[nodiscard]] Status check_json_depth(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

/// Parses `text`; "invalid_json" when it is not one complete JSON value,
/// "json_too_deep" when it is nested deeper than kMaxJsonDepth.
[[nodiscard]] Result<Json> parse_json(std::string_view text);
/// The same, keeping the keys in the order they come.
[[nodiscard]] Result<OrderedJson> parse_ordered_json(std::string_view text);

/// Serialises with invalid UTF-8 replaced (U+FFFD) rather than throwing.
[[nodiscard]] std::string dump_json(const Json& value);
[[nodiscard]] std::string dump_json(const OrderedJson& value);

}  // namespace orvek::core
