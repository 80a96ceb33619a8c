#pragma once
// The game mode as the HUD names it: a caption at the top, the top-left
// corner, the presentation subtitle, the buy menu or the top centre. The
// detection rules steer by the mode (round counts, match end by score, modes
// without rounds), so a text that names several modes at once (the play
// menu's carousel) never yields one, and the Gauntlet mode only behind its
// switch.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "capture/capture_frame.h"

namespace orvek::ocr {

/// The mode key of the first region that names exactly one mode, or nothing.
[[nodiscard]] std::optional<std::string> read_top_left_hud(const capture::CaptureFrame& frame);

/// Nothing for a carousel (two or more modes named), else `detect_game_mode`.
[[nodiscard]] std::optional<std::string> classify_top_left_text(std::string_view text);

/// The program's key of the mode the text names ("spike_rush", "competitive",
/// ..., or "gauntlet" with ORVEK_GAUNTLET_UNCOACHED on), or nothing.
[[nodiscard]] std::optional<std::string> detect_game_mode(std::string_view text);

/// True when the text names two or more different modes. Pass lower-cased,
/// folded text.
[[nodiscard]] bool match_mode_keys(std::string_view text);

/// When the Gauntlet notice was last logged, so it is logged at most every 30 s.
class ModeLineState {
 public:
  static ModeLineState& instance();
  /// Process clock ms of the last Gauntlet notice; 0 for none.
  std::atomic<std::uint64_t> gauntlet_notice_at{0};
  void reset_for_test() { gauntlet_notice_at.store(0); }

 private:
  ModeLineState() = default;
};

}  // namespace orvek::ocr
