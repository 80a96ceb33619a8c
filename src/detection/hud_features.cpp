/*
 * Measures four frame patches and turns each into a pass or fail. Every patch is first converted
 * from fractions to a pixel rectangle clipped to the frame, then judged by its dark and bright
 * shares or by its mean luma and saturation. No state is kept between frames.
 */
#include "detection/hud_features.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "detection/pixel_stats.h"
#include "ocr/region_image.h"
#include "ocr/screen_regions.h"

namespace orvek::detection {
namespace {

// A patch as fractions of the frame; a height of 0 runs to the bottom edge.
struct Patch {
  double x;
  double y;
  double width;
  double height;
};

constexpr Patch kBottomBar{0.35, 0.9, 0.3, 0};
constexpr Patch kTopBar{0.42, 0, 0.16, 0.05};
constexpr Patch kMinimapCorner{0, 0.75, 0.14, 0};
constexpr Patch kCentre{0.3, 0.3, 0.4, 0.4};

// Horizontal fractions go through hud_span_on_frame, vertical ones apply to the frame height
// directly. At a height of 1080, the bottom bar starts at row 972 and its zero height becomes the
// remaining 108 rows.
std::optional<PixelPatch> frame_patch_of(const capture::CaptureFrame& frame, const Patch& patch) {
  const ocr::FrameSpan columns = ocr::hud_span_on_frame(frame.width, frame.height, patch.x, patch.width);
  const auto x = static_cast<std::uint32_t>(std::lround(columns.x * frame.width));
  const auto y = static_cast<std::uint32_t>(std::lround(patch.y * frame.height));
  // Must come before the subtractions below, which are unsigned and would wrap for a start beyond
  // the edge.
  if (x >= frame.width || y >= frame.height) return std::nullopt;
  const auto wanted_w = static_cast<std::uint32_t>(std::lround(columns.w * frame.width));
  const auto wanted_h =
      patch.height == 0 ? frame.height - y : static_cast<std::uint32_t>(std::lround(patch.height * frame.height));
  const std::uint32_t w = std::min(wanted_w, frame.width - x);
  const std::uint32_t h = std::min(wanted_h, frame.height - y);
  if (w == 0 || h == 0) return std::nullopt;
  return frame_patch(frame, ocr::PixelRect{x, y, w, h});
}

struct Shares {
  double dark = 0;
  double bright = 0;
};

Shares shares_of(const PixelPatch& patch) {
  const DarkBrightCounts counts = region_dark_fraction(patch);
  // Avoids dividing by zero; the zero shares returned then fail the minimum dark share.
  if (counts.sampled == 0) return {};
  const auto n = static_cast<double>(counts.sampled);
  return {static_cast<double>(counts.dark) / n, static_cast<double>(counts.bright) / n};
}

bool dark_bar(const std::optional<PixelPatch>& patch, double min_dark, double min_bright, double max_bright) {
  if (!patch) return false;
  const Shares s = shares_of(*patch);
  // Brightness needs both bounds: a fully black patch has no bright share and fails, as does one
  // that is too bright. For the bottom bar, 50% dark with 10% bright passes, 50% dark with 35%
  // bright does not.
  return s.dark > min_dark && s.bright > min_bright && s.bright < max_bright;
}

}  // namespace

std::uint32_t HudFeatures::total() const {
  return static_cast<std::uint32_t>(std::count(passed.begin(), passed.end(), true));
}

HudFeatures compute_hud_features(const capture::CaptureFrame& frame) {
  HudFeatures features;
  if (!frame.is_consistent()) return features;
  features.passed[0] = dark_bar(frame_patch_of(frame, kBottomBar), 0.35, 0.02, 0.3);
  features.passed[1] = dark_bar(frame_patch_of(frame, kTopBar), 0.4, 0.01, 0.25);
  if (const auto corner = frame_patch_of(frame, kMinimapCorner)) {
    // Both means are stored even when the corner test fails, so the caller can still read the
    // measured values.
    features.f3_luma = region_luma_mean(*corner);
    features.f3_saturation = region_saturation_mean(*corner);
    features.passed[2] = features.f3_saturation < 0.25 && features.f3_luma > 15 && features.f3_luma < 110;
  }
  if (const auto centre = frame_patch_of(frame, kCentre)) {
    features.passed[3] = region_saturation_mean(*centre) > 0.08 && region_luma_mean(*centre) > 25;
  }
  return features;
}

}  // namespace orvek::detection
