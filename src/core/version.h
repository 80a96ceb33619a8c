#pragma once
// The version text written into the built-in shell configuration. The app
// core checks it once at start-up and publishes the result as the program's
// version; everything below the app core that needs it takes that value.

#include <string_view>

namespace orvek::core {

inline constexpr std::string_view kConfiguredVersion = "1.0.23";

}  // namespace orvek::core
