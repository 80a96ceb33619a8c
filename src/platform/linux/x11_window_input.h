#pragma once
// Click-through by the X shape extension: a window whose input shape is empty
// receives no pointer events; they go to the window below.

#include <memory>
#include <mutex>

#include "platform/linux/x11_support.h"
#include "platform/window_input.h"

namespace orvek::platform::x11 {

class X11WindowInput final : public WindowInput {
 public:
  /// Errors: "x11_no_display", "x11_no_shape" (the server lacks the extension).
  [[nodiscard]] static Result<std::unique_ptr<X11WindowInput>> open(const std::string& display_name = "");

  Result<bool> is_click_through(WindowId window) override;
  Status make_click_through(WindowId window) override;

 private:
  explicit X11WindowInput(Connection connection) : connection_(std::move(connection)) {}

  // One connection, used by one thread at a time.
  std::mutex mutex_;
  Connection connection_;
};

}  // namespace orvek::platform::x11
