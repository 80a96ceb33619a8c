/*
 * Scores a frame by sampling a coarse grid once, then adding and subtracting points for the
 * brightness, spread and channel means of those samples.
 */
#include "capture/frame_quality.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace orvek::capture {

double frame_quality_score(const CaptureFrame& frame) {
  const std::uint32_t width = frame.width;
  const std::uint32_t height = frame.height;
  if (width == 0 || height == 0 || frame.rgba.size() < frame.expected_size()) return 0.0;
  // A width of 1920 gives a step of 96 and 20 columns. Below 20 pixels the quotient is 0, and a
  // step of 0 would never end the loop.
  const std::uint32_t step_x = width / 20 > 0 ? width / 20 : 1;
  const std::uint32_t step_y = height / 20 > 0 ? height / 20 : 1;

  double sum = 0;
  double sum_squares = 0;
  double sum_r = 0;
  double sum_g = 0;
  double sum_b = 0;
  std::size_t samples = 0;
  for (std::uint32_t y = 0; y < height; y += step_y) {
    const std::uint8_t* row = frame.rgba.data() + static_cast<std::size_t>(y) * width * 4;
    for (std::uint32_t x = 0; x < width; x += step_x) {
      const std::uint8_t* px = row + static_cast<std::size_t>(x) * 4;
      const double r = px[0];
      const double g = px[1];
      const double b = px[2];
      const double luma = 0.299 * r + 0.587 * g + 0.114 * b;
      sum += luma;
      sum_squares += luma * luma;
      sum_r += r;
      sum_g += g;
      sum_b += b;
      ++samples;
    }
  }
  if (samples == 0) return 0.0;
  const auto n = static_cast<double>(samples);
  const double mean = sum / n;
  double variance = sum_squares / n - mean * mean;
  // Rounding can push the variance of a flat frame just below 0, and its square root would be NaN.
  if (variance < 0) variance = 0;
  const double sd = std::sqrt(variance);
  const double mean_r = sum_r / n;
  const double mean_g = sum_g / n;
  const double mean_b = sum_b / n;

  // A mean of 100, a deviation of 45 and a colourfulness of 40 give 50 + 15 + 10 + 10 = 85.
  double score = mean > 220 ? 10 : (mean > 200 ? 30 : 50);
  if (mean < 15) {
    score -= 30;
  } else if (mean < 30) {
    score -= 15;
  }
  if (sd < 15 && mean > 50 && mean < 180) score -= 25;
  if (sd > 40) {
    score += 15;
  } else if (sd > 25) {
    score += 5;
  }
  // Compares channel means, so a grey frame gives 0, and so does one half red and half cyan.
  const double colourfulness = std::fabs(mean_g - mean_b) + std::fabs(mean_r - mean_g) + std::fabs(mean_r - mean_b);
  if (colourfulness > 30) score += 10;
  if (mean > 40 && mean < 160) score += 10;
  return score;
}

}  // namespace orvek::capture
