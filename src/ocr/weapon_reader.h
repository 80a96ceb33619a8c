#pragma once
// The name of the weapon in hand, from the loadout label at the lower right
// of the HUD: economy evidence for the live round.

#include <optional>
#include <string>

#include "capture/capture_frame.h"

namespace orvek::ocr {

/// The first word of KILL_WEAPON_WORDS the label holds, or nothing.
[[nodiscard]] std::optional<std::string> read_equipped_weapon(const capture::CaptureFrame& frame);

}  // namespace orvek::ocr
