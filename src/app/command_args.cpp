/*
 * Turns the fields of a JSON payload into typed C++ values and records why a value could not be
 * used. The public reads look a key up, check its JSON type and return a copy. The stored error is
 * their shared state: once it is set, lookups give nullptr, so later reads return empty values and
 * cannot replace the first failure. Callers therefore have to test ok() before using what they
 * read.
 */
#include "app/command_args.h"

#include <fmt/format.h>

namespace orvek::app {

namespace {

// A float always shows as one, so 5 and 5.0 read differently in the text.
std::string float_text(double value) {
  // The formatter writes 5.0 as "5", which gets ".0" added; "2.5" and "1e+20" contain other
  // characters and stay as they are.
  std::string text = fmt::format("{}", value);
  if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
  return text;
}

// Scalars are shown with their value, arrays and objects by kind alone. Signed and unsigned
// integers are fetched separately because a large unsigned value does not fit the signed type.
std::string unexpected_text(const core::Json& value) {
  using Type = core::Json::value_t;
  switch (value.type()) {
    case Type::null:
    case Type::discarded:
      return "null";
    case Type::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Type::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Type::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Type::number_float:
      return fmt::format("floating point `{}`", float_text(value.get<double>()));
    case Type::string:
      return "string " + core::dump_json(value);
    case Type::array:
      return "sequence";
    case Type::object:
      return "map";
    case Type::binary:
      return "byte array";
  }
  return "unknown value";
}

}  // namespace

std::string type_error_text(const core::Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", unexpected_text(value), expected);
}

// A key holding JSON null is found and gives a valid pointer; the optional reads test for null
// themselves.
const core::Json* ArgReader::find(std::string_view key) const {
  if (error_ || !args_.is_object()) return nullptr;
  const auto found = args_.find(key);
  return found == args_.end() ? nullptr : &*found;
}

const core::Json* ArgReader::require(std::string_view key) {
  // Without this test, the nullptr that find() returns after a failure would be taken for a
  // missing key and overwrite the first error.
  if (error_) return nullptr;
  const core::Json* value = find(key);
  if (value == nullptr) reject(key, fmt::format("command {} missing required key {}", command_, key));
  return value;
}

void ArgReader::reject(std::string_view key, std::string_view reason) {
  error_ = Error{"invalid_args", fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason)};
}

void ArgReader::reject_type(std::string_view key, const core::Json& value, std::string_view expected) {
  reject(key, type_error_text(value, expected));
}

std::string ArgReader::text(std::string_view key) {
  const core::Json* value = require(key);
  if (value == nullptr) return {};
  if (!value->is_string()) {
    reject_type(key, *value, "a string");
    return {};
  }
  return value->get<std::string>();
}

// An empty result can mean absent, null or wrongly typed; only the last one records an error.
std::optional<std::string> ArgReader::optional_text(std::string_view key) {
  const core::Json* value = find(key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is_string()) {
    reject_type(key, *value, "a string");
    return std::nullopt;
  }
  return value->get<std::string>();
}

std::optional<bool> ArgReader::optional_bool(std::string_view key) {
  const core::Json* value = find(key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is_boolean()) {
    reject_type(key, *value, "a boolean");
    return std::nullopt;
  }
  return value->get<bool>();
}

// Null counts as a wrong type here, not as absent. A returned false may be the real value or a
// failure, which ok() tells apart.
bool ArgReader::boolean(std::string_view key) {
  const core::Json* value = require(key);
  if (value == nullptr) return false;
  if (!value->is_boolean()) {
    reject_type(key, *value, "a boolean");
    return false;
  }
  return value->get<bool>();
}

std::vector<std::string> ArgReader::texts(std::string_view key) {
  const core::Json* value = require(key);
  if (value == nullptr) return {};
  if (!value->is_array()) {
    reject_type(key, *value, "a sequence");
    return {};
  }
  std::vector<std::string> out;
  out.reserve(value->size());
  for (const core::Json& element : *value) {
    if (!element.is_string()) {
      // The rejection names the array's key and the offending element: ["a", 5] reports integer
      // `5`. The strings gathered so far are dropped.
      reject_type(key, element, "a string");
      return {};
    }
    out.push_back(element.get<std::string>());
  }
  return out;
}

}  // namespace orvek::app
