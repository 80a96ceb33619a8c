#pragma once
// How serious a notice to the player is; the pages colour and order toasts
// and the status pill by it.

#include <cstdint>
#include <string_view>

namespace orvek::app {

enum class Severity : std::uint8_t { info, warning, error };

/// "info", "warning" or "error", as the pages read it.
[[nodiscard]] constexpr std::string_view severity_name(Severity severity) noexcept {
  switch (severity) {
    case Severity::info: return "info";
    case Severity::warning: return "warning";
    case Severity::error: return "error";
  }
  return "error";
}

}  // namespace orvek::app
