#pragma once
// The switch from the native overlay host to the web-view overlay window,
// for when the host cannot run (the bridge did not start, the host failed).

#include <string_view>

namespace orvek::display {

/// Unless the overlay is hidden (widget-only) or the window already is the
/// display: clears DCOMP_HOST_ACTIVE, sets DCOMP_NOTICE_PENDING, logs the
/// switch and counts `reason` (an error code). Otherwise only logs why nothing changed. Any thread.
/// True when this call made the window the display.
bool note_dcomp_host_unavailable(std::string_view reason);

}  // namespace orvek::display
