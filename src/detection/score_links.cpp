#include "detection/score_links.h"

#include "core/log.h"
#include "detection/death_signal_state.h"

// The round-close stamp and the side reconciliation belong to rules that are
// not in the tree yet. Until they are, these answer "nothing there" and say
// so, so no late result or side flip is ever reported on their behalf.

namespace orvek::detection {

std::optional<UnresolvedCloseTaken> take_unresolved_close(std::uint32_t /*round_counter*/) { return std::nullopt; }

void reconcile_side_for_round(std::uint32_t round) {
  log::debug("side-flip", "taraf mutabakatı yok (round {}) — not available", round);
}

SuspectEvidence suspect_evidence() {
  const auto& state = death_signal_state();
  return SuspectEvidence{k06b_signature_holds(), state.k06b_latched_ms.load() != 0, state.hp_none_run.load(),
                         state.k06b_peak.load()};
}

void raise_suspect_death_flag() { death_signal_state().suspect_death_flag.store(true); }

}  // namespace orvek::detection
