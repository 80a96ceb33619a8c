/*
 * Resizes an RGBA image to RGB in two passes, first along the rows and then down the columns. Each
 * pass follows a table, built once per axis, that lists for every output coordinate which source
 * pixels to add and with what weight. The horizontal pass leaves floats of the target width and
 * the source height, which the vertical pass combines row by row, so values are rounded to bytes
 * once, at the end.
 */
#include "ocr/lanczos_resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "ocr/float_bytes.h"

namespace orvek::ocr {

namespace {

constexpr double kLobes = 3.0;

double sinc(double x) {
  // A sample exactly on the centre would otherwise compute 0 / 0 and spread NaN through the sums.
  if (x == 0.0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

// For every output coordinate the normalised weights of `taps` consecutive
// source pixels and their (edge-clamped) indices, output-major.
struct Contributions {
  std::size_t taps = 0;
  std::vector<float> weights;
  std::vector<std::uint32_t> index;
};

// Both sizes must be non-zero: target is a divisor, and source - 1 would wrap. Halving 8 pixels to
// 4 gives ratio 2, support 6 and 13 taps; output 0 is centred at 0.5 and its taps run from -5 to
// 7.
Contributions contributions(std::uint32_t source, std::uint32_t target) {
  const double ratio = static_cast<double>(source) / static_cast<double>(target);
  const double stretch = std::max(1.0, ratio);  // widen the kernel when shrinking
  const double support = kLobes * stretch;
  Contributions c;
  // One more than the kernel can cover, so rounding never cuts off a contributing pixel; the spare
  // tap gets weight zero.
  c.taps = static_cast<std::size_t>(std::ceil(support * 2.0)) + 1;
  c.weights.resize(static_cast<std::size_t>(target) * c.taps);
  c.index.resize(c.weights.size());
  for (std::uint32_t i = 0; i < target; ++i) {
    // Pixel centres lie at half positions, so the image does not shift: reducing 2 pixels to 1
    // puts the centre at 0.5, midway between them.
    const double centre = (static_cast<double>(i) + 0.5) * ratio - 0.5;
    const auto first = static_cast<std::int64_t>(std::floor(centre - support)) + 1;
    double sum = 0;
    for (std::size_t k = 0; k < c.taps; ++k) {
      const double w = lanczos3_kernel((static_cast<double>(first + static_cast<std::int64_t>(k)) - centre) / stretch);
      c.weights[i * c.taps + k] = static_cast<float>(w);
      sum += w;
      // Signed arithmetic is needed because taps left of the image are negative. Taps outside
      // repeat the edge pixel and keep their own weight.
      const std::int64_t clamped = std::clamp<std::int64_t>(first + static_cast<std::int64_t>(k), 0, source - 1);
      c.index[i * c.taps + k] = static_cast<std::uint32_t>(clamped);
    }
    if (sum == 0) continue;
    for (std::size_t k = 0; k < c.taps; ++k) {
      // Weights that add up to one keep a flat area at its own value, although some lobes are
      // negative.
      c.weights[i * c.taps + k] = static_cast<float>(c.weights[i * c.taps + k] / sum);
    }
  }
  return c;
}

}  // namespace

double lanczos3_kernel(double x) noexcept {
  if (x <= -kLobes || x >= kLobes) return 0.0;
  return sinc(x) * sinc(x / kLobes);
}

RgbImage resize_lanczos3_rgb(const RgbaImage& source, std::uint32_t width, std::uint32_t height) {
  // This must come before the tables are built, since they divide by the target size.
  if (source.width == 0 || source.height == 0 || width == 0 || height == 0 || !source.is_consistent()) return {};
  const Contributions across = contributions(source.width, width);
  const Contributions down = contributions(source.height, height);

  // Horizontal pass over the source rows, into floats.
  std::vector<float> wide(static_cast<std::size_t>(width) * source.height * 3);
  for (std::uint32_t y = 0; y < source.height; ++y) {
    const std::uint8_t* row = source.rgba.data() + static_cast<std::size_t>(y) * source.width * 4;
    float* out = wide.data() + static_cast<std::size_t>(y) * width * 3;
    for (std::uint32_t x = 0; x < width; ++x) {
#if defined(__SSE2__)
      // A pixel's channels as the lanes of one register: per channel the
      // same products summed in the same order as below (the fourth lane,
      // alpha, is dropped).
      __m128 sum = _mm_setzero_ps();
      for (std::size_t k = 0; k < across.taps; ++k) {
        sum = add_weighted_pixel(sum, row + static_cast<std::size_t>(across.index[x * across.taps + k]) * 4,
                                 across.weights[x * across.taps + k]);
      }
      float lanes[4];
      _mm_storeu_ps(lanes, sum);
      // Exactly three floats are copied; storing all four lanes would run into the next pixel and,
      // at the last one, past the end of the buffer.
      std::memcpy(out + static_cast<std::size_t>(x) * 3, lanes, 3 * sizeof(float));
#else
      float r = 0, g = 0, b = 0;
      for (std::size_t k = 0; k < across.taps; ++k) {
        const float w = across.weights[x * across.taps + k];
        const std::uint8_t* p = row + static_cast<std::size_t>(across.index[x * across.taps + k]) * 4;
        r += w * p[0];
        g += w * p[1];
        b += w * p[2];
      }
      out[x * 3] = r;
      out[x * 3 + 1] = g;
      out[x * 3 + 2] = b;
#endif
    }
  }

  // Vertical pass, a whole row at a time: a multiply-add of a few rows of the
  // horizontal pass into one accumulator row.
  RgbImage image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
  const std::size_t row_values = static_cast<std::size_t>(width) * 3;
  std::vector<float> accumulator(row_values);
  for (std::uint32_t y = 0; y < height; ++y) {
    float* __restrict sum = accumulator.data();
    // The accumulator is reused for every output row, so the previous row's sums must be cleared.
    std::fill(sum, sum + row_values, 0.0f);
    for (std::size_t k = 0; k < down.taps; ++k) {
      const float w = down.weights[y * down.taps + k];
      // Skips a whole row of multiplications, at least for the spare tap.
      if (w == 0.0f) continue;
      const float* __restrict src = wide.data() + static_cast<std::size_t>(down.index[y * down.taps + k]) * row_values;
      for (std::size_t i = 0; i < row_values; ++i) sum[i] += w * src[i];
    }
    std::uint8_t* __restrict out = image.rgb.data() + y * row_values;
    // Negative lobes can push a sum below 0 or above 255 beside a hard edge, so the floats are
    // kept unclamped up to here.
    bytes_rounded_from_sum(sum, row_values, out);
  }
  return image;
}

}  // namespace orvek::ocr
