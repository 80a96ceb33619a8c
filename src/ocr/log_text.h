#pragma once
// Optional values in reader log lines print as "Some(value)" or "None", so a
// line tells an absent reading from an empty one.

#include <optional>
#include <string>

#include <fmt/format.h>

namespace orvek::ocr {

/// "Some(value)" or "None"; pass recognised text already in a log-safe form.
template <typename T>
[[nodiscard]] std::string optional_for_log(const std::optional<T>& value) {
  if (!value) return "None";
  return fmt::format("Some({})", *value);
}

}  // namespace orvek::ocr
