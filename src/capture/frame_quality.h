#pragma once
// A cheap score of how useful a frame is to show the AI: medium brightness,
// real contrast and some colour score high; fades, flashes, black
// transitions and washed-out menus score low. Read from a coarse grid of
// about 20 × 20 pixels.

#include "capture/capture_frame.h"

namespace orvek::capture {

/// Between 10 and 85; 0 for an empty frame or one whose buffer does not
/// match its size. Pure.
[[nodiscard]] double frame_quality_score(const CaptureFrame& frame);

}  // namespace orvek::capture
