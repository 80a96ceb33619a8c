/*
 * Tells whether a window lets the pointer through to what lies beneath, and makes it do so, by
 * counting or emptying the rectangles of its input shape.
 */
#include "platform/linux/x11_window_input.h"

namespace orvek::platform::x11 {

Result<std::unique_ptr<X11WindowInput>> X11WindowInput::open(const std::string& display_name) {
  auto connection = open_connection(display_name);
  if (!connection) return fail(connection.error());
  int event_base = 0;
  int error_base = 0;
  if (!XShapeQueryExtension(connection->get(), &event_base, &error_base)) {
    return fail("x11_no_shape", "the X server has no shape extension");
  }
  return std::unique_ptr<X11WindowInput>(new X11WindowInput(std::move(*connection)));
}

Result<bool> X11WindowInput::is_click_through(WindowId window) {
  // Both methods share one Display, so the lock keeps one call's errors out of the other's trap.
  std::lock_guard lock(mutex_);
  Display* display = connection_.get();
  ErrorTrap trap(display);
  int count = 0;
  int ordering = 0;
  XRectangle* rectangles =
      XShapeGetRectangles(display, static_cast<Window>(window), ShapeInput, &count, &ordering);
  if (rectangles != nullptr) XFree(rectangles);
  // A failed query also leaves count at 0, so errors must be ruled out first.
  if (auto error = trap.sync()) return fail("window_query_failed", *error);
  return count == 0;
}

Status X11WindowInput::make_click_through(WindowId window) {
  std::lock_guard lock(mutex_);
  Display* display = connection_.get();
  ErrorTrap trap(display);
  // Setting zero rectangles empties the input region and leaves the visible shape alone.
  XShapeCombineRectangles(display, static_cast<Window>(window), ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  if (auto error = trap.sync()) return fail("window_query_failed", *error);
  return {};
}

}  // namespace orvek::platform::x11
