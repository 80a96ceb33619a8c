#pragma once
// Frames painted pixel by pixel for the colour readers' tests: a flat
// background and solid rectangles at exact pixel positions, so a case can
// put colour precisely on, or just beside, the pixels a reader samples.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "capture/capture_frame.h"

namespace orvek::test {

struct Color {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
};

/// Paints columns [x0, x1) of rows [y0, y1); alpha stays as it is.
inline void paint(capture::CaptureFrame& frame, std::uint32_t x0, std::uint32_t x1, std::uint32_t y0, std::uint32_t y1,
                  Color c) {
  for (std::uint32_t y = y0; y < y1; ++y) {
    for (std::uint32_t x = x0; x < x1; ++x) {
      const std::size_t at = (std::size_t{y} * frame.width + x) * 4;
      frame.rgba[at] = c.r;
      frame.rgba[at + 1] = c.g;
      frame.rgba[at + 2] = c.b;
    }
  }
}

/// An opaque frame of one colour.
[[nodiscard]] inline capture::CaptureFrame flat_frame(std::uint32_t width, std::uint32_t height, Color c) {
  capture::CaptureFrame frame{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, 255)};
  paint(frame, 0, width, 0, height, c);
  return frame;
}

}  // namespace orvek::test
