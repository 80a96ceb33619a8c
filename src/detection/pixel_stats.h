#pragma once
// Pixel measures of HUD crops (8-bit RGBA, packed rows) that the detection
// step's pixel checks use; luma is 0.299 R + 0.587 G + 0.114 B. The sampled
// measures take every fourth pixel in row order (the 1st, 5th, 9th ...).
//
// A frame's patch is measured where it lies: its pixels are taken in the
// order a copy of the patch would give, so the sums come out the same to the
// last bit, without the copy (at 3840x2160 the centre patch alone is 5 MB).
// On a frame whose HUD is drawn for 2160 lines or more, a frame's patch
// takes one pixel of each 2x2 square (3x3 from 3240 lines), so a measure
// costs what it costs at 1080 lines: the HUD's panels and figures are drawn
// larger by as much, and the tick measures these patches every time.

#include <cstddef>
#include <cstdint>

#include "capture/capture_frame.h"
#include "ocr/region_image.h"

namespace orvek::detection {

/// A rectangle of packed RGBA rows, `stride` pixels from one row's start to
/// the next; empty (no pixels) when `rgba` is null. `width` and `height`
/// count the patch's pixels, each the top-left one of a square of `step`
/// pixels a side.
struct PixelPatch {
  const std::uint8_t* rgba = nullptr;
  std::size_t stride = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t step = 1;
};

/// `rect` of a consistent `frame`, one pixel a square of the frame's
/// step (see above); the caller keeps `rect` inside it.
[[nodiscard]] PixelPatch frame_patch(const capture::CaptureFrame& frame, const ocr::PixelRect& rect);
/// The whole crop; empty when it is empty or malformed.
[[nodiscard]] PixelPatch whole_patch(const ocr::RgbaImage& crop);

/// Mean luma over all pixels; 128 for an empty or malformed crop.
[[nodiscard]] double region_luma_mean(const PixelPatch& patch);
[[nodiscard]] double region_luma_mean(const ocr::RgbaImage& crop);

/// Mean of (largest - smallest channel) / largest over the sampled pixels
/// whose largest channel exceeds 10; 0 when none qualifies.
[[nodiscard]] double region_saturation_mean(const PixelPatch& patch);
[[nodiscard]] double region_saturation_mean(const ocr::RgbaImage& crop);

struct DarkBrightCounts {
  std::uint64_t dark = 0;    // luma below 40
  std::uint64_t bright = 0;  // luma above 160
  std::uint64_t sampled = 0;
  friend bool operator==(const DarkBrightCounts&, const DarkBrightCounts&) = default;
};
/// Counts over the sampled pixels; the caller forms the shares.
[[nodiscard]] DarkBrightCounts region_dark_fraction(const PixelPatch& patch);
[[nodiscard]] DarkBrightCounts region_dark_fraction(const ocr::RgbaImage& crop);

struct CombatPanelScore {
  double score = 0;  // 0, 8, 15 or 25
  double dark_share = 0;
  double red_share = 0;
  friend bool operator==(const CombatPanelScore&, const CombatPanelScore&) = default;
};
/// How much the right-hand panel (x from 0.75 W, y from 0.2 H, 0.45 H high)
/// looks like the red-on-dark combat report; zeros when the panel is under
/// 2 pixels a side or the frame is malformed.
[[nodiscard]] CombatPanelScore combat_report_panel_score(const capture::CaptureFrame& frame);

}  // namespace orvek::detection
