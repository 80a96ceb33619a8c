#pragma once
// A frame that is (almost) black carries nothing to read: a capture back end
// that hands one out is treated as blind and the next back end is tried.

#include "capture/capture_frame.h"

namespace orvek::capture {

/// True when the mean luma of a coarse grid of at most 10 × 10 pixels is 5
/// or less (0 … 255), and for a frame with no pixels or a buffer shorter
/// than its size. Pure; any thread.
[[nodiscard]] bool is_black_frame(const CaptureFrame& frame);

}  // namespace orvek::capture
