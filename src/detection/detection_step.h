#pragma once
// The detection step: the watch loop hands it each tick's frame and gets back
// what happened in that tick. It reads the force-end request, keeps the tick
// counter and the score cache key, keeps the side, the round counter and the
// committed score in line with the HUD score, and ends the match when the
// committed score meets the mode's rule. Only the step and reset_detection
// write the phase byte.
//
// Watch thread only, one tick at a time.

#include "capture/capture_frame.h"
#include "detection/detection_seams.h"
#include "detection/step_state.h"

namespace orvek::detection {

/// One tick over the given seams.
[[nodiscard]] DetectionTickResult run_detection_tick(const capture::CaptureFrame& frame, DetectionReaders& readers,
                                                     DetectionRules& rules);
/// One tick over the real readers and rules.
[[nodiscard]] DetectionTickResult run_detection_tick(const capture::CaptureFrame& frame);

}  // namespace orvek::detection
