#pragma once
// Reading a captured frame's pixels in place, for the readers that judge
// colours rather than text (ultimate bar, alive portraits, damage tint).
// They never crop or copy: a rectangle is derived from fractions of the
// frame and its pixels are read where they lie.

#include <cstdint>
#include <limits>

#include "capture/capture_frame.h"

namespace orvek::ocr {

struct Rgb8 {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
};

/// fraction × size as whole pixels: truncated, NaN and negatives 0, and
/// clamped to the 32-bit range.
[[nodiscard]] inline std::uint32_t fraction_to_pixels(double fraction, std::uint32_t size) noexcept {
  const double value = fraction * static_cast<double>(size);
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  if (!(value > 0)) return 0;
  if (value >= static_cast<double>(kMax)) return kMax;
  return static_cast<std::uint32_t>(value);
}

/// The pixel at (x, y); the caller keeps it inside a consistent frame.
[[nodiscard]] inline Rgb8 pixel_at(const capture::CaptureFrame& frame, std::uint32_t x, std::uint32_t y) noexcept {
  const std::size_t at = (static_cast<std::size_t>(y) * frame.width + x) * 4;
  return {frame.rgba[at], frame.rgba[at + 1], frame.rgba[at + 2]};
}

}  // namespace orvek::ocr
