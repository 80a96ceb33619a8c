#pragma once
// Window capture delivers the whole window, and a windowed game's window has
// a title bar and borders around the picture. This cuts them away, using the
// window's outer bounds and its client area; a borderless or full-screen game
// passes unchanged, and a geometry that does not add up is left whole (with a
// warning once per watch) rather than cut at a guess.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

#include "capture/capture_frame.h"
#include "platform/window_finder.h"

namespace orvek::capture {

/// A window's outer bounds in screen coordinates, title bar and borders
/// included; none when they cannot be read.
using WindowBoundsSource = std::function<std::optional<platform::Rect>(platform::WindowId)>;

/// Bounds read from the window's entry in the window list, for a platform
/// whose window finder has no call for one window's bounds.
[[nodiscard]] WindowBoundsSource bounds_from_window_list(platform::WindowFinder& windows);

class WindowGeometry {
 public:
  WindowGeometry(platform::WindowFinder& windows, WindowBoundsSource bounds);
  WindowGeometry(const WindowGeometry&) = delete;
  WindowGeometry& operator=(const WindowGeometry&) = delete;

  /// `frame`, a window-capture image of `window`, cut to the window's client
  /// area; unchanged when the bounds or the client area cannot be read.
  /// Watch thread.
  [[nodiscard]] CaptureFrame apply_window_geometry(platform::WindowId window, CaptureFrame frame);

  /// Watch start: the next geometry is logged again, and an unknown one
  /// warned about again.
  void reset();

 private:
  platform::WindowFinder& windows_;
  WindowBoundsSource bounds_;
  // The last logged (x offset, y offset, width, height), 16 bits each; 0 = none.
  std::atomic<std::uint64_t> logged_key_{0};
  std::atomic<bool> unknown_warned_{false};
};

}  // namespace orvek::capture
