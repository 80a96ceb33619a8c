#include "display/overlay_display_state.h"

namespace orvek::display {

OverlayDisplayState& OverlayDisplayState::instance() {
  static OverlayDisplayState state;
  return state;
}

void OverlayDisplayState::set_target_monitor(MonitorEdges edges) {
  monitor_known_.exchange(edges.known);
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

}  // namespace orvek::display
