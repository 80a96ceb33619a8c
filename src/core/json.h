#pragma once
// JSON without exceptions at module edges: input from outside is parsed with
// the non-throwing overload and a failure comes back as an error value.

#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace orvek::core {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

/// Parses `text`; "invalid_json" when it is not one complete JSON value.
[[nodiscard]] Result<Json> parse_json(std::string_view text);

/// Serialises with invalid UTF-8 replaced (U+FFFD) rather than throwing.
[[nodiscard]] std::string dump_json(const Json& value);
[[nodiscard]] std::string dump_json(const OrderedJson& value);

}  // namespace orvek::core
