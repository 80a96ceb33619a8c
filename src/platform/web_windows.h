#pragma once
// The shell's native side: the UI thread's event loop, and top-level windows
// that each show one web view of a page the shell serves on loopback.
//
// Window objects belong to the UI thread. Every WebWindows call is made
// there; other threads post work with UiLoop::dispatch(), the one door into
// that thread.

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"
#include "core/result.h"
#include "platform/window_id.h"

namespace orvek::platform {

class UiLoop {
 public:
  UiLoop() = default;
  virtual ~UiLoop() = default;
  UiLoop(const UiLoop&) = delete;
  UiLoop& operator=(const UiLoop&) = delete;

  /// Any thread. Queues `task` to run on the UI thread, in posting order.
  /// False, and `task` destroyed unrun, once quit() has been called.
  virtual bool dispatch(std::function<void()> task) = 0;

  /// The UI thread. Runs posted tasks and window events until quit(), then
  /// returns quit()'s code. A task that throws is logged and the loop goes on.
  virtual int run() = 0;

  /// Any thread. Makes run() return `exit_code` after the task now running;
  /// tasks still queued are destroyed unrun. Later calls change nothing.
  virtual void quit(int exit_code) = 0;
};

/// Runs one posted task as every loop does: an exception is logged, not thrown on.
inline void run_ui_task(const std::function<void()>& task) noexcept {
  try {
    task();
  } catch (const std::exception& e) {
    log::error("shell", "a task on the UI thread threw: {}", e.what());
  } catch (...) {
    log::error("shell", "a task on the UI thread threw");
  }
}

/// How a window looks and behaves, the same in the shell's configuration and
/// in what it asks of the platform.
struct WindowTraits {
  bool resizable = true;
  bool decorated = true;
  bool always_on_top = false;
  /// An RGBA window whose page background shows what lies beneath.
  bool transparent = false;
  bool skip_taskbar = false;
  bool visible = true;
  /// Whether the window takes the focus when it first appears.
  bool focused_at_start = true;
  /// Whether the window can ever take the focus.
  bool focusable = true;
};

struct WebWindowSpec : WindowTraits {
  std::string label;
  std::string title;
  /// Full address of the page ("http://127.0.0.1:PORT/overlay.html").
  std::string url;
  int width = 0;
  int height = 0;
  std::optional<int> min_width;
  std::optional<int> min_height;
  bool centred = false;
  /// Used when not centred; an unset coordinate is the screen's left or top edge.
  std::optional<int> x;
  std::optional<int> y;
};

/// The cookie that lets a window's page through the transport's checks. It
/// is put into the views' own private cookie store, never into a URL.
struct WebSessionCookie {
  std::string host;  // "127.0.0.1"
  std::string name;
  std::string value;
};

struct WebWindowState {
  std::string title;
  Rect frame;
  bool is_visible = false;
  bool is_minimised = false;
};

enum class WindowEventKind {
  /// The user or the window manager asked to close the window. The window
  /// stays open; the handler decides what happens.
  close_requested,
  /// The page asked for a new window (window.open, a link with a target) or
  /// to leave the shell's own pages. The platform has refused it already:
  /// no window was created and the page stayed; `url` is the address asked for.
  foreign_page_refused,
};

struct WindowEvent {
  std::string label;
  WindowEventKind kind = WindowEventKind::close_requested;
  /// With foreign_page_refused only.
  std::string url;
};

/// One step of putting a window back above the others.
enum class StackStep {
  /// Re-asserts the always-on-top state (another window or the window manager
  /// may have taken it) and raises the window into that band.
  topmost,
  /// Raises the window to the top of the band it is in.
  top,
};

class WebWindows {
 public:
  WebWindows() = default;
  virtual ~WebWindows() = default;
  WebWindows(const WebWindows&) = delete;
  WebWindows& operator=(const WebWindows&) = delete;

  /// UI thread, once, before UiLoop::run(). Builds every window (hidden ones
  /// too, so they have native handles) and loads its page once the cookie is
  /// in place. Errors: "window_create_failed".
  [[nodiscard]] virtual Status create(const std::vector<WebWindowSpec>& windows, const WebSessionCookie& cookie) = 0;

  /// UI thread, before create(). Called on the UI thread for every window event.
  virtual void set_event_handler(std::function<void(const WindowEvent&)> handler) = 0;

  // UI thread. Each fails with "unknown_window" for a label create() did not build.
  [[nodiscard]] virtual Status show(std::string_view label) = 0;
  [[nodiscard]] virtual Status hide(std::string_view label) = 0;
  [[nodiscard]] virtual Status minimise(std::string_view label) = 0;
  /// Screen coordinates of the window's top-left corner, in pixels.
  [[nodiscard]] virtual Status set_position(std::string_view label, int x, int y) = 0;
  /// Outer size in pixels.
  [[nodiscard]] virtual Status set_size(std::string_view label, int width, int height) = 0;
  /// true: pointer input passes through the window to whatever lies beneath.
  [[nodiscard]] virtual Status set_click_through(std::string_view label, bool click_through) = 0;
  /// The native window (an X11 window id here).
  [[nodiscard]] virtual Result<WindowId> native_handle(std::string_view label) = 0;
  [[nodiscard]] virtual Result<WebWindowState> state(std::string_view label) = 0;
  /// The window never takes the focus: not when it is mapped, not when it is
  /// clicked; it is a tool window, out of the task bar and the pager.
  [[nodiscard]] virtual Status set_no_activate(std::string_view label) = 0;
  /// Restacks the window without activating, moving or resizing it.
  [[nodiscard]] virtual Status raise_on_top(std::string_view label, StackStep step) = 0;

  /// UI thread. Width in pixels of the primary monitor (the display's first
  /// monitor when none is marked primary). Errors: "no_monitor".
  [[nodiscard]] virtual Result<int> primary_screen_width() = 0;
};

}  // namespace orvek::platform
