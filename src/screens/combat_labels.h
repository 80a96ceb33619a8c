#pragma once
// The damage block of the combat report a death shows: damage dealt, a kill
// and an assist, as the kill-banner reader finds them in the panel's text.
//
// Pure; any thread.

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvek::screens {

struct CombatLabels {
  std::uint32_t damage = 0;  // summed over the damage numbers, at most 2000
  bool kill = false;
  bool assist = false;
  friend bool operator==(const CombatLabels&, const CombatLabels&) = default;
};

/// Parses the damage block of a combat-report text (any case): the Turkish
/// block runs from "verilen" to "catisma" with "oldu" and "asist" after a
/// number, the English one from "outgoing" to "combat" with "killed" and
/// "assist". Any other word inside the block, a label that follows no number,
/// a missing end word or a total above 2000 gives nothing.
[[nodiscard]] std::optional<CombatLabels> classify_combat_labels(std::string_view text);

}  // namespace orvek::screens
