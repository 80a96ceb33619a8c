/*
 * Judges two HUD signs by colour alone: whether the ultimate bar is mostly teal, and how many
 * portraits on each side are alive. Both turn fractions of the frame into pixel rectangles, keep
 * them inside the frame because pixel_at does not check, and reduce the pixels to a share or a
 * mean that is held against a threshold. Nothing is kept between frames. An unreadable frame gives
 * false or default counts, so callers cannot tell a bar that is not ready from one that could not
 * be read.
 */
#include "ocr/hud_pixels.h"

#include <algorithm>
#include <cmath>

#include "core/log.h"
#include "ocr/frame_pixels.h"
#include "ocr/screen_regions.h"

namespace orvek::ocr {

namespace {

constexpr std::uint32_t kMinFrameSide = 100;
constexpr double kWideAspect = 16.0 / 9.0;
constexpr double kAspectTolerance = 0.03;
constexpr double kUltReadyShare = 0.5;

constexpr double kPortraitBandTop = 0.025;
constexpr double kPortraitBandHeight = 0.035;
constexpr std::uint32_t kPortraitSlots = 5;
// A portrait is alive when it is both coloured and not dark.
constexpr std::int64_t kAliveMinLuminance = 71;
constexpr double kAliveMinSaturation = 0.22;

bool readable(const capture::CaptureFrame& frame) {
  return frame.is_consistent() && frame.width >= kMinFrameSide && frame.height >= kMinFrameSide;
}

// The channels promote to int, so g - r can go negative without wrapping. The lead of green over
// red is a test of its own: (145, 200, 180) meets the other three limits but fails with a lead of
// 55.
bool is_teal(Rgb8 p) { return p.g >= 181 && p.b >= 131 && p.r < 150 && p.g - p.r >= 61; }

// The spread of the channels over the highest one, 0 to 1: (200, 150, 100) gives 0.5. Black has no
// highest channel to divide by and counts as 0.
double saturation(Rgb8 p) {
  const int high = std::max({p.r, p.g, p.b});
  const int low = std::min({p.r, p.g, p.b});
  return high == 0 ? 0.0 : static_cast<double>(high - low) / high;
}

}  // namespace

bool read_ult_ready(const capture::CaptureFrame& frame) {
  if (!readable(frame)) return false;
  const double aspect = static_cast<double>(frame.width) / static_cast<double>(frame.height);
  // The bar's fractions are applied to the frame directly, without the mapping the portraits get
  // from hud_span_on_frame, so other shapes are refused: 1366x768 (1.779) passes, 1920x1200 (1.6)
  // does not.
  if (std::abs(aspect - kWideAspect) > kAspectTolerance) return false;
  static constexpr ScreenRegion kBar = *screen_region("ult_bar");
  const std::uint32_t x0 = fraction_to_pixels(kBar.x, frame.width);
  const std::uint32_t y0 = fraction_to_pixels(kBar.y, frame.height);
  const std::uint32_t bw = fraction_to_pixels(kBar.w, frame.width);
  const std::uint32_t bh = fraction_to_pixels(kBar.h, frame.height);
  if (bw == 0 || bh == 0) return false;
  // Added in 64 bits so that the sums cannot wrap and pass the check.
  if (static_cast<std::uint64_t>(x0) + bw > frame.width || static_cast<std::uint64_t>(y0) + bh > frame.height) {
    return false;
  }
  std::uint64_t teal = 0;
  for (std::uint32_t y = y0; y < y0 + bh; ++y) {
    for (std::uint32_t x = x0; x < x0 + bw; ++x) teal += is_teal(pixel_at(frame, x, y)) ? 1 : 0;
  }
  const double share = static_cast<double>(teal) / (static_cast<double>(bw) * bh);
  if (share <= kUltReadyShare) return false;
  log::info("ocr-ult", "Ultimate READY (X çubuğu teal={:.0f}%)", share * 100.0);
  return true;
}

std::uint8_t count_alive_portraits(const capture::CaptureFrame& frame, double x_from, double x_to) {
  if (!frame.is_consistent()) return 0;
  // At a height of 1080 the band starts at row 27 and is 37 rows high, so it ends with row 63.
  const std::uint32_t y0 = fraction_to_pixels(kPortraitBandTop, frame.height);
  const std::uint32_t y_end =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(y0) +
                                                             fraction_to_pixels(kPortraitBandHeight, frame.height),
                                                         frame.height));
  const FrameSpan columns = hud_span_on_frame(frame.width, frame.height, x_from, x_to - x_from);
  const std::uint32_t xa = fraction_to_pixels(columns.x, frame.width);
  const std::uint32_t xb = fraction_to_pixels(columns.x + columns.w, frame.width);
  if (xb <= xa) return 0;
  const std::uint32_t span = xb - xa;
  // Each slot samples the middle half of its fifth of the span, away from
  // the frames between portraits.
  const std::uint32_t pitch = span / kPortraitSlots;
  // For a span of 480 the pitch is 96, the offset 24 and the width 48, so slot 1 samples columns
  // 120 to 167 of the span. A span under 10 gives a width of 0 and no portrait counts as alive.
  const std::uint32_t offset = span / 20;
  const std::uint32_t sample_width = span / 10;
  std::uint8_t alive = 0;
  for (std::uint32_t slot = 0; slot < kPortraitSlots; ++slot) {
    const std::uint64_t sx = static_cast<std::uint64_t>(xa) + offset + static_cast<std::uint64_t>(slot) * pitch;
    const std::uint64_t sx_end = std::min<std::uint64_t>(sx + sample_width, frame.width);
    std::int64_t luminance_sum = 0;
    double saturation_sum = 0;
    std::uint64_t count = 0;
    for (std::uint32_t y = y0; y < y_end; ++y) {
      for (std::uint64_t x = sx; x < sx_end; ++x) {
        const Rgb8 p = pixel_at(frame, static_cast<std::uint32_t>(x), y);
        luminance_sum += static_cast<std::int64_t>((static_cast<double>(p.r) + p.g + p.b) / 3.0);
        // Saturation is averaged per pixel, not taken from the mean colour, so differently
        // coloured areas do not cancel out to grey.
        saturation_sum += saturation(p);
        ++count;
      }
    }
    // A slot with no pixels, such as one past the right edge, counts as not alive and must not
    // reach the divisions.
    if (count == 0) continue;
    // Whole-number division, so a mean of 70.9 becomes 70 and fails the limit of 71.
    const std::int64_t mean_luminance = luminance_sum / static_cast<std::int64_t>(count);
    const double mean_saturation = saturation_sum / static_cast<double>(count);
    if (mean_luminance >= kAliveMinLuminance && mean_saturation > kAliveMinSaturation) ++alive;
  }
  return alive;
}

AliveCounts read_alive_counts(const capture::CaptureFrame& frame) {
  if (!readable(frame)) return {};
  // The two ranges mirror each other about the middle, each 0.25 wide, which makes a slot 0.05.
  const AliveCounts counts{count_alive_portraits(frame, 0.21, 0.46), count_alive_portraits(frame, 0.54, 0.79)};
  log::info("hud-alive", "left={} right={} (sat>0.22 & lum>70 gate)", counts.left, counts.right);
  return counts;
}

}  // namespace orvek::ocr
