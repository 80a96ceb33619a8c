#pragma once
// The spectator view after the player died: the lower left shows "observing"
// (or its translation) with the watched team mate's name, and a prompt to
// switch the watched player. These texts are the strongest sign of a death.
// The two readers recognise the area; the two matchers judge a text the
// callers already hold (mostly the strip text, cached per tick by the rules).

#include <optional>
#include <string>
#include <string_view>

#include "capture/capture_frame.h"

namespace orvek::ocr {

struct SpectatorStripReading {
  /// The two strip regions' texts joined by one space.
  std::optional<std::string> text;
  /// Why there is no text, for the callers' log lines: "ok", "garbage",
  /// "overlay", "ocr-yok" (engine not ready) or "a=None b=None".
  std::string status;
  friend bool operator==(const SpectatorStripReading&, const SpectatorStripReading&) = default;
};

/// The watched player's name (lower case, 2 to 20 bytes), or nothing.
[[nodiscard]] std::optional<std::string> read_spectating(const capture::CaptureFrame& frame);

/// Both spectator strips, always both recognised.
[[nodiscard]] SpectatorStripReading read_spectator_strip(const capture::CaptureFrame& frame);

/// Spectating words in any of the client's languages.
[[nodiscard]] bool match_spectate_words(std::string_view text);

/// The switch-player prompt, misreads included; never a chat line.
[[nodiscard]] bool match_switch_player_words(std::string_view text);

}  // namespace orvek::ocr
