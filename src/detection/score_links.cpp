/*
 * Passes requests from the score rules on to the round-close, side and death state. Only the
 * unresolved close has logic of its own: it can be taken once, by the first caller whose round
 * counter matches the stamp.
 */
#include "detection/score_links.h"

#include <utility>

#include "core/clock.h"
#include "detection/death_signal_state.h"
#include "detection/round_timer_rules.h"
#include "detection/side_flip.h"

namespace orvek::detection {

std::optional<UnresolvedCloseTaken> take_unresolved_close(std::uint32_t round_counter) {
  auto& slot = RoundTimerState::instance().unresolved_close;
  if (slot.is_damaged()) return std::nullopt;
  // Comparing and emptying happen inside one write, so two callers cannot settle the same close. A
  // close stamped for round 7 stays in place when round 8 asks.
  const auto taken = slot.write([&](std::optional<UnresolvedClose>& close) -> std::optional<UnresolvedClose> {
    if (!close || close->round_counter != round_counter) return std::nullopt;
    return std::exchange(close, std::nullopt);
  });
  if (!taken) return std::nullopt;
  const auto now = static_cast<std::uint64_t>(core::monotonic_ms());
  // A stamp from ahead of the clock counts as fresh rather than wrapping.
  const std::uint64_t elapsed = now > taken->closed_ms ? now - taken->closed_ms : 0;
  return UnresolvedCloseTaken{elapsed, taken->by_round_timer};
}

void reconcile_side_for_round(std::uint32_t round) { reconcile_side_with_ocr(round); }

// The values are loaded one after another, not as one snapshot. A latch time other than zero is
// what counts as latched.
SuspectEvidence suspect_evidence() {
  const auto& state = death_signal_state();
  return SuspectEvidence{k06b_signature_holds(), state.k06b_latched_ms.load() != 0, state.hp_none_run.load(),
                         state.k06b_peak.load()};
}

void raise_suspect_death_flag() { death_signal_state().suspect_death_flag.store(true); }

}  // namespace orvek::detection
