#pragma once
// The force-compose sentinel: a 1x1, nearly transparent keep-above window on
// the game's monitor while the card is wanted and the host window is not
// click-through composited. Overlapping a full-screen game, it makes the
// compositor compose that monitor, so the host's window is seen above the
// game instead of being skipped by a direct flip.
//
// One sentinel thread at a time: the host's tick starts it and closes it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/result.h"
#include "display/overlay_display_state.h"
#include "platform/overlay_surface.h"

namespace orvek::display {

using SurfaceFactory = std::function<std::unique_ptr<platform::OverlaySurface>()>;

/// FORCE_COMPOSE_HWND, FORCE_COMPOSE_RUNNING and FORCE_COMPOSE_ANCHOR.
class ForceComposeState {
 public:
  [[nodiscard]] static ForceComposeState& instance();

  std::atomic<platform::WindowId> window{0};
  std::atomic<bool> running{false};

  void set_anchor(std::int32_t right, std::int32_t top);
  [[nodiscard]] MonitorEdges anchor() const;

  void reset_for_test();

 private:
  std::atomic<std::int32_t> anchor_right_{0};
  std::atomic<std::int32_t> anchor_top_{0};
};

class ForceComposeSentinel {
 public:
  explicit ForceComposeSentinel(SurfaceFactory make_surface, ForceComposeState& state = ForceComposeState::instance());
  ForceComposeSentinel(const ForceComposeSentinel&) = delete;
  ForceComposeSentinel& operator=(const ForceComposeSentinel&) = delete;
  /// Closes a sentinel still up and joins its thread.
  ~ForceComposeSentinel();

  /// A tick that wants the sentinel: records the anchor and starts the
  /// thread "orvek-force-compose" unless one runs.
  void want(MonitorEdges target);
  /// A tick that does not want it: closes a published sentinel window. A
  /// sentinel still being made is closed by the next such tick.
  void close_window();
  /// Exit: closes the sentinel even while it is being made.
  void close_now();

 private:
  void force_compose_thread_main();
  [[nodiscard]] Status run_force_compose_sentinel();

  SurfaceFactory make_surface_;
  ForceComposeState& state_;
  std::mutex surface_mutex_;
  std::unique_ptr<platform::OverlaySurface> surface_;  // the sentinel thread's window, reachable for close()
  bool closing_ = false;                               // under surface_mutex_: exit, no sentinel from now on
  std::jthread thread_;
};

}  // namespace orvek::display
