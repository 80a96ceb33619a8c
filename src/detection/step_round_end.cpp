// The round end of a live round and the tail of every confirmed tick.

#include "detection/round_stages.h"

#include "detection/match_context.h"

namespace orvek::detection {

DetectionTickResult run_round_stages(const capture::CaptureFrame&, const TickContext& tick, DetectionReaders&,
                                     DetectionRules&) {
  auto& statics = detection_statics();
  DetectionTickResult result;
  result.score_text = format_committed_score();
  result.labels = default_tick_labels();
  result.in_match = true;
  result.round = statics.round_count.load();
  result.died = statics.died_this_round.load();
  result.round_won = kRoundUnknown;
  result.phase = statics.phase();
  result.previous_phase = tick.entry_phase;
  return result;
}

}  // namespace orvek::detection
