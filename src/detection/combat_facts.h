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

#include "screens/combat_labels.h"

namespace orvek::detection {

/// Keeps the first parse of the current death (the detection step's death
/// sequence number); nothing before the first death or for a second parse of
/// the same death.
void parse_combat_report(const screens::CombatLabels& labels);

/// Adds the agents of a combat report to the enemy roster: not the player's
/// own agent, no duplicates, and no more once the roster holds 5.
void push_recent_agent_reads(std::span<const std::string> names);

}  // namespace orvek::detection
