#include "detection/pixel_stats.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "ocr/screen_regions.h"

namespace orvek::detection {
namespace {

constexpr std::size_t kSampleStep = 4;

double luma(const std::uint8_t* px) { return 0.299 * px[0] + 0.587 * px[1] + 0.114 * px[2]; }

bool is_usable(const ocr::RgbaImage& crop) { return crop.width > 0 && crop.height > 0 && crop.is_consistent(); }

std::size_t pixel_count(const ocr::RgbaImage& crop) {
  return static_cast<std::size_t>(crop.width) * static_cast<std::size_t>(crop.height);
}

}  // namespace

double region_luma_mean(const ocr::RgbaImage& crop) {
  if (!is_usable(crop)) return 128.0;
  const std::size_t count = pixel_count(crop);
  double sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += luma(&crop.rgba[i * 4]);
  return sum / static_cast<double>(count);
}

double region_saturation_mean(const ocr::RgbaImage& crop) {
  if (!is_usable(crop)) return 0.0;
  const std::size_t count = pixel_count(crop);
  double sum = 0;
  std::size_t used = 0;
  for (std::size_t i = 0; i < count; i += kSampleStep) {
    const std::uint8_t* px = &crop.rgba[i * 4];
    const std::uint8_t high = std::max({px[0], px[1], px[2]});
    if (high <= 10) continue;
    const std::uint8_t low = std::min({px[0], px[1], px[2]});
    sum += static_cast<double>(high - low) / high;
    ++used;
  }
  return used == 0 ? 0.0 : sum / static_cast<double>(used);
}

DarkBrightCounts region_dark_fraction(const ocr::RgbaImage& crop) {
  DarkBrightCounts counts;
  if (!is_usable(crop)) return counts;
  const std::size_t count = pixel_count(crop);
  for (std::size_t i = 0; i < count; i += kSampleStep) {
    const double y = luma(&crop.rgba[i * 4]);
    if (y < 40) ++counts.dark;
    if (y > 160) ++counts.bright;
    ++counts.sampled;
  }
  return counts;
}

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
  const std::size_t count = static_cast<std::size_t>(width) * height;
  for (std::size_t i = 0; i < count; i += kSampleStep) {
    const std::size_t x = x0 + i % width;
    const std::size_t y = y0 + i / width;
    const std::uint8_t* px = &frame.rgba[(y * frame.width + x) * 4];
    const double r = px[0];
    if (r > 120 && r > 1.8 * px[1] && r > 1.8 * px[2]) ++red;
    if (luma(px) < 45) ++dark;
    ++sampled;
  }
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
