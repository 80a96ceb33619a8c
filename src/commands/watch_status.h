#pragma once
// watch_status: what a freshly loaded page needs to pick up a running watch,
// read value by value (a tick may fall between two reads; no value is ever
// half old, half new). Never fails and takes no lock of the watch commands'
// bodies, so a page reload is answered while a start or stop is under way.
//
// Given how the page was loaded, it also logs the mount, and a reload while
// watching is counted ("ui_reload_during_watch:<kind>").

#include <optional>
#include <string>
#include <string_view>

#include "app/neighbours.h"
#include "commands/watch_control.h"
#include "core/json.h"

namespace orvek::commands {

/// "key", "reload", "navigate" or "back_forward" when `nav` is exactly one
/// of them, else "other".
[[nodiscard]] std::string_view nav_kind(std::string_view nav) noexcept;

/// The WatchStatus object, all eleven keys present.
[[nodiscard]] core::Json watch_status(const app::WatchSession& session, const WatchControl& watch,
                                      const std::optional<std::string>& nav);

}  // namespace orvek::commands
