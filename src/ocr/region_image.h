#pragma once
// The pixel work of the region recogniser: cut a rectangle out of a frame,
// resample it with a triangle filter, binarise it. Images here are 8-bit
// RGBA with packed rows, like the captured frame.

#include <cstdint>
#include <optional>
#include <vector>

#include "capture/capture_frame.h"

namespace orvek::ocr {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;

  [[nodiscard]] bool is_consistent() const {
    return rgba.size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  }
};

struct PixelRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

/// Copies `rect` out of `frame`; the caller keeps `rect` inside the frame.
[[nodiscard]] RgbaImage crop_frame(const capture::CaptureFrame& frame, const PixelRect& rect);

/// Resamples to width x height with a triangle filter: bilinear when
/// enlarging, averaging over the covered source pixels when shrinking.
/// An empty source or target gives an empty image.
[[nodiscard]] RgbaImage resize_triangle(const RgbaImage& source, std::uint32_t width, std::uint32_t height);

/// Light text comes out black on white: a pixel whose darkest channel is
/// below `threshold` turns white, every other pixel black; alpha becomes 255.
/// With a `red_spread`, a pixel whose red channel exceeds both others by at
/// least that much is black too (pure red text).
void binarize_in_place(RgbaImage& image, std::uint8_t threshold, std::uint8_t red_spread = 0);

/// The same for light text of any hue (yellow, red): a pixel whose brightest
/// channel is below `threshold` turns white, every other pixel black.
void binarize_brightest_in_place(RgbaImage& image, std::uint8_t threshold);

/// On a threshold cut (black ink on white): removes every ink stroke that a
/// square of `min_stroke` pixels does not fit in, and keeps the rest as it
/// was (a morphological opening). Bold glyphs keep their shape; hairlines
/// and specks go. Values below 2 change nothing.
void drop_thin_strokes_in_place(RgbaImage& image, std::uint32_t min_stroke);

/// The darkest-channel cut for light text of unknown brightness: halfway
/// between the region's typical level (its median) and the level its
/// lightest hundredth of pixels reach, never below `floor`. Nothing when the
/// two lie less than `min_contrast` apart: no light text stands out there.
[[nodiscard]] std::optional<std::uint8_t> darkest_midway_threshold(const RgbaImage& image, std::uint8_t floor,
                                                                   std::uint8_t min_contrast);

/// Grey levels (the brightest channel) spread over 0..255, inverted so that
/// light text comes out dark on light; a region of one level turns white.
void stretch_contrast_in_place(RgbaImage& image);

}  // namespace orvek::ocr
