#pragma once
// Window capture on X11 through the Composite extension: the window is
// redirected off screen (automatically, so it still shows), its pixmap is
// named and read with XShmGetImage. The pixmap holds the window's own content,
// so a covered window is still captured. The server hands out a new pixmap
// whenever the window is resized or mapped again; the session renames it then.
//
// Each item and session has its own connection, so a stop on another thread
// never shares a Display with the watch thread.

#include <memory>
#include <string>

#include "platform/frame_grabber.h"

namespace orvek::platform::x11 {

class X11WindowCapture final : public WindowCaptureBackend {
 public:
  /// `display_name` "" means $DISPLAY.
  explicit X11WindowCapture(std::string display_name = {});

  [[nodiscard]] Status check_supported() override;
  [[nodiscard]] tl::expected<std::unique_ptr<WindowCaptureItem>, WindowCaptureError> create_item(
      WindowId window) override;
  [[nodiscard]] std::optional<std::int64_t> clock_now_100ns() override;

 private:
  std::string display_name_;
};

}  // namespace orvek::platform::x11
