#pragma once
// The script API every page of the shell gets as `window.__ORVEK__`:
//   core.invoke(cmd, args) -> Promise (reply value; rejection = error text)
//   event.listen(event, handler) -> Promise<unlisten>, event.emit(event, payload)
//   window.label, window.show(), window.hide(), window.minimize()
//   settings: the program's settings the pages need (frozen object)
// It is put into each page as it is served, so it exists before any of the
// page's own scripts run, in a window and in a plain browser alike.

#include <string>
#include <string_view>

#include "core/json.h"

namespace orvek::shell {

/// The API's script for a page shown in window `window_label`.
/// `settings` (an object; anything else counts as empty) is handed to the
/// page as `settings`.
[[nodiscard]] std::string script_api_source(std::string_view window_label,
                                            const core::Json& settings = core::Json::object());

/// `html` with the API's script as the first element of its head.
[[nodiscard]] std::string inject_script_api(std::string_view html, std::string_view window_label,
                                            const core::Json& settings = core::Json::object());

}  // namespace orvek::shell
