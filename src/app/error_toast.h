#pragma once
// The payload of every toast of the program: the "error-toast" event and the
// bridge's toast slot.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace orvek::app {

struct ErrorToast {
  std::string code;      // snake_case code of the notice
  std::string title;     // in the UI language
  std::string message;   // in the UI language
  std::string severity;  // "info", "warning" or "error"
  std::optional<std::uint64_t> retry_after;  // whole seconds; null when absent

  friend bool operator==(const ErrorToast&, const ErrorToast&) = default;
};

/// One notice's title and message in one language.
struct ToastText {
  std::string_view title;
  std::string_view message;
};

/// A notice without a retry time, in English when `english`, else in Turkish.
[[nodiscard]] ErrorToast bilingual_toast(std::string_view code, std::string_view severity, bool english,
                                         ToastText turkish, ToastText in_english);

/// {"code","title","message","severity","retry_after"}.
[[nodiscard]] core::Json error_toast_json(const ErrorToast& toast);

}  // namespace orvek::app
