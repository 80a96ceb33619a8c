/*
 * Checks how a game monitor is reduced to its right and top edges and when that raises a request
 * to move the overlay. The steps share one process-wide state and run in order, each compared with
 * the edges the step before recorded.
 */
#include "display/overlay_display_state.h"

#include <gtest/gtest.h>

#include <climits>

namespace orvek::display {
namespace {

TEST(GameMonitorRecord, AskForANewPlacementOnlyWhenTheMonitorIsNewOrMoved) {
  struct Step {
    const char* name;
    platform::Rect monitor;
    MonitorEdges recorded;
    bool reposition;
  };
  // Order matters here. The third step has another size but the same right edge, 2480 + 2000 =
  // 4480, so nothing moves. In the last one the sum would pass INT_MAX, and the edge is held at
  // INT_MAX.
  const Step steps[] = {
      {"first sight", {1920, 0, 2560, 1440}, {true, 4480, 0}, true},
      {"same monitor", {1920, 0, 2560, 1440}, {true, 4480, 0}, false},
      {"same edges, other size", {2480, 0, 2000, 900}, {true, 4480, 0}, false},
      {"right edge moved", {0, 0, 1920, 1080}, {true, 1920, 0}, true},
      {"top edge moved", {0, -1080, 1920, 1080}, {true, 1920, -1080}, true},
      {"right edge past the 32-bit range", {INT_MAX - 10, 0, 100, 100}, {true, INT_MAX, 0}, true},
  };
  OverlayDisplayState& state = OverlayDisplayState::instance();
  state.reset_for_test();
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(record_game_monitor(state, s.monitor), s.reposition);
    const MonitorEdges edges = state.target_monitor();
    EXPECT_EQ(edges.known, s.recorded.known);
    EXPECT_EQ(edges.right, s.recorded.right);
    EXPECT_EQ(edges.top, s.recorded.top);
    EXPECT_EQ(state.reposition_pending.exchange(false), s.reposition) << "the host takes the request";
  }
  state.reset_for_test();
}

}  // namespace
}  // namespace orvek::display
