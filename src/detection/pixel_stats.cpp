#include "detection/pixel_stats.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ocr/pixel_channels.h"
#include "ocr/screen_regions.h"

namespace orvek::detection {
namespace {

constexpr std::uint32_t kSampleStep = 4;

double luma(const std::uint8_t* px) { return 0.299 * px[0] + 0.587 * px[1] + 0.114 * px[2]; }

bool is_usable(const PixelPatch& patch) { return patch.rgba != nullptr && patch.width > 0 && patch.height > 0; }

std::size_t pixel_count(const PixelPatch& patch) {
  return static_cast<std::size_t>(patch.width) * static_cast<std::size_t>(patch.height);
}

const std::uint8_t* pixel_of(const PixelPatch& patch, std::uint32_t x, std::uint32_t y) {
  return patch.rgba + (static_cast<std::size_t>(y) * patch.step * patch.stride + std::size_t{x} * patch.step) * 4;
}

struct ChannelSums {
  std::uint64_t red = 0;
  std::uint64_t green = 0;
  std::uint64_t blue = 0;
};

#if defined(__SSE2__)
// The channel sums of a row's first pixels, sixteen bytes at a time: each
// channel's bytes are masked out of the four pixels and summed by
// _mm_sad_epu8 (whole numbers, so the sums are those of the scalar loop).
// With a step of 2 only the first and third pixel of the four are the
// patch's. Returns how many of the row's `count` pixels were taken; a wider
// step takes none.
std::uint32_t add_channels_sixteen_bytes_at_a_time(const std::uint8_t* row, std::uint32_t count, std::uint32_t step,
                                                   ChannelSums& sums) {
  if (step > 2) return 0;
  const std::uint32_t per_load = 4 / step;
  const __m128i pixels = step == 1 ? _mm_set1_epi32(-1) : _mm_set_epi32(0, -1, 0, -1);
  const __m128i red_mask = _mm_and_si128(pixels, _mm_set1_epi32(0xff));
  const __m128i zero = _mm_setzero_si128();
  __m128i red = zero;
  __m128i green = zero;
  __m128i blue = zero;
  std::uint32_t x = 0;
  // A load takes a sample's pixel and the three after it; the loop stops
  // before a load would reach past the row's last sample, so nothing beyond
  // the patch is read.
  const std::size_t last = std::size_t{count - 1} * step;
  for (; std::size_t{x} * step + 3 <= last; x += per_load) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + std::size_t{x} * step * 4));
    red = _mm_add_epi64(red, _mm_sad_epu8(_mm_and_si128(v, red_mask), zero));
    green = _mm_add_epi64(green, _mm_sad_epu8(_mm_and_si128(_mm_srli_epi32(v, 8), red_mask), zero));
    blue = _mm_add_epi64(blue, _mm_sad_epu8(_mm_and_si128(_mm_srli_epi32(v, 16), red_mask), zero));
  }
  const auto total = [](__m128i lanes) {
    std::uint64_t halves[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(halves), lanes);
    return halves[0] + halves[1];
  };
  sums.red += total(red);
  sums.green += total(green);
  sums.blue += total(blue);
  return x;
}
#endif

// The HUD is drawn for this many lines and scales with the frame.
constexpr std::uint32_t kHudDrawnLines = 1080;

// The side of the square a patch takes one pixel of: 1 below twice the
// HUD's lines, 2 from 2160 lines.
std::uint32_t frame_step(const capture::CaptureFrame& frame) {
  const auto hud_lines = static_cast<std::uint32_t>(ocr::hud_drawn_lines(frame.width, frame.height));
  return std::max<std::uint32_t>(1, hud_lines / kHudDrawnLines);
}

std::uint32_t stepped(std::uint32_t side, std::uint32_t step) { return (side + step - 1) / step; }

// Every fourth pixel of the patch as if its rows were packed one after the
// other (the 1st, 5th, 9th ...), so a sample may sit at a row's start or
// end; walked without a division per sample.
template <typename Visit>
void for_each_sample(const PixelPatch& patch, Visit&& visit) {
  const std::size_t count = pixel_count(patch);
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  for (std::size_t i = 0; i < count; i += kSampleStep) {
    visit(pixel_of(patch, x, y));
    x += kSampleStep;
    while (x >= patch.width) {
      x -= patch.width;
      ++y;
    }
  }
}

}  // namespace

PixelPatch frame_patch(const capture::CaptureFrame& frame, const ocr::PixelRect& rect) {
  const std::uint32_t step = frame_step(frame);
  return PixelPatch{frame.rgba.data() + (static_cast<std::size_t>(rect.y) * frame.width + rect.x) * 4, frame.width,
                    stepped(rect.width, step), stepped(rect.height, step), step};
}

PixelPatch whole_patch(const ocr::RgbaImage& crop) {
  if (crop.width == 0 || crop.height == 0 || !crop.is_consistent()) return {};
  return PixelPatch{crop.rgba.data(), crop.width, crop.width, crop.height};
}

double region_luma_mean(const PixelPatch& patch) {
  if (!is_usable(patch)) return 128.0;
  // Whole sums of each channel, weighted once at the end: the mean to the
  // last bit of a double, where a running sum of each pixel's luma carries
  // a rounding a pixel (and waits on the one before, which made the centre
  // patch of a 3840x2160 frame cost milliseconds).
  ChannelSums sums;
  const std::size_t next = std::size_t{patch.step} * 4;
  for (std::uint32_t y = 0; y < patch.height; ++y) {
    const std::uint8_t* row = pixel_of(patch, 0, y);
    std::uint32_t x = 0;
#if defined(__SSE2__)
    x = add_channels_sixteen_bytes_at_a_time(row, patch.width, patch.step, sums);
#endif
    for (; x < patch.width; ++x) {
      const std::uint8_t* px = row + x * next;
      sums.red += px[0];
      sums.green += px[1];
      sums.blue += px[2];
    }
  }
  const double sum = 0.299 * static_cast<double>(sums.red) + 0.587 * static_cast<double>(sums.green) +
                     0.114 * static_cast<double>(sums.blue);
  return sum / static_cast<double>(pixel_count(patch));
}

double region_luma_mean(const ocr::RgbaImage& crop) { return region_luma_mean(whole_patch(crop)); }

double region_saturation_mean(const PixelPatch& patch) {
  if (!is_usable(patch)) return 0.0;
  double sum = 0;
  std::size_t used = 0;
  for_each_sample(patch, [&](const std::uint8_t* px) {
    const int high = ocr::brightest_channel(px);
    if (high <= 10) return;
    const int low = ocr::darkest_channel(px);
    sum += static_cast<double>(high - low) / high;
    ++used;
  });
  return used == 0 ? 0.0 : sum / static_cast<double>(used);
}

double region_saturation_mean(const ocr::RgbaImage& crop) { return region_saturation_mean(whole_patch(crop)); }

DarkBrightCounts region_dark_fraction(const PixelPatch& patch) {
  DarkBrightCounts counts;
  if (!is_usable(patch)) return counts;
  for_each_sample(patch, [&](const std::uint8_t* px) {
    const double y = luma(px);
    counts.dark += y < 40;
    counts.bright += y > 160;
    ++counts.sampled;
  });
  return counts;
}

DarkBrightCounts region_dark_fraction(const ocr::RgbaImage& crop) { return region_dark_fraction(whole_patch(crop)); }

CombatPanelScore combat_report_panel_score(const capture::CaptureFrame& frame) {
  if (!frame.is_consistent()) return {};
  // The panel keeps to the right edge: its columns follow the HUD layout.
  const ocr::FrameSpan columns = ocr::hud_span_on_frame(frame.width, frame.height, 0.75, 0.25);
  const auto x0 = std::min(static_cast<std::uint32_t>(std::floor(columns.x * frame.width)), frame.width);
  const std::uint32_t width = frame.width - x0;
  const auto y0 = static_cast<std::uint32_t>(std::floor(0.2 * frame.height));
  const auto height = static_cast<std::uint32_t>(std::floor(0.45 * frame.height));
  if (width < 2 || height < 2) return {};

  std::uint64_t red = 0;
  std::uint64_t dark = 0;
  std::uint64_t sampled = 0;
  for_each_sample(frame_patch(frame, ocr::PixelRect{x0, y0, width, height}), [&](const std::uint8_t* px) {
    const double r = px[0];
    if (r > 120 && r > 1.8 * px[1] && r > 1.8 * px[2]) ++red;
    if (luma(px) < 45) ++dark;
    ++sampled;
  });
  CombatPanelScore out;
  out.red_share = static_cast<double>(red) / static_cast<double>(sampled);
  out.dark_share = static_cast<double>(dark) / static_cast<double>(sampled);
  if (out.red_share > 0.015 && out.dark_share > 0.4) {
    out.score = 25;
  } else if (out.red_share > 0.008 && out.dark_share > 0.35) {
    out.score = 15;
  } else if (out.dark_share > 0.3) {
    out.score = 8;
  }
  return out;
}

}  // namespace orvek::detection
