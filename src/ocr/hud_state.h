#pragma once
// A coarse reading of the whole screen from four text regions in one call:
// which screen the game shows (agent select, loading, buy phase or none of
// these), the map and mode at the top left, the side label, the spectating
// line, buy-phase words and the top banner's text. The detection step uses
// it on entering agent select and during the buy phase.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "capture/capture_frame.h"

namespace orvek::ocr {

enum class HudScreenType : std::uint8_t { unknown, agent_select, loading, buy_phase };
/// "unknown", "agent_select", "loading", "buy_phase".
[[nodiscard]] std::string_view hud_screen_type_name(HudScreenType type);

struct HudState {
  HudScreenType type = HudScreenType::unknown;
  std::optional<std::string> map;   // one of MAP_NAMES
  std::optional<std::string> mode;  // a mode key of detect_game_mode
  std::optional<std::string> side;  // "attacking" or "defending"
  /// The top banner's start in its log-safe form, marked " (süzüldü)" when
  /// the text was filtered out.
  std::optional<std::string> banner;
  bool spectating = false;
  bool buy_words = false;
  bool cursor_hint = false;
  friend bool operator==(const HudState&, const HudState&) = default;
};

/// Reads the four regions; the defaults when the engine is not ready.
/// Watch thread only.
[[nodiscard]] HudState classify_hud_state(const capture::CaptureFrame& frame);

/// The cursor-toggle hint of agent select, or at least two score-like
/// fractions ("3/7 12/5") among the blank-separated tokens.
[[nodiscard]] bool has_cursor_hint_or_fractions(std::string_view text);

/// The map of a caption "MAP - NAME" whose name the engine misread by one
/// letter ("map - locus", "map\nbin 3"): the token after a word within one
/// edit of "map", when exactly one map name lies within one edit of it (three
/// letters at least). The end screen and agent select print the map so in
/// small spaced capitals, where a letter is often lost while the caption's
/// word reads. Pass lower-cased, folded text.
[[nodiscard]] std::optional<std::string_view> map_from_caption(std::string_view folded);

/// The side of a top-left text: only behind a side-label word ("spawn",
/// "side", …), exact words first, fragments when no exact word holds.
/// Pass lower-cased, folded text.
[[nodiscard]] std::optional<std::string> top_left_side(std::string_view folded);

}  // namespace orvek::ocr
