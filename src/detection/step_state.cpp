/*
 * Holds the detection step's own state, with its reset, and answers whether a huge drift is recent
 * by comparing the stored time with the process clock.
 */
#include "detection/step_state.h"

#include "detection/record_helpers.h"

namespace orvek::detection {

DetectionStepState& DetectionStepState::instance() {
  static DetectionStepState state;
  return state;
}

void DetectionStepState::clear() {
  side_reconciled_round.store(0);
  impossible_logged.store(0);
  observation_logged.store(0);
  adopt_delta_logged.store(~std::uint64_t{0});
  huge_drift_ms.assign(std::nullopt);
  tick_timer.reset();
  tick_timer_ms = 0;
}

std::string event_separator() {
  std::string line;
  for (int i = 0; i < 60; ++i) line += "═";
  return line;
}

bool huge_drift_seen_within(std::uint64_t window_ms) {
  const std::optional<std::uint64_t> at = DetectionStepState::instance().huge_drift_ms.read();
  if (!at) return false;
  // No age counts as not seen; an age equal to the window still counts as seen.
  const std::optional<std::uint64_t> age = age_since_ms(*at);
  return age && *age <= window_ms;
}

}  // namespace orvek::detection
