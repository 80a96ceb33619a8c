#pragma once
// Identifies a top-level window to the platform layer (an X11 window id here)
// and the rectangles the capture and overlay code pass around.

#include <cstdint>

namespace orvek::platform {

/// 0 means "no window".
using WindowId = std::uint64_t;

/// Screen coordinates in pixels; width and height are never negative.
struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  [[nodiscard]] bool empty() const { return width <= 0 || height <= 0; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace orvek::platform
