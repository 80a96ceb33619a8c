#pragma once
// Where the fatal damage came from: the game tints the screen edge on the
// side of the damage red. The reader looks for that tint in eight border
// sectors of the frame, from pixels alone.

#include <optional>
#include <string>

#include "capture/capture_frame.h"

namespace orvek::screens {

/// The name of the sector with the largest share of red pixels ("front",
/// "front-right", ..., "front-left") when that share is above 0.06.
[[nodiscard]] std::optional<std::string> read_direction_sector(const capture::CaptureFrame& frame);

}  // namespace orvek::screens
