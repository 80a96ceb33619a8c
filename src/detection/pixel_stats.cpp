#include "detection/pixel_stats.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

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
  std::uint64_t red = 0;
  std::uint64_t green = 0;
  std::uint64_t blue = 0;
  for (std::uint32_t y = 0; y < patch.height; ++y) {
    const std::uint8_t* row = pixel_of(patch, 0, y);
    const std::size_t next = std::size_t{patch.step} * 4;
    for (std::uint32_t x = 0; x < patch.width; ++x) {
      const std::uint8_t* px = row + x * next;
      red += px[0];
      green += px[1];
      blue += px[2];
    }
  }
  const double sum =
      0.299 * static_cast<double>(red) + 0.587 * static_cast<double>(green) + 0.114 * static_cast<double>(blue);
  return sum / static_cast<double>(pixel_count(patch));
}

double region_luma_mean(const ocr::RgbaImage& crop) { return region_luma_mean(whole_patch(crop)); }

double region_saturation_mean(const PixelPatch& patch) {
  if (!is_usable(patch)) return 0.0;
  double sum = 0;
  std::size_t used = 0;
  for_each_sample(patch, [&](const std::uint8_t* px) {
    const std::uint8_t high = std::max({px[0], px[1], px[2]});
    if (high <= 10) return;
    const std::uint8_t low = std::min({px[0], px[1], px[2]});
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
    if (y < 40) ++counts.dark;
    if (y > 160) ++counts.bright;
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
