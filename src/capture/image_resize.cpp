#include "capture/image_resize.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace orvek::capture {
namespace {

constexpr int kWeightBits = 14;
constexpr std::int32_t kWeightOne = 1 << kWeightBits;
constexpr std::int32_t kRounding = 1 << (kWeightBits - 1);

// For each output position: the first source position and fixed-point
// weights that sum to exactly kWeightOne.
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<std::int32_t> weights;  // count.size() × max_taps, row-major
  std::uint32_t max_taps = 0;
};

Taps triangle_taps(std::uint32_t source, std::uint32_t target) {
  const double scale = static_cast<double>(source) / static_cast<double>(target);
  const double radius = std::max(scale, 1.0);
  Taps taps;
  taps.max_taps = static_cast<std::uint32_t>(std::ceil(radius) * 2 + 2);
  taps.first.resize(target);
  taps.count.resize(target);
  taps.weights.assign(static_cast<std::size_t>(target) * taps.max_taps, 0);
  std::vector<double> raw(taps.max_taps);
  for (std::uint32_t i = 0; i < target; ++i) {
    const double centre = (i + 0.5) * scale;
    const auto left = static_cast<std::int64_t>(std::max(0.0, std::floor(centre - radius)));
    const auto right = std::min<std::int64_t>(source, static_cast<std::int64_t>(std::ceil(centre + radius)));
    std::uint32_t n = 0;
    double total = 0;
    for (std::int64_t j = left; j < right && n < taps.max_taps; ++j, ++n) {
      raw[n] = std::max(0.0, 1.0 - std::fabs((static_cast<double>(j) + 0.5 - centre) / radius));
      total += raw[n];
    }
    std::int32_t* w = taps.weights.data() + static_cast<std::size_t>(i) * taps.max_taps;
    if (total <= 0) {
      // Cannot happen for a downscale; nearest pixel keeps the output defined.
      taps.first[i] = static_cast<std::uint32_t>(std::min<std::int64_t>(static_cast<std::int64_t>(centre), source - 1));
      taps.count[i] = 1;
      w[0] = kWeightOne;
      continue;
    }
    std::int32_t sum = 0;
    std::uint32_t heaviest = 0;
    for (std::uint32_t k = 0; k < n; ++k) {
      w[k] = static_cast<std::int32_t>(std::lround(raw[k] / total * kWeightOne));
      sum += w[k];
      if (w[k] > w[heaviest]) heaviest = k;
    }
    w[heaviest] += kWeightOne - sum;
    taps.first[i] = static_cast<std::uint32_t>(left);
    taps.count[i] = n;
  }
  return taps;
}

std::uint8_t to_byte(std::int32_t accumulated) {
  return static_cast<std::uint8_t>(std::clamp((accumulated + kRounding) >> kWeightBits, 0, 255));
}

}  // namespace

RgbImage resize_rgba_to_rgb(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                            std::uint32_t out_width, std::uint32_t out_height) {
  const Taps across = triangle_taps(width, out_width);
  const Taps down = triangle_taps(height, out_height);

  const std::size_t out_row = static_cast<std::size_t>(out_width) * 3;

  // Pass 1: every source row narrowed to the output width, alpha dropped.
  std::vector<std::uint8_t> narrowed(out_row * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* src = rgba + static_cast<std::size_t>(y) * width * 4;
    std::uint8_t* dst = narrowed.data() + out_row * y;
    for (std::uint32_t x = 0; x < out_width; ++x) {
      const std::int32_t* w = across.weights.data() + static_cast<std::size_t>(x) * across.max_taps;
      const std::uint8_t* p = src + static_cast<std::size_t>(across.first[x]) * 4;
      std::int32_t r = 0;
      std::int32_t g = 0;
      std::int32_t b = 0;
      for (std::uint32_t k = 0; k < across.count[x]; ++k, p += 4) {
        r += w[k] * p[0];
        g += w[k] * p[1];
        b += w[k] * p[2];
      }
      dst[x * 3] = to_byte(r);
      dst[x * 3 + 1] = to_byte(g);
      dst[x * 3 + 2] = to_byte(b);
    }
  }

  // Pass 2: narrowed rows blended into output rows, a whole row at a time.
  RgbImage out{out_width, out_height, std::vector<std::uint8_t>(out_row * out_height)};
  std::vector<std::int32_t> sums(out_row);
  for (std::uint32_t y = 0; y < out_height; ++y) {
    std::fill(sums.begin(), sums.end(), 0);
    const std::int32_t* w = down.weights.data() + static_cast<std::size_t>(y) * down.max_taps;
    for (std::uint32_t k = 0; k < down.count[y]; ++k) {
      const std::uint8_t* row = narrowed.data() + out_row * (down.first[y] + k);
      const std::int32_t weight = w[k];
      for (std::size_t i = 0; i < out_row; ++i) sums[i] += weight * row[i];
    }
    std::uint8_t* dst = out.rgb.data() + out_row * y;
    for (std::size_t i = 0; i < out_row; ++i) dst[i] = to_byte(sums[i]);
  }
  return out;
}

}  // namespace orvek::capture
