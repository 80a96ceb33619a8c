#include "capture/image_resize.h"

#include <algorithm>
#include <cmath>
#include <bit>
#include <cstddef>
#include <cstring>
#include <memory>

namespace orvek::capture {
namespace {

static_assert(std::endian::native == std::endian::little, "the pixel words below are read little-endian");

// 7-bit weights keep every sum of a byte times its weights within 16 bits,
// so down the rows eight of them go through the vector unit at once and
// across a row a pixel takes two multiplies; a step of 1/128 moves no output
// by more than a level.
constexpr int kRowWeightBits = 7;
constexpr std::uint16_t kRowRounding = 1 << (kRowWeightBits - 1);

// For each output position: the first source position and fixed-point
// weights that sum to exactly 1 << weight_bits.
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<std::int32_t> weights;  // count.size() × max_taps, row-major
  std::uint32_t max_taps = 0;
};

Taps triangle_taps(std::uint32_t source, std::uint32_t target, int weight_bits) {
  const std::int32_t one = 1 << weight_bits;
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
      w[0] = one;
      continue;
    }
    // Each weight is the step between rounded running totals: they sum to
    // exactly `one` and none goes below 0, however many taps a large
    // downscale spreads the 128 steps over (the sums below rely on both).
    double running = 0;
    std::int32_t given = 0;
    for (std::uint32_t k = 0; k < n; ++k) {
      running += raw[k];
      const auto upto = static_cast<std::int32_t>(std::lround(running / total * one));
      w[k] = upto - given;
      given = upto;
    }
    taps.first[i] = static_cast<std::uint32_t>(left);
    taps.count[i] = n;
  }
  return taps;
}


}  // namespace

RgbImage resize_rgba_to_rgb(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                            std::uint32_t out_width, std::uint32_t out_height) {
  const Taps across = triangle_taps(width, out_width, kRowWeightBits);
  const Taps down = triangle_taps(height, out_height, kRowWeightBits);

  // Pass 1: source rows blended into output rows, whole rows of bytes at a
  // time as the capture lays them out (the compiler turns the row loop into
  // vector code); alpha goes along rather than break the rows up.
  const std::size_t in_row = static_cast<std::size_t>(width) * 4;
  // Every byte is written below: no zero fill first.
  const std::unique_ptr<std::uint8_t[]> lowered(new std::uint8_t[in_row * out_height]);
  std::vector<std::uint16_t> sums(in_row);
  for (std::uint32_t y = 0; y < out_height; ++y) {
    std::fill(sums.begin(), sums.end(), kRowRounding);
    const std::int32_t* w = down.weights.data() + static_cast<std::size_t>(y) * down.max_taps;
    for (std::uint32_t k = 0; k < down.count[y]; ++k) {
      const std::uint8_t* row = rgba + in_row * (down.first[y] + k);
      const auto weight = static_cast<std::uint16_t>(w[k]);
      for (std::size_t i = 0; i < in_row; ++i) sums[i] = static_cast<std::uint16_t>(sums[i] + weight * row[i]);
    }
    // The weights sum to 128, so the sum of a row never passes 255 * 128 + 64.
    std::uint8_t* dst = lowered.get() + in_row * y;
    for (std::size_t i = 0; i < in_row; ++i) dst[i] = static_cast<std::uint8_t>(sums[i] >> kRowWeightBits);
  }

  // Pass 2: the lowered rows narrowed to the output width, alpha dropped;
  // only out_height rows are left to walk pixel by pixel. With 7-bit weights
  // a pixel's four bytes go through two multiplies, two bytes apart in each
  // 32-bit word, and no sum spills into its neighbour (255 * 128 < 65536).
  const std::size_t out_row = static_cast<std::size_t>(out_width) * 3;
  RgbImage out{out_width, out_height, std::vector<std::uint8_t>(out_row * out_height)};
  constexpr std::uint32_t kLanes = 0x00ff00ffu;
  constexpr std::uint32_t kLaneRounding = (std::uint32_t{kRowRounding} << 16) | kRowRounding;
  for (std::uint32_t y = 0; y < out_height; ++y) {
    const std::uint8_t* src = lowered.get() + in_row * y;
    std::uint8_t* dst = out.rgb.data() + out_row * y;
    for (std::uint32_t x = 0; x < out_width; ++x) {
      const std::int32_t* w = across.weights.data() + static_cast<std::size_t>(x) * across.max_taps;
      const std::uint8_t* p = src + static_cast<std::size_t>(across.first[x]) * 4;
      std::uint32_t red_blue = kLaneRounding;
      std::uint32_t green = kLaneRounding;
      for (std::uint32_t k = 0; k < across.count[x]; ++k, p += 4) {
        std::uint32_t pixel;
        std::memcpy(&pixel, p, 4);
        const auto weight = static_cast<std::uint32_t>(w[k]);
        red_blue += (pixel & kLanes) * weight;
        green += ((pixel >> 8) & kLanes) * weight;
      }
      // Little-endian: R in the low lane of red_blue, B in its high lane.
      dst[x * 3] = static_cast<std::uint8_t>((red_blue & 0xffffu) >> kRowWeightBits);
      dst[x * 3 + 1] = static_cast<std::uint8_t>((green & 0xffffu) >> kRowWeightBits);
      dst[x * 3 + 2] = static_cast<std::uint8_t>((red_blue >> 16) >> kRowWeightBits);
    }
  }
  return out;
}

}  // namespace orvek::capture
