#pragma once
// The card page the bridge serves: the overlay page's CR LF copy that the web
// build writes beside the shell's own copy, compiled into the program.

#include <string>
#include <string_view>

namespace orvek::display {

/// Where the build puts the bridge's copy among the embedded assets.
inline constexpr std::string_view kBridgePageAsset = "/overlay.bridge.html";

/// The page bytes, or "" when the build carries no bridge copy (logged).
[[nodiscard]] std::string bridge_page();

}  // namespace orvek::display
