#pragma once
// The early stages of the detection step that keep the round counter, the
// side and the committed score in line with the HUD score.
//
// Watch thread only, inside one detection step.

#include <optional>

#include "capture/capture_frame.h"
#include "detection/detection_seams.h"
#include "detection/step_state.h"

namespace orvek::detection {

void reconcile_sides(DetectionRules& rules);
[[nodiscard]] std::optional<DetectionTickResult> match_end_by_score(const TickContext& tick, DetectionRules& rules);
[[nodiscard]] std::optional<DetectionTickResult> score_sync(const capture::CaptureFrame& frame, TickContext& tick,
                                                            DetectionReaders& readers, DetectionRules& rules);

}  // namespace orvek::detection
