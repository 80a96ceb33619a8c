#pragma once
// The match record's side of the presentation-screen reader's link: the side
// the header shows and, before the first round, the map go into the record,
// the map is noted for the agent-select wipe, and the agent-select latch is
// dropped once the presentation screen is up before the first round.
//
// Watch thread.

#include "screens/presentation_record_link.h"

namespace orvek::detection {

/// The one link every caller of the presentation-screen reader passes.
[[nodiscard]] screens::PresentationRecordLink& presentation_record_link();

}  // namespace orvek::detection
