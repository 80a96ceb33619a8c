#pragma once
// Top-level windows of an X11 display. With a window manager the EWMH client
// list gives the windows (top of the stacking order first) and the active
// window; on a bare server (Xvfb) the root's children are walked instead.
//
// An X11 window has no "hidden but not minimised" state the way the game's
// home platform has: a window that exists counts as visible, and one that is
// unmapped or iconic counts as minimised.
//
// XCB rather than Xlib: every request's error comes back with its reply, so a
// window that vanishes mid-query is an answer here, not a call into a
// process-wide error handler that other X11 users of the program share.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/window_finder.h"

struct xcb_connection_t;

namespace orvek::platform::linux_os {

class X11WindowFinder final : public WindowFinder {
 public:
  /// Connects to `display_name`, or to $DISPLAY when it is null.
  /// Errors: "display_unavailable".
  [[nodiscard]] static Result<std::unique_ptr<X11WindowFinder>> open(const char* display_name = nullptr);
  ~X11WindowFinder() override;

  [[nodiscard]] Result<std::vector<TopLevelWindow>> list_windows() override;
  [[nodiscard]] Result<WindowStatus> window_status(WindowId window) override;
  [[nodiscard]] Result<WindowId> foreground_window() override;
  [[nodiscard]] Result<Rect> client_rect_on_screen(WindowId window) override;

 private:
  struct Atoms {
    std::uint32_t client_list = 0;
    std::uint32_t client_list_stacking = 0;
    std::uint32_t active_window = 0;
    std::uint32_t wm_pid = 0;
    std::uint32_t wm_name = 0;
    std::uint32_t utf8_string = 0;
    std::uint32_t wm_state = 0;
    std::uint32_t net_wm_state = 0;
    std::uint32_t net_wm_state_hidden = 0;
  };
  struct Property {
    std::uint32_t type = 0;
    std::vector<std::uint8_t> bytes;
  };

  X11WindowFinder(xcb_connection_t* connection, std::uint32_t root);

  [[nodiscard]] bool connection_broken() const;
  [[nodiscard]] std::optional<Property> property(std::uint32_t window, std::uint32_t atom) const;
  [[nodiscard]] std::vector<std::uint32_t> window_list_property(std::uint32_t atom, bool& present) const;
  [[nodiscard]] std::vector<std::uint32_t> root_children() const;
  [[nodiscard]] std::optional<Rect> screen_rect(std::uint32_t window) const;
  [[nodiscard]] std::uint32_t window_pid(std::uint32_t window) const;
  [[nodiscard]] bool is_iconic(std::uint32_t window) const;
  [[nodiscard]] std::string title(std::uint32_t window) const;
  [[nodiscard]] std::uint32_t top_level_of(std::uint32_t window) const;

  xcb_connection_t* connection_;
  std::uint32_t root_;
  Atoms atoms_;
};

}  // namespace orvek::platform::linux_os
