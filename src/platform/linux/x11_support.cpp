#include "platform/linux/x11_support.h"

#include <atomic>
#include <mutex>

#include <fmt/format.h>

#include "core/log.h"

namespace orvek::platform::x11 {
namespace {

thread_local ErrorTrap* current_trap = nullptr;

// The handler that was installed before ours, unless it was Xlib's own
// (which would end the process).
std::atomic<XErrorHandler> chained_handler{nullptr};
XErrorHandler xlib_default_handler = nullptr;
std::mutex install_mutex;

}  // namespace

int handle_x_error(Display* display, XErrorEvent* event) {
  ErrorTrap* trap = current_trap;
  for (; trap != nullptr; trap = trap->outer_) {
    if (trap->display_ == display) break;
  }
  if (trap != nullptr) {
    if (!trap->has_error_) {
      trap->has_error_ = true;
      trap->error_code_ = event->error_code;
      trap->request_code_ = event->request_code;
      trap->minor_code_ = event->minor_code;
    }
    return 0;
  }
  if (XErrorHandler chained = chained_handler.load(); chained != nullptr) return chained(display, event);
  log::warn("x11", "untrapped X error {} on request {}.{}", event->error_code, event->request_code,
            event->minor_code);
  return 0;
}

namespace {

// Puts our handler on top again if someone replaced it since, keeping theirs
// as the one we hand foreign errors to.
void install_handler() {
  std::lock_guard lock(install_mutex);
  if (xlib_default_handler == nullptr) {
    XErrorHandler current = XSetErrorHandler(nullptr);
    xlib_default_handler = XSetErrorHandler(current);
  }
  XErrorHandler previous = XSetErrorHandler(&handle_x_error);
  if (previous != &handle_x_error && previous != xlib_default_handler && previous != nullptr) {
    chained_handler.store(previous);
  }
}

}  // namespace

void DisplayCloser::operator()(Display* display) const noexcept {
  if (display != nullptr) XCloseDisplay(display);
}

Result<Connection> open_connection(const std::string& name) {
  Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (display == nullptr) {
    return fail("x11_no_display", fmt::format("cannot open X display \"{}\"", name.empty() ? "$DISPLAY" : name));
  }
  return Connection(display);
}

ErrorTrap::ErrorTrap(Display* display) : display_(display), outer_(current_trap) {
  install_handler();
  // Errors of requests sent before the trap belong to whoever sent them.
  XSync(display_, False);
  has_error_ = false;
  current_trap = this;
}

ErrorTrap::~ErrorTrap() {
  // Errors still in flight must land in this trap, not in the next handler.
  XSync(display_, False);
  current_trap = outer_;
}

std::optional<std::string> ErrorTrap::sync() {
  XSync(display_, False);
  return error();
}

std::optional<std::string> ErrorTrap::error() const {
  if (!has_error_) return std::nullopt;
  return describe_x_error(display_, error_code_, request_code_, minor_code_);
}

std::string describe_x_error(Display* display, unsigned char error_code, unsigned char request_code,
                             unsigned char minor_code) {
  char text[160] = {};
  XGetErrorText(display, error_code, text, sizeof text);
  return fmt::format("{} [X error {}, request {}.{}]", text, error_code, request_code, minor_code);
}

std::optional<std::pair<unsigned, unsigned>> drawable_size(Display* display, Drawable drawable) {
  Window root = None;
  int x = 0;
  int y = 0;
  unsigned width = 0;
  unsigned height = 0;
  unsigned border = 0;
  unsigned depth = 0;
  if (!XGetGeometry(display, drawable, &root, &x, &y, &width, &height, &border, &depth)) return std::nullopt;
  return std::pair{width, height};
}

std::string error_or(const std::optional<std::string>& trapped, const char* fallback) {
  return trapped ? *trapped : std::string(fallback);
}

}  // namespace orvek::platform::x11
