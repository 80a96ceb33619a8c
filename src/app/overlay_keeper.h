#pragma once
// The overlay topmost keeper: while the web-view overlay window is shown,
// it puts the window back above everything every 500 ms, because a game
// going full screen or another always-on-top window can push it under.
//
// It stops when SHUTDOWN is set (checked before each 100 ms slice of the
// period) or when its jthread is asked to stop.

#include <functional>
#include <stop_token>
#include <thread>

#include "platform/web_windows.h"

namespace orvek::shell {
class Shell;
}

namespace orvek::app {

/// One restack of the overlay window. It must not wait for the UI thread:
/// the exit path joins the keeper from there.
using RaiseOverlay = std::function<void(platform::StackStep step)>;

/// The keeper's restack through the shell (errors are ignored).
[[nodiscard]] RaiseOverlay shell_overlay_raiser(shell::Shell& shell);

/// One period's work: while OVERLAY_SHOWN and OVERLAY_HWND are set, topmost
/// then top. True when it restacked.
bool reassert_overlay_on_top(const RaiseOverlay& raise);

/// The thread body: five 100 ms sleeps, then reassert_overlay_on_top, until
/// SHUTDOWN or `stop`.
void keep_overlay_topmost_loop(std::stop_token stop, const RaiseOverlay& raise);

/// Starts the keeper as "orvek-ovl-keeper". Throws std::system_error when
/// the OS refuses the thread.
[[nodiscard]] std::jthread start_overlay_keeper(RaiseOverlay raise);

}  // namespace orvek::app
