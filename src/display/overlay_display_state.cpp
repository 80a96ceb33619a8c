/*
 * Holds the shared display atomics and turns the game monitor's rectangle into edges that the host
 * can place by. The watch loop stores through record_game_monitor, which raises reposition_pending
 * when the edges moved.
 */
#include "display/overlay_display_state.h"

#include <algorithm>

namespace orvek::display {

OverlayDisplayState& OverlayDisplayState::instance() {
  static OverlayDisplayState state;
  return state;
}

void OverlayDisplayState::set_target_monitor(MonitorEdges edges) {
  monitor_known_.exchange(edges.known);
  // Three separate stores, so a reader in between can pair a new value with an old one; the
  // reposition request that record_game_monitor raises afterwards gets the full set used.
  monitor_right_.exchange(edges.right);
  monitor_top_.exchange(edges.top);
}

MonitorEdges OverlayDisplayState::target_monitor() const {
  return {monitor_known_.load(), monitor_right_.load(), monitor_top_.load()};
}

void OverlayDisplayState::reset_for_test() {
  want_visible.exchange(false);
  host_window.exchange(0);
  reposition_pending.exchange(false);
  set_target_monitor({});
}

bool record_game_monitor(OverlayDisplayState& state, platform::Rect monitor) {
  // Summed in 64 bits so x plus width cannot overflow before the clamp: x 1920 and width 2560 give
  // a right edge of 4480.
  const std::int64_t right = std::int64_t{monitor.x} + monitor.width;
  const MonitorEdges now{.known = true,
                         .right = static_cast<std::int32_t>(std::clamp<std::int64_t>(right, INT32_MIN, INT32_MAX)),
                         .top = monitor.y};
  const MonitorEdges before = state.target_monitor();
  state.set_target_monitor(now);
  const bool moved = !before.known || before.right != now.right || before.top != now.top;
  // Raised after the edges are stored, so a host tick that takes the request already reads the new
  // ones.
  if (moved) state.reposition_pending.exchange(true);
  return moved;
}

}  // namespace orvek::display
