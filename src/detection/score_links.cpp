#include "detection/score_links.h"

#include "core/log.h"

// The round-close stamp, the side reconciliation and the death-suspicion
// state belong to rules that are not in the tree yet. Until they are, these
// answer "nothing there" and say so, so no late result, side flip or suspect
// death is ever reported on their behalf.

namespace orvek::detection {

std::optional<UnresolvedCloseTaken> take_unresolved_close(std::uint32_t /*round_counter*/) { return std::nullopt; }

void reconcile_side_for_round(std::uint32_t round) {
  log::debug("side-flip", "taraf mutabakatı yok (round {}) — not available", round);
}

SuspectEvidence suspect_evidence() { return {}; }

void raise_suspect_death_flag() { log::debug("death", "şüpheli ölüm bayrağı yok — not available"); }

}  // namespace orvek::detection
