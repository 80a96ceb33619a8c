#include "capture/image_resize.h"

#include <algorithm>
#include <cmath>
#include <bit>
#include <cstddef>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)
// A tap's weight in all eight 16-bit lanes (a plain vector of __m128i would
// drop the type's alignment attribute).
struct Lanes {
  __m128i v;
};

// One output row of pass 1, sixteen bytes at a time: the sums of a run stay
// in registers for all the taps, in the same 16-bit arithmetic as the
// scalar loop below.
std::size_t lower_row_sixteen_at_a_time(const std::uint8_t* const* rows, const Lanes* weights, std::uint32_t taps,
                                        std::size_t bytes, std::uint8_t* dst) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i rounding = _mm_set1_epi16(kRowRounding);
  std::size_t i = 0;
  for (; i + 16 <= bytes; i += 16) {
    __m128i low = rounding;
    __m128i high = rounding;
    for (std::uint32_t k = 0; k < taps; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + i));
      low = _mm_add_epi16(low, _mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), weights[k].v));
      high = _mm_add_epi16(high, _mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), weights[k].v));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                     _mm_packus_epi16(_mm_srli_epi16(low, kRowWeightBits), _mm_srli_epi16(high, kRowWeightBits)));
  }
  return i;
}

// Pass 2's weights two taps to a register: a pixel's four channels take one
// weight in four 16-bit lanes, the next pixel's the next four. Every output
// gets as many pairs as the widest one needs, the taps past its own count
// weighing 0, so the loop over them has one length and no branch to guess.
struct PairedWeights {
  std::uint32_t pairs = 0;
  std::vector<std::int16_t> lanes;  // per output position: pairs × 8 lanes
};

PairedWeights paired_weights(const Taps& across) {
  std::uint32_t widest = 1;
  for (const std::uint32_t count : across.count) widest = std::max(widest, count);
  PairedWeights paired;
  paired.pairs = (widest + 1) / 2;
  const std::size_t per_output = std::size_t{paired.pairs} * 8;
  paired.lanes.assign(across.count.size() * per_output, 0);
  for (std::size_t x = 0; x < across.count.size(); ++x) {
    const std::int32_t* w = across.weights.data() + x * across.max_taps;
    for (std::uint32_t k = 0; k < across.count[x]; ++k) {
      std::fill_n(paired.lanes.begin() + static_cast<std::ptrdiff_t>(x * per_output + std::size_t{k} * 4), 4,
                  static_cast<std::int16_t>(w[k]));
    }
  }
  return paired;
}
#endif

}  // namespace

RgbImage resize_rgba_to_rgb(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                            std::uint32_t out_width, std::uint32_t out_height) {
  const Taps across = triangle_taps(width, out_width, kRowWeightBits);
  const Taps down = triangle_taps(height, out_height, kRowWeightBits);

  // Pass 1: source rows blended into output rows, whole rows of bytes at a
  // time as the capture lays them out; alpha goes along rather than break
  // the rows up.
  const std::size_t in_row = static_cast<std::size_t>(width) * 4;
  const std::size_t lowered_bytes = in_row * out_height;
#if defined(__SSE2__)
  const PairedWeights paired = paired_weights(across);
  // Pass 2 reads whole pairs of pixels, past the last row's end for the
  // rightmost outputs; those bytes weigh 0 but must hold something.
  const std::size_t spare = std::size_t{paired.pairs} * 8;
#else
  const std::size_t spare = 0;
#endif
  // Every other byte is written below: no zero fill first.
  const std::unique_ptr<std::uint8_t[]> lowered(new std::uint8_t[lowered_bytes + spare]);
  std::fill_n(lowered.get() + lowered_bytes, spare, std::uint8_t{0});
  std::vector<const std::uint8_t*> rows(down.max_taps);
#if defined(__SSE2__)
  std::vector<Lanes> row_weights(down.max_taps);
#endif
  for (std::uint32_t y = 0; y < out_height; ++y) {
    const std::int32_t* w = down.weights.data() + static_cast<std::size_t>(y) * down.max_taps;
    const std::uint32_t taps = down.count[y];
    for (std::uint32_t k = 0; k < taps; ++k) rows[k] = rgba + in_row * (down.first[y] + k);
    std::uint8_t* dst = lowered.get() + in_row * y;
    std::size_t i = 0;
#if defined(__SSE2__)
    for (std::uint32_t k = 0; k < taps; ++k) row_weights[k].v = _mm_set1_epi16(static_cast<std::int16_t>(w[k]));
    i = lower_row_sixteen_at_a_time(rows.data(), row_weights.data(), taps, in_row, dst);
#endif
    // The weights sum to 128, so a sum never passes 255 * 128 + 64.
    for (; i < in_row; ++i) {
      std::uint16_t sum = kRowRounding;
      for (std::uint32_t k = 0; k < taps; ++k) {
        sum = static_cast<std::uint16_t>(sum + static_cast<std::uint16_t>(w[k]) * rows[k][i]);
      }
      dst[i] = static_cast<std::uint8_t>(sum >> kRowWeightBits);
    }
  }

  // Pass 2: the lowered rows narrowed to the output width, alpha dropped;
  // only out_height rows are left to walk pixel by pixel.
  const std::size_t out_row = static_cast<std::size_t>(out_width) * 3;
  RgbImage out{out_width, out_height, std::vector<std::uint8_t>(out_row * out_height)};
  for (std::uint32_t y = 0; y < out_height; ++y) {
    const std::uint8_t* src = lowered.get() + in_row * y;
    std::uint8_t* dst = out.rgb.data() + out_row * y;
#if defined(__SSE2__)
    // Each pixel's sum in its own four 16-bit lanes, as pass 1 (no sum
    // passes 255 * 128 + 64); the rounding goes into the low half only, as
    // the high half is added onto it at the end.
    const __m128i zero = _mm_setzero_si128();
    const __m128i rounding = _mm_set_epi16(0, 0, 0, 0, kRowRounding, kRowRounding, kRowRounding, kRowRounding);
    const auto pixel = [&](std::uint32_t x) {
      const std::int16_t* lanes = paired.lanes.data() + std::size_t{x} * paired.pairs * 8;
      const std::uint8_t* p = src + static_cast<std::size_t>(across.first[x]) * 4;
      __m128i sum = rounding;
      for (std::uint32_t k = 0; k < paired.pairs; ++k, p += 8, lanes += 8) {
        const __m128i two = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
        sum = _mm_add_epi16(sum, _mm_mullo_epi16(two, _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes))));
      }
      sum = _mm_srli_epi16(_mm_add_epi16(sum, _mm_srli_si128(sum, 8)), kRowWeightBits);
      return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(sum, sum)));
    };
    // R, G, B and a fourth byte that the next pixel overwrites; the row's
    // last pixel stops at its three.
    for (std::uint32_t x = 0; x + 1 < out_width; ++x) {
      const std::uint32_t bytes = pixel(x);
      std::memcpy(dst + std::size_t{x} * 3, &bytes, 4);
    }
    const std::uint32_t last = pixel(out_width - 1);
    std::memcpy(dst + std::size_t{out_width - 1} * 3, &last, 3);
#else
    // With 7-bit weights a pixel's four bytes go through two multiplies, two
    // bytes apart in each 32-bit word, and no sum spills into its neighbour
    // (255 * 128 < 65536).
    constexpr std::uint32_t kLanes = 0x00ff00ffu;
    constexpr std::uint32_t kLaneRounding = (std::uint32_t{kRowRounding} << 16) | kRowRounding;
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
#endif
  }
  return out;
}

}  // namespace orvek::capture
