#pragma once
// Which surface shows the coach card, whether the card is wanted on screen,
// and on which monitor: independent atomics shared by the native overlay
// host, the web-view overlay window, the card delivery, the watch loop and
// the health snapshot. A reader may see one value new and another old for
// one host tick (100 ms).

#include <atomic>
#include <cstdint>

#include "platform/window_id.h"

namespace orvek::display {

/// The right and top edges of the game's monitor, in screen coordinates.
struct MonitorEdges {
  bool known = false;
  std::int32_t right = 0;
  std::int32_t top = 0;
};

class OverlayDisplayState {
 public:
  [[nodiscard]] static OverlayDisplayState& instance();

  /// OVERLAY_WANT_VISIBLE: the card display is requested visible.
  std::atomic<bool> want_visible{false};
  /// DCOMP_HOST_HWND: the host window while its message loop runs; host thread only.
  std::atomic<platform::WindowId> host_window{0};
  /// OVERLAY_REPOSITION_PENDING: the host timer takes and clears it.
  std::atomic<bool> reposition_pending{false};

  /// OVERLAY_TARGET_MONITOR, written by the watch loop.
  void set_target_monitor(MonitorEdges edges);
  [[nodiscard]] MonitorEdges target_monitor() const;

  void reset_for_test();

 private:
  std::atomic<bool> monitor_known_{false};
  std::atomic<std::int32_t> monitor_right_{0};
  std::atomic<std::int32_t> monitor_top_{0};
};

/// The watch loop's record of the game's monitor (its full rectangle): the
/// edges are stored, and a monitor not known before or with a moved right or
/// top edge asks the host to place its window again. True when it asked.
bool record_game_monitor(OverlayDisplayState& state, platform::Rect monitor);

}  // namespace orvek::display
