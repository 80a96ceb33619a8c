#pragma once
// The combat report of a death: damage dealt, a kill and an assist, parsed
// from the panel's text and kept once per death for the AI request; and the
// enemy roster that the panel's agent names build up.
//
// Watch thread only; the facts slot and the record have their own locks.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvek::detection {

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

/// Keeps the first parse of the current death (the detection step's death
/// sequence number); nothing before the first death or for a second parse of
/// the same death.
void parse_combat_report(const CombatLabels& labels);

/// `["jett", "sova"]`: agent names as the roster and combat-report lines
/// print them.
[[nodiscard]] std::string format_quoted_names(std::span<const std::string> names);

/// Adds the agents of a combat report to the enemy roster: not the player's
/// own agent, no duplicates, and no more once the roster holds 5.
void push_recent_agent_reads(std::span<const std::string> names);

}  // namespace orvek::detection
