/*
 * Judges a frame by the average brightness of a sparse pixel grid, so large frames cost little
 * more than small ones.
 */
#include "capture/black_frame.h"

#include <cstddef>

namespace orvek::capture {
namespace {

constexpr double kBlackMeanLuma = 5.0;
constexpr std::uint32_t kGridSteps = 10;

}  // namespace

bool is_black_frame(const CaptureFrame& frame) {
  if (frame.width == 0 || frame.height == 0 || frame.rgba.size() < frame.expected_size()) return true;
  // The + 1 prevents a zero step on small frames and caps the grid: height 1080 gives step 109,
  // rows 0 to 981.
  const std::uint32_t row_step = frame.height / kGridSteps + 1;
  const std::uint32_t column_step = frame.width / kGridSteps + 1;
  double sum = 0.0;
  std::size_t samples = 0;
  for (std::uint32_t y = 0; y < frame.height; y += row_step) {
    for (std::uint32_t x = 0; x < frame.width; x += column_step) {
      const std::uint8_t* p = frame.rgba.data() + (std::size_t{y} * frame.width + x) * 4;
      sum += 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
      ++samples;
    }
  }
  return samples == 0 || sum / static_cast<double>(samples) <= kBlackMeanLuma;
}

}  // namespace orvek::capture
