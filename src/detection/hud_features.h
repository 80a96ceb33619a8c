#pragma once
// The pixel test for the in-round HUD, which needs no text recognition: four
// patches of the frame (the bottom centre bar, the top score bar, the
// minimap corner, the centre of the view) are measured for darkness,
// brightness and colour. The match confirmation counts ticks on which
// enough of them look like the HUD; the round stages use the corner patch
// as the sign that the HUD is up.

#include <array>
#include <cstdint>

#include "capture/capture_frame.h"

namespace orvek::detection {

struct HudFeatures {
  /// F1 to F4 in that order.
  std::array<bool, 4> passed{};
  /// Mean luma and saturation of the corner patch (F3).
  double f3_luma = 0;
  double f3_saturation = 0;

  [[nodiscard]] bool f1() const { return passed[0]; }
  [[nodiscard]] bool f2() const { return passed[1]; }
  [[nodiscard]] bool f3() const { return passed[2]; }
  [[nodiscard]] bool f4() const { return passed[3]; }
  /// How many of the four passed.
  [[nodiscard]] std::uint32_t total() const;
  /// Enough for a confirmation tick: F3 and at least one more.
  [[nodiscard]] bool confirms() const { return f3() && total() >= 2; }

  friend bool operator==(const HudFeatures&, const HudFeatures&) = default;
};

/// Measures the four patches; a patch that rounds to no pixels fails, and a
/// malformed frame fails them all.
[[nodiscard]] HudFeatures compute_hud_features(const capture::CaptureFrame& frame);

}  // namespace orvek::detection
