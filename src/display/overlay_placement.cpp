/*
 * Computes window rectangles from a DPI and monitor edges: sizes scale as floats from a base of 96
 * DPI, and positions are subtracted in 64 bits, then saturated to 32.
 */
#include "display/overlay_placement.h"

#include <cmath>
#include <limits>

namespace orvek::display {

namespace {

std::int32_t saturating_sub(std::int64_t a, std::int64_t b) noexcept {
  const std::int64_t out = a - b;
  if (out < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  if (out > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(out);
}

}  // namespace

int effective_dpi(int dpi) noexcept { return dpi < 97 ? 96 : dpi; }

std::int32_t scale_pixels(int value, float scale) noexcept {
  const float scaled = std::round(static_cast<float>(value) * scale);
  // Must precede the range checks: comparisons with NaN are false, and the cast below would be
  // undefined.
  if (std::isnan(scaled)) return 0;
  if (scaled <= static_cast<float>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  // As a float the 32-bit maximum rounds up to 2147483648, so equality must saturate too.
  if (scaled >= static_cast<float>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(scaled);
}

HostSize host_size(int dpi) noexcept {
  const float scale = static_cast<float>(effective_dpi(dpi)) / 96.0F;
  return {scale_pixels(kHostWidth, scale), scale_pixels(kHostHeight, scale), scale_pixels(kHostMargin, scale)};
}

// At DPI 144 the scale is 1.5, giving 720 x 1140 with margin 30; a right edge of 2560 and top of 0
// put the corner at 1810, 30.
platform::Rect host_frame(int dpi, MonitorEdges monitor, int primary_screen_width) noexcept {
  const HostSize size = host_size(dpi);
  const std::int64_t right = monitor.known ? monitor.right : primary_screen_width;
  const std::int64_t top = monitor.known ? monitor.top : 0;
  return {saturating_sub(right, std::int64_t{size.width} + size.margin), saturating_sub(top, -std::int64_t{size.margin}),
          size.width, size.height};
}

std::pair<std::int32_t, std::int32_t> sentinel_origin(MonitorEdges anchor) noexcept {
  // The right edge is exclusive: 1920 gives column 1919.
  return {saturating_sub(anchor.right, 1), anchor.top};
}

}  // namespace orvek::display
