#pragma once
// The agent the player hovers or has picked, from the info card at the top
// right of the agent-select screen. The card often shows gold letters on a
// gold background, so the reader tries a fixed series of preparations and
// stops at the first that names exactly one agent; ability names and
// stronger gold masks are the fallbacks. Watch thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "capture/capture_frame.h"
#include "ocr/region_image.h"

namespace orvek::screens {

struct AgentHoverRead {
  std::string agent;       // one of AGENT_NAMES
  bool role_seen = false;  // a role word stood on the card
  friend bool operator==(const AgentHoverRead&, const AgentHoverRead&) = default;
};

/// Nothing when the engine is not ready or no preparation finds an agent.
/// A card showing a role word also reads the player's own card
/// (capture_self_user_name).
[[nodiscard]] std::optional<AgentHoverRead> read_agent_hover(const capture::CaptureFrame& frame);

/// Warm letters: R >= 160, G >= 120 and R - B >= 31.
[[nodiscard]] constexpr bool is_warm_letter_pixel(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return r >= 160 && g >= 120 && r - b >= 31;
}

/// One gold mask: R and G at least their limits, R - B above the margin.
struct GoldProbe {
  std::string_view name;
  std::uint8_t min_r;
  std::uint8_t min_g;
  int margin;
  std::uint32_t scale;
};

inline constexpr std::array<GoldProbe, 5> kGoldProbes{{
    {"gold180-s1", 180, 150, 50, 1},
    {"gold200-s1", 200, 170, 60, 1},
    {"gold180-s3", 180, 150, 50, 3},
    {"gold200-s3", 200, 170, 60, 3},
    {"gold220-s3", 220, 190, 70, 3},
}};

[[nodiscard]] constexpr bool is_gold_letter_pixel(const GoldProbe& probe, std::uint8_t r, std::uint8_t g,
                                                  std::uint8_t b) {
  return r >= probe.min_r && g >= probe.min_g && r - b > probe.margin;
}

/// Matching pixels black, the rest white, alpha 255: dark letters on white.
void warm_transform(ocr::RgbaImage& image);
void gold_transform(ocr::RgbaImage& image, const GoldProbe& probe);

}  // namespace orvek::screens
