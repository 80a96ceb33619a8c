#pragma once
// The stages of a confirmed tick after the match-end probes: the round-banner
// stage with the in-round pre-checks, the live-round death evidence, the
// phase switch around the round cycle, the round end, and the tail that
// stores the new phase and builds the tick's result.
//
// Watch thread only, inside one detection step.

#include "capture/capture_frame.h"
#include "detection/detection_seams.h"
#include "detection/detection_step.h"
#include "detection/game_state.h"

namespace orvek::detection {

/// Everything of a confirmed tick after the match-end probes. Always returns
/// the tick's result, fully written.
[[nodiscard]] DetectionTickResult run_round_stages(const capture::CaptureFrame& frame, const TickContext& tick,
                                                   DetectionReaders& readers, DetectionRules& rules);

}  // namespace orvek::detection
