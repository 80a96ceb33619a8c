/*
 * Carries the overlay pipeline's window calls to the shell's overlay window, and finds the game's
 * monitor by asking for its window, then that window's monitor, then the monitor's rectangle.
 */
#include "display/shell_overlay_window.h"

#include <algorithm>

#include "capture/game_window.h"
#include "platform/frame_grabber.h"
#include "shell/shell.h"
#include "shell/shell_config.h"

namespace orvek::display {

GameMonitorLookup game_monitor_lookup(capture::GameWindowTracker& game, platform::ScreenCaptureBackend& screens) {
  // Captures both by reference, so the tracker and the screen backend must outlive the returned
  // lookup.
  return [&game, &screens]() -> std::optional<platform::Rect> {
    const capture::GameWindowAnswer found = game.find_game_window();
    if (found.state != capture::WindowSearch::Found) return std::nullopt;
    const auto shown_on = screens.monitor_for_window(found.window);
    // Either the query or its answer can be empty; both give nullopt, and the frame then falls
    // back to the primary screen.
    if (!shown_on || !*shown_on) return std::nullopt;
    const auto monitors = screens.list_monitors();
    if (!monitors) return std::nullopt;
    // The monitor query yields only an id; a monitor absent from the list counts as not found.
    const auto it = std::ranges::find(*monitors, **shown_on, &platform::MonitorInfo::id);
    if (it == monitors->end()) return std::nullopt;
    return it->rect;
  };
}

std::optional<platform::Rect> ShellOverlayWindow::game_monitor() {
  return game_monitor_ ? game_monitor_() : std::nullopt;
}

int ShellOverlayWindow::primary_screen_width() { return shell_.primary_screen_width().value_or(0); }

// Position and size come before the show, so the window does not appear at its old place. Results
// are dropped, so a refused step does not stop the next.
void ShellOverlayWindow::place_and_show(platform::Rect frame) {
  (void)shell_.set_position(shell::kOverlayWindow, frame.x, frame.y);
  (void)shell_.set_size(shell::kOverlayWindow, frame.width, frame.height);
  (void)shell_.show(shell::kOverlayWindow);
  // Queued rather than waited for: the restack needs no answer, and the UI
  // thread may be the one asking.
  (void)shell_.post_raise_on_top(shell::kOverlayWindow, platform::StackStep::topmost);
  (void)shell_.post_raise_on_top(shell::kOverlayWindow, platform::StackStep::top);
}

void ShellOverlayWindow::hide() { (void)shell_.hide(shell::kOverlayWindow); }

void ShellOverlayWindow::raise_to_top() {
  (void)shell_.post_raise_on_top(shell::kOverlayWindow, platform::StackStep::top);
}

OverlayWindowDiagnostics ShellOverlayWindow::diagnostics() {
  const auto state = shell_.window_state(shell::kOverlayWindow);
  // An unreadable state gives the defaults, which read as not visible.
  if (!state) return {};
  return {.visible = state->is_visible, .rect = state->frame};
}

}  // namespace orvek::display
