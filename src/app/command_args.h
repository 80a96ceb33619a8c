#pragma once
// Reads one command's arguments from its JSON payload, key by key, in the
// order the command lists them. The first argument that cannot be read ends
// the reading: it becomes the call's rejection, and every later read is a
// no-op that returns an empty value, so a route can read all its arguments
// and check once before calling its handler.
//
// Keys are looked up by exact name; keys nobody reads are ignored. A payload
// that is not a JSON object has no keys at all.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace orvek::app {

/// "invalid type: integer `5`, expected a string": what the page sees after
/// the "invalid args …: " prefix when a value has the wrong JSON type.
/// `expected` is "a string", "a boolean" or "a sequence".
[[nodiscard]] std::string type_error_text(const core::Json& value, std::string_view expected);

class ArgReader {
 public:
  /// `args` must outlive the reader.
  ArgReader(const core::Json& args, std::string_view command) : args_(args), command_(command) {}

  /// A JSON string; required.
  std::string text(std::string_view key);
  /// A JSON string; absent and null both give nothing.
  std::optional<std::string> optional_text(std::string_view key);
  /// A JSON boolean; absent and null both give nothing.
  std::optional<bool> optional_bool(std::string_view key);
  /// A JSON boolean; required.
  bool boolean(std::string_view key);
  /// A JSON array of strings only; required, may be empty.
  std::vector<std::string> texts(std::string_view key);

  [[nodiscard]] bool ok() const { return !error_.has_value(); }
  /// The first failure: code "invalid_args", detail the rejection text.
  /// Only after a read failed.
  [[nodiscard]] const Error& error() const { return *error_; }

 private:
  /// The value under `key`; nullptr when absent (or when reading already failed).
  [[nodiscard]] const core::Json* find(std::string_view key) const;
  /// The value under a required key; records the missing-key rejection when absent.
  [[nodiscard]] const core::Json* require(std::string_view key);
  void reject_type(std::string_view key, const core::Json& value, std::string_view expected);
  void reject(std::string_view key, std::string_view reason);

  const core::Json& args_;
  std::string_view command_;
  std::optional<Error> error_;
};

}  // namespace orvek::app
