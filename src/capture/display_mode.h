#pragma once
// The game's window mode as its settings store it, and the texts the watch
// logs about it. Exclusive full screen is the mode in which the overlay may
// not show over the game.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/registry.h"

namespace orvek::capture {

enum class DisplayMode : std::uint8_t {
  exclusive = 0,
  windowed_fullscreen = 1,
  windowed = 2,
};

[[nodiscard]] std::optional<DisplayMode> display_mode_of(std::optional<std::uint8_t> value);

/// "exclusive", "windowed_fullscreen", "windowed", or "unknown" for any other
/// value and for none.
[[nodiscard]] std::string_view display_mode_text(std::optional<std::uint8_t> value);

/// What the watch saw before the game got the focus back.
struct PreviousDisplayReading {
  enum class Kind { none_this_session, known, unknown };
  Kind kind = Kind::none_this_session;
  std::uint8_t value = 0;  // for known

  [[nodiscard]] static PreviousDisplayReading of(std::optional<std::uint8_t> reading) {
    return reading ? PreviousDisplayReading{Kind::known, *reading} : PreviousDisplayReading{Kind::unknown, 0};
  }
};

/// The log text of the saved mode at the moment the game regains the focus.
/// `current` is the value read now (nothing for unknown), `current_text` its
/// description, `shell_state_text` what the system shell says of the game.
[[nodiscard]] std::string describe_focus_return_display(PreviousDisplayReading previous,
                                                        std::optional<std::uint8_t> current,
                                                        std::string_view current_text,
                                                        std::string_view shell_state_text);

/// True when the user turned full-screen optimisations off for the game's
/// executable in its compatibility settings. Never fails: an unreadable
/// registry reads as false.
[[nodiscard]] bool check_fullscreen_optimizations_flag(platform::Registry& registry);

}  // namespace orvek::capture
