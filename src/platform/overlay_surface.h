#pragma once
// The native overlay host's windows, as the portable host controller drives
// them: the card window (a transparent, click-through, keep-above window
// showing the bridge page) and the force-compose sentinel (a 1x1, nearly
// transparent keep-above window).
//
// Threads: create() and wait_closed() are called on the thread that owns the
// window's life (the host or sentinel thread); close(), id(), is_visible()
// and is_topmost() on any thread; the timer's tick and every other call run
// where the implementation runs its timers (on Linux, the GTK main thread),
// never two at once. No tick runs once wait_closed() has returned.

#include <chrono>
#include <functional>
#include <string>

#include "core/result.h"
#include "platform/window_id.h"

namespace orvek::platform {

struct OverlayWindowSpec {
  std::string title;
  /// The page to show ("http://127.0.0.1:17893/?mode=dcomp"); empty for none.
  std::string url;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  /// Pointer input passes through to the window beneath.
  bool click_through = true;
  /// 0..255; 255 is the page's own transparency alone.
  int alpha = 255;
  /// A test aid: an opaque magenta fill under the page.
  bool solid_fill = false;
  /// Called where the timer ticks when the monitors or the window's scale
  /// change, so the owner can place the window again.
  std::function<void()> on_display_change;
};

class OverlaySurface {
 public:
  OverlaySurface() = default;
  virtual ~OverlaySurface() = default;
  OverlaySurface(const OverlaySurface&) = delete;
  OverlaySurface& operator=(const OverlaySurface&) = delete;

  /// Builds the window, hidden unless `show_at_once` (the sentinel is shown
  /// where it is made). Errors: "window_create_failed".
  [[nodiscard]] virtual Status create(const OverlayWindowSpec& spec, bool show_at_once) = 0;
  /// Calls `tick` every `period` until the window closes. Errors: "timer_create_failed".
  [[nodiscard]] virtual Status start_timer(std::chrono::milliseconds period, std::function<void()> tick) = 0;
  /// Blocks until the window has closed (close(), or its display went away).
  virtual void wait_closed() = 0;
  /// Any thread: closes the window; a window not made yet closes as soon as it is.
  virtual void close() = 0;

  [[nodiscard]] virtual WindowId id() const = 0;
  /// Dots per inch of the monitor the window is on (96 = 100 %).
  [[nodiscard]] virtual int dpi() = 0;
  [[nodiscard]] virtual int primary_screen_width() = 0;
  virtual void place(Rect frame) = 0;
  virtual void show_no_activate() = 0;
  virtual void hide() = 0;
  [[nodiscard]] virtual bool is_visible() = 0;
  [[nodiscard]] virtual bool is_topmost() = 0;
  /// Puts the window back into the keep-above band.
  virtual void set_topmost() = 0;
  /// Raises the window to the top of its band without activating it.
  virtual void raise_to_top() = 0;
  /// Repaints the layer under the page.
  virtual void paint() = 0;
};

}  // namespace orvek::platform
