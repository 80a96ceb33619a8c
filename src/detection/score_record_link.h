#pragma once
// The match record's side of the score readers' link: the committed score
// they read comes from ScoreMarks, and what they hand over is applied by the
// score latches and the counterless-title rule at the moment they hand it.
//
// Watch thread.

#include "ocr/score_read_link.h"

namespace orvek::detection {

/// The one link every caller of the score readers passes.
[[nodiscard]] ocr::ScoreReadLink& score_record_link();

}  // namespace orvek::detection
