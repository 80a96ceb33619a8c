#pragma once
// Named rectangles of the game frame, as fractions of its width and height,
// so one table serves every resolution: pixels are always computed from the
// frame in hand.

#include <array>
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
    {"score_strip_wide", 0.3, 0.02, 0.4, 0.08},
    {"score_strip_tight", 0.36, 0.02, 0.28, 0.08},
    {"score_strip_medium", 0.38, 0.02, 0.24, 0.08},
    {"round_banner", 0.25, 0.13, 0.5, 0.14},
    {"round_transition_banner", 0.25, 0.13, 0.5, 0.18},
    {"match_end_title", 0.2, 0.04, 0.6, 0.18},
    {"match_end_sub", 0.1, 0.2, 0.8, 0.12},
    {"hp_numeral", 0.255, 0.915, 0.125, 0.08},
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

}  // namespace orvek::ocr
