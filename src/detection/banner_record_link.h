#pragma once
// The match record's side of the round-banner reader's link: the banner notes
// and the side rule take the titles, the spike plant and the side hint, and
// a named map fills the match's map while it is empty.
//
// Watch thread.

#include "screens/banner_record_link.h"

namespace orvek::detection {

/// The one link every caller of the round-banner reader passes.
[[nodiscard]] screens::BannerRecordLink& banner_record_link();

}  // namespace orvek::detection
