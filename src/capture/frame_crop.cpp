/*
 * Reduces a captured image to the game's client area: crop_to_client works out the visible part of
 * the client rectangle in frame pixels, and cut_frame copies it row by row.
 */
#include "capture/frame_crop.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace orvek::capture {
namespace {

// Desktop coordinates minus a display's origin can leave the 32-bit range;
// in 64 bits nothing overflows before the clamp to the frame.
std::int64_t clamp_to(std::int64_t value, std::uint32_t limit) {
  return std::clamp<std::int64_t>(value, 0, static_cast<std::int64_t>(limit));
}

}  // namespace

CaptureFrame cut_frame(const CaptureFrame& frame, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                       std::uint32_t height) {
  CaptureFrame out{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  const std::size_t row_bytes = std::size_t{width} * 4;
  for (std::uint32_t row = 0; row < height; ++row) {
    // Widening y first keeps the pixel index in std::size_t. In a frame 100 pixels wide, x 10 and
    // y 2 start the first row at byte (2 × 100 + 10) × 4 = 840.
    const std::uint8_t* from = frame.rgba.data() + ((std::size_t{y} + row) * frame.width + x) * 4;
    std::memcpy(out.rgba.data() + row * row_bytes, from, row_bytes);
  }
  return out;
}

CaptureFrame crop_to_client(CaptureFrame frame, const ClientRect& client, std::int32_t origin_x,
                            std::int32_t origin_y) {
  if (client.width <= kMinCropSide || client.height <= kMinCropSide || !frame.is_consistent()) return frame;
  const std::int64_t x = std::int64_t{client.x} - origin_x;
  const std::int64_t y = std::int64_t{client.y} - origin_y;
  // For a 1920-wide frame at origin 1920, a client at x 1900 that is 1280 wide gives x = -20, so
  // left becomes 0 and right 1260.
  const std::int64_t left = clamp_to(x, frame.width);
  const std::int64_t top = clamp_to(y, frame.height);
  const std::int64_t right = clamp_to(x + client.width, frame.width);
  const std::int64_t bottom = clamp_to(y + client.height, frame.height);
  // A client area wholly off this display clamps to zero size and ends here too.
  if (right - left < kMinCropSide || bottom - top < kMinCropSide) return frame;
  if (left == 0 && top == 0 && right == frame.width && bottom == frame.height) return frame;
  return cut_frame(frame, static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(top),
                   static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top));
}

}  // namespace orvek::capture
