#pragma once
// Whether a top-level window takes pointer input, for windows of other
// programs too: a click-through window lets every click reach the window below.

#include "core/result.h"
#include "platform/window_id.h"

namespace orvek::platform {

class WindowInput {
 public:
  WindowInput() = default;
  virtual ~WindowInput() = default;
  WindowInput(const WindowInput&) = delete;
  WindowInput& operator=(const WindowInput&) = delete;

  /// True when the window lets all pointer input through. Any thread.
  /// Errors: "window_query_failed" (gone, or the display cannot be asked).
  [[nodiscard]] virtual Result<bool> is_click_through(WindowId window) = 0;
  /// Makes the window let all pointer input through, without moving,
  /// restacking or activating it. Any thread. Errors: "window_query_failed".
  [[nodiscard]] virtual Status make_click_through(WindowId window) = 0;
};

}  // namespace orvek::platform
