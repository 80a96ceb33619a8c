#pragma once
// Top-level windows of the desktop: which exist, whose process owns them,
// where they are, which one has the focus. Window ids are those of window_id.h.

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/window_id.h"

namespace orvek::platform {

struct TopLevelWindow {
  WindowId id = 0;
  /// The owning process, 0 when the window does not say.
  std::uint32_t pid = 0;
  /// Outer rectangle in screen coordinates.
  Rect rect;
  bool is_visible = false;
  bool is_minimised = false;
  /// UTF-8, "" when the window has none.
  std::string title;
};

struct WindowStatus {
  /// False once the window has been destroyed; the other fields are then unset.
  bool exists = false;
  bool is_visible = false;
  bool is_minimised = false;
  std::uint32_t pid = 0;
};

class WindowFinder {
 public:
  WindowFinder() = default;
  virtual ~WindowFinder() = default;
  WindowFinder(const WindowFinder&) = delete;
  WindowFinder& operator=(const WindowFinder&) = delete;

  /// Every top-level window, the top of the stacking order first. Any thread.
  /// Errors: "window_list_failed".
  [[nodiscard]] virtual Result<std::vector<TopLevelWindow>> list_windows() = 0;

  /// The current state of one window; a destroyed window is not an error
  /// (exists = false). Any thread.
  /// Errors: "window_query_failed" (the display cannot be asked).
  [[nodiscard]] virtual Result<WindowStatus> window_status(WindowId window) = 0;

  /// The top-level window that has the keyboard focus, 0 when none has. Any thread.
  /// Errors: "window_query_failed".
  [[nodiscard]] virtual Result<WindowId> foreground_window() = 0;

  /// The window's client area in screen coordinates. Any thread.
  /// Errors: "window_query_failed" (gone, or an empty area).
  [[nodiscard]] virtual Result<Rect> client_rect_on_screen(WindowId window) = 0;
};

}  // namespace orvek::platform
