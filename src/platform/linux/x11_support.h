#pragma once
// What every X11 capture object needs: its own connection to the server, and
// a way to learn whether the requests it just sent failed.
//
// Xlib reports protocol errors through one process-wide handler, and its
// default handler ends the process. The trap below puts our handler on top
// (handing errors it does not own to whichever handler was there before, such
// as GTK's), and records the first error that the trapping thread's display
// receives while the trap lives.


#include "platform/linux/x11_headers.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/result.h"

namespace orvek::platform::x11 {

struct DisplayCloser {
  void operator()(Display* display) const noexcept;
};
using Connection = std::unique_ptr<Display, DisplayCloser>;

/// A new connection to `name` ("" is $DISPLAY). Errors: "x11_no_display".
[[nodiscard]] Result<Connection> open_connection(const std::string& name);

class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  /// Waits until the server has handled every request sent so far, then
  /// answers the first error seen since the trap was set, as text.
  [[nodiscard]] std::optional<std::string> sync();
  /// The first error seen so far, without waiting for the server.
  [[nodiscard]] std::optional<std::string> error() const;

 private:
  friend int handle_x_error(Display* display, XErrorEvent* event);

  Display* display_;
  ErrorTrap* outer_;
  bool has_error_ = false;
  unsigned char error_code_ = 0;
  unsigned char request_code_ = 0;
  unsigned char minor_code_ = 0;
};

/// Width and height of a window or pixmap; none when it is gone.
[[nodiscard]] std::optional<std::pair<unsigned, unsigned>> drawable_size(Display* display, Drawable drawable);

/// "BadWindow (invalid Window parameter) [X error 3, request 3.0]"; ids are left out on purpose.
[[nodiscard]] std::string describe_x_error(Display* display, unsigned char error_code, unsigned char request_code,
                                           unsigned char minor_code);

/// The error of a failed call whose trap saw nothing: `fallback` then says what failed.
[[nodiscard]] std::string error_or(const std::optional<std::string>& trapped, const char* fallback);

}  // namespace orvek::platform::x11
