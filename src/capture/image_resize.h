#pragma once
// Downscaling for images sent to the web service: a separable triangle
// (tent) filter whose width follows the scale, so every source pixel counts
// and fine HUD text does not alias. RGBA in, RGB out, because the encoder
// drops alpha anyway and three channels are a quarter less work.

#include <cstdint>
#include <vector>

namespace orvek::capture {

struct RgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  /// R, G, B per pixel, rows packed.
  std::vector<std::uint8_t> rgb;
};

/// Resamples `rgba` (width × height, packed; the caller guarantees its size)
/// to out_width × out_height. All four sizes must be at least 1.
[[nodiscard]] RgbImage resize_rgba_to_rgb(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                                          std::uint32_t out_width, std::uint32_t out_height);

}  // namespace orvek::capture
