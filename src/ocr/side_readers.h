#pragma once
// Which side the player's team plays, from the short side labels the HUD
// shows in English or Turkish (most often at the top left). The word test is
// shared with the HUD state classifier; the words live in hud_words.h.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "capture/capture_frame.h"
#include "ocr/screen_regions.h"

namespace orvek::ocr {

inline constexpr std::string_view kSideAttacking = "attacking";
inline constexpr std::string_view kSideDefending = "defending";

/// The candidate places of a side label, tried in this order; the name is
/// the label log lines show.
inline constexpr std::array<ScreenRegion, 15> SIDE_PROBE_REGIONS{{
    {"top-left-spawn-label", 0.0, 0.015, 0.22, 0.035},
    {"top-left-spawn-tight", 0.0, 0.02, 0.18, 0.04},
    {"top-above-left-bar", 0.18, 0.0, 0.2, 0.03},
    {"top-above-right-bar", 0.55, 0.0, 0.2, 0.03},
    {"top-above-left-wide", 0.16, 0.0, 0.24, 0.04},
    {"top-above-right-wide", 0.53, 0.0, 0.24, 0.04},
    {"bot-left-hud", 0.0, 0.85, 0.28, 0.13},
    {"bot-left-bar", 0.0, 0.92, 0.4, 0.08},
    {"bot-left-wide", 0.02, 0.8, 0.3, 0.18},
    {"bot-left-shifted", 0.05, 0.86, 0.28, 0.12},
    {"top-center-sub", 0.35, 0.04, 0.3, 0.06},
    {"top-center-banner", 0.38, 0.07, 0.24, 0.06},
    {"top-center-wide", 0.3, 0.1, 0.4, 0.06},
    {"bot-center", 0.3, 0.85, 0.4, 0.13},
    {"bot-right", 0.7, 0.85, 0.3, 0.13},
}};

struct SideWordHits {
  bool attack = false;
  bool defence = false;
  friend bool operator==(const SideWordHits&, const SideWordHits&) = default;
};

/// The exact side words, each side tested on its own (both may hold). Pass
/// lower-cased, folded text; the blank-free form is derived here.
[[nodiscard]] SideWordHits match_side_words(std::string_view folded);

/// "attacking" or "defending" when exactly one side holds.
[[nodiscard]] std::optional<std::string> single_side(SideWordHits hits);

/// The side fragments ("ttack", "savun", …) of a label the engine clipped:
/// one side's fragment without the other's, else nothing. Folded text.
[[nodiscard]] std::optional<std::string> side_from_fragments(std::string_view folded);

/// "attacking" or "defending" from the first side-label region that names
/// exactly one side; nothing when the engine is not ready or no region does.
[[nodiscard]] std::optional<std::string> read_spawn_side(const capture::CaptureFrame& frame);

}  // namespace orvek::ocr
