#pragma once
// Cutting the game's client area out of a captured image. The screen paths
// copy a whole display, and window capture includes a windowed game's title
// bar and borders; what the readers get is only the game's own picture.

#include <cstdint>

#include "capture/capture_frame.h"
#include "capture/capture_state.h"

namespace orvek::capture {

/// A rectangle this narrow or low is no game picture (a misread or a window
/// being built), so frames are never cut down to one.
inline constexpr std::int32_t kMinCropSide = 100;

/// The `width` × `height` pixels at (`x`, `y`); the rectangle must lie inside
/// the frame. Pure.
[[nodiscard]] CaptureFrame cut_frame(const CaptureFrame& frame, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                     std::uint32_t height);

/// A screen-path frame whose top-left pixel is desktop point (`origin_x`,
/// `origin_y`), cut to `client`. Returned whole when the client area is
/// unknown or 100 pixels or less on a side, when its part inside the frame is
/// under 100 pixels on a side, or when that part is the whole frame. Pure.
[[nodiscard]] CaptureFrame crop_to_client(CaptureFrame frame, const ClientRect& client, std::int32_t origin_x,
                                          std::int32_t origin_y);

}  // namespace orvek::capture
