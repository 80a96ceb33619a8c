// The reset seams of the detection step. They live with the resets because
// the reset module sits above the step.

#include "detection/detection_seams.h"
#include "detection/match_reset.h"

namespace orvek::detection {

void RealDetectionRules::reset_round_latches() { detection::reset_round_latches(); }
void RealDetectionRules::reset_match_state() { detection::reset_match_state(); }

}  // namespace orvek::detection
