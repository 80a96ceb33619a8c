#pragma once
// Where the native overlay's windows go: the card window at the top right of
// the game's monitor, scaled for its DPI, and the force-compose sentinel on
// that monitor's top-right pixel. Pure arithmetic.

#include <cstdint>
#include <utility>

#include "display/overlay_display_state.h"
#include "platform/window_id.h"

namespace orvek::display {

inline constexpr int kHostWidth = 480;
inline constexpr int kHostHeight = 760;
inline constexpr int kHostMargin = 20;

/// A reported DPI below 97 counts as 96.
[[nodiscard]] int effective_dpi(int dpi) noexcept;

/// round(value * scale), halves away from zero, saturated to 32 bits (NaN gives 0).
[[nodiscard]] std::int32_t scale_pixels(int value, float scale) noexcept;

struct HostSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t margin = 0;
  friend bool operator==(const HostSize&, const HostSize&) = default;
};

[[nodiscard]] HostSize host_size(int dpi) noexcept;

/// The card window's frame: `margin` in from the known monitor's top-right
/// corner, else from the primary screen's.
[[nodiscard]] platform::Rect host_frame(int dpi, MonitorEdges monitor, int primary_screen_width) noexcept;

/// The sentinel's top-left corner: one pixel left of the anchor's right edge
/// (saturating), at its top edge.
[[nodiscard]] std::pair<std::int32_t, std::int32_t> sentinel_origin(MonitorEdges anchor) noexcept;

}  // namespace orvek::display
