#pragma once
// Which web-view processes belong to which window, for the health snapshot.
// WebKitGTK keeps its web processes to itself and offers no per-view process
// list, so every environment takes the "no process list" path: one line per
// environment, no registry entries for it, no subscription.

#include <string_view>

namespace orvek::display {

/// The main window's web view.
inline constexpr std::string_view kPanelWebView = "panel";
/// The native overlay host's web view.
inline constexpr std::string_view kCardWebView = "kart";

void register_wv2_process(std::string_view tag);

}  // namespace orvek::display
