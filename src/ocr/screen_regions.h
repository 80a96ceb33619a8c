#pragma once
// Named rectangles of the game frame, as fractions of its width and height,
// so one table serves every resolution: pixels are always computed from the
// frame in hand. The fractions are those of a 16:9 frame; hud_span_on_frame
// carries them over to frames of another shape.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvek::ocr {

struct ScreenRegion {
  std::string_view name;
  double x = 0;  // left edge, fraction of the frame width
  double y = 0;  // top edge, fraction of the frame height
  double w = 0;
  double h = 0;
};

/// The regions most readers use, by name or by position (the order is fixed).
inline constexpr std::array<ScreenRegion, 20> SCREEN_REGIONS{{
    {"score_win_left", 0.405, 0.028, 0.078, 0.052},
    {"score_win_right", 0.545, 0.028, 0.098, 0.052},
    {"score_strip_wide", 0.40, 0.025, 0.20, 0.05},
    {"score_strip_tight", 0.41, 0.025, 0.18, 0.05},
    {"score_strip_medium", 0.39, 0.02, 0.22, 0.06},
    {"round_banner", 0.25, 0.13, 0.5, 0.14},
    {"round_transition_banner", 0.25, 0.13, 0.5, 0.18},
    {"match_end_title", 0.2, 0.04, 0.6, 0.18},
    {"match_end_sub", 0.1, 0.2, 0.8, 0.12},
    // From the armour badge to past the health digits (stretched captures
    // put the digits as far left as 0.267).
    {"hp_numeral", 0.255, 0.915, 0.125, 0.08},
    // The spectated player's panel: the name and the switch-player prompt
    // under it, then the prompt's line alone.
    {"spectator_strip_a", 0.0, 0.755, 0.21, 0.06},
    {"spectator_strip_b", 0.0, 0.785, 0.21, 0.03},
    {"agent_ability_hud", 0.3, 0.85, 0.45, 0.13},
    {"agent_buy_menu_right", 0.7, 0.3, 0.3, 0.55},
    {"agent_bottom_left_name", 0.0, 0.78, 0.3, 0.2},
    {"top_bar_full", 0.0, 0.0, 1.0, 0.12},
    {"ult_bar", 0.57, 0.963, 0.036, 0.01},
    {"round_timer", 0.46, 0.025, 0.08, 0.04},
    {"loadout_label", 0.88, 0.7, 0.11, 0.14},
    {"credits_candidate", 0.9, 0.95, 0.09, 0.035},
}};

/// The built-in region of that name, or nothing.
[[nodiscard]] constexpr std::optional<ScreenRegion> screen_region(std::string_view name) {
  for (const auto& region : SCREEN_REGIONS) {
    if (region.name == name) return region;
  }
  return std::nullopt;
}

/// The shape the HUD is laid out on, whatever the frame's shape.
inline constexpr double kHudLayoutAspect = 16.0 / 9.0;
/// A region whose centre lies this close to a side of the 16:9 layout belongs
/// to that side (minimap, kill feed, credits); the others sit in the middle
/// (score strip, timer, health, banners).
inline constexpr double kHudSideBand = 0.25;

/// Smaller pictures are no game screen (crops, test patterns): their columns
/// are taken as given.
inline constexpr std::uint32_t kHudLayoutMinWidth = 640;
inline constexpr std::uint32_t kHudLayoutMinHeight = 360;

/// The lines the HUD is drawn for: the frame's height, or on a frame taller
/// than 16:9 its width's share (a 1920x1200 frame draws the HUD as 1920x1080
/// does).
[[nodiscard]] constexpr double hud_drawn_lines(std::uint32_t frame_width, std::uint32_t frame_height) noexcept {
  return std::min(static_cast<double>(frame_height), frame_width / kHudLayoutAspect);
}

/// A horizontal stretch of the frame, as fractions of its width.
struct FrameSpan {
  double x = 0;
  double w = 0;
};

/// Where the columns [x, x + w) of the 16:9 layout lie on a frame of this
/// size. The game sizes its HUD by the frame height and lays it out on a
/// 16:9 canvas that tall (measured on 16:10 screenshots: the strip, timer and
/// health grow by 1200/1080 and stay centred, the minimap and the combat
/// report keep to their edges). So rows need no mapping, and columns are
/// scaled by the canvas-to-frame width ratio about the centre or about the
/// side the region belongs to, then cut at the frame's edges. On a 16:9
/// frame, and on a picture smaller than a screen, the span comes back
/// unchanged.
[[nodiscard]] constexpr FrameSpan hud_span_on_frame(std::uint32_t frame_width, std::uint32_t frame_height, double x,
                                                    double w) noexcept {
  if (frame_width < kHudLayoutMinWidth || frame_height < kHudLayoutMinHeight) return {x, w};
  const double stretch = kHudLayoutAspect * frame_height / frame_width;
  // Within a thousandth of 16:9 (1919x1079 and the like) the columns stay
  // exactly where they were measured.
  if (stretch > 0.999 && stretch < 1.001) return {x, w};
  const double centre = x + w / 2;
  double left = 0.5 + (x - 0.5) * stretch;
  if (centre < kHudSideBand) left = x * stretch;
  if (centre > 1 - kHudSideBand) left = 1 - (1 - x) * stretch;
  const double right = std::clamp(left + w * stretch, 0.0, 1.0);
  left = std::clamp(left, 0.0, 1.0);
  return {left, right - left};
}

}  // namespace orvek::ocr
