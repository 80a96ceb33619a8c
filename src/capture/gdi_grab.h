#pragma once
// The last capture back end: a plain, slow grab of a whole display, used
// when neither window capture nor desktop duplication gave a frame.

#include <cstdint>

#include "capture/capture_frame.h"
#include "core/result.h"
#include "platform/frame_grabber.h"

namespace orvek::capture {

struct ScreenGrab {
  CaptureFrame frame;
  /// Desktop coordinates of the grabbed display's top-left corner.
  std::int32_t origin_x = 0;
  std::int32_t origin_y = 0;
};

/// Grabs the first listed display (the primary one). Errors (detail is the
/// message): "capture_gdi_no_screens" ("Failed to get screens: …", "No screen
/// found"), "capture_gdi_failed" ("Failed to capture screen: …", "Failed to
/// create image from capture"). Watch thread.
[[nodiscard]] Result<ScreenGrab> capture_gdi_fallback(platform::ScreenCaptureBackend& backend);

}  // namespace orvek::capture
