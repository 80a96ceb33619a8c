#pragma once
// What the score rules need from the round-close, side and death rules.
// Kept in one place so each reaches those rules through exactly one call.

#include <cstdint>
#include <optional>

namespace orvek::detection {

/// A round that closed without a known result, taken by the score rule that
/// settles it.
struct UnresolvedCloseTaken {
  std::uint64_t elapsed_ms = 0;  // since the close
  bool by_round_timer = false;   // closed by the round timer, else by a ceremony
};

/// Takes the unresolved close when it was stamped with this round counter
/// value; absent (and left as it is) otherwise.
[[nodiscard]] std::optional<UnresolvedCloseTaken> take_unresolved_close(std::uint32_t round_counter);

/// Reconciles the recorded side after the counter moved to `round`.
void reconcile_side_for_round(std::uint32_t round);

/// The death-suspicion evidence of the live round.
struct SuspectEvidence {
  bool signature_now = false;    // the HP-none signature holds at this moment
  bool peak_latched = false;     // the signature was completed earlier this round
  std::uint32_t hp_none_run = 0;
  std::uint32_t peak = 0;
};
[[nodiscard]] SuspectEvidence suspect_evidence();

/// Raises the flag that makes the watch loop record a suspect death.
void raise_suspect_death_flag();

}  // namespace orvek::detection
