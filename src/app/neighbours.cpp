#include "app/neighbours.h"

#include <array>

namespace orvek::app {

std::string_view stop_reason_name(StopReason reason) noexcept {
  static constexpr std::array<std::string_view, 13> kNames = {
      "match_end",    "match_end_forced", "game_closed", "user_stop",    "signout",
      "auth_teardown", "stop_other",      "stop_unknown", "auth_clear",  "auth_expired",
      "app_exit",     "restart",          "watch_panic",
  };
  const auto index = static_cast<std::size_t>(reason);
  return index < kNames.size() ? kNames[index] : std::string_view("stop_unknown");
}

}  // namespace orvek::app
