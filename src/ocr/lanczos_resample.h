#pragma once
// A Lanczos resample with three lobes, for the pixel digit reader: its
// sharper edges keep the thin gaps of a "3" or the ring of a "0" open where
// the recogniser's triangle filter would blur them shut.

#include <cstdint>
#include <vector>

#include "ocr/region_image.h"

namespace orvek::ocr {

/// 8-bit R, G, B per pixel, rows packed.
struct RgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgb;
};

/// sinc(x) · sinc(x / 3) for |x| < 3, else 0 (sinc(x) = sin(πx) / (πx)).
[[nodiscard]] double lanczos3_kernel(double x) noexcept;

/// Resamples to exactly width × height (alpha dropped), each output pixel a
/// normalised kernel-weighted sum of its neighbours, clamped at the edges and
/// rounded to 0–255. An empty or inconsistent source, or an empty target,
/// gives an empty image.
[[nodiscard]] RgbImage resize_lanczos3_rgb(const RgbaImage& source, std::uint32_t width, std::uint32_t height);

}  // namespace orvek::ocr
