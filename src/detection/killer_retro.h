#pragma once
// The killer of a round attributed after the fact: the kill banner read in
// the following buy or post-round phase names an agent ("öldüren jett"), and
// when that cannot be the killer of an earlier death still on screen the
// round's ledger record gets it. No card and no AI request follow.
// Watch thread only.

#include <string>
#include <string_view>

#include "detection/round_ledger.h"

namespace orvek::detection {

/// Runs at the first action of every BuyPhase and PostRound tick; at most once
/// per round counter value that has a ledger record.
void reattribute_killed_by();

/// "önceki ölüm yok", "önceki ölümün katili OKUNAMADI" or "önceki ölümün katili '{}'".
[[nodiscard]] std::string describe_previous_killer(const PreviousKiller& previous);

/// The killer named in a ledger killer text: the letters right after the
/// first "by " (lower case), when there are at least 3 of them.
[[nodiscard]] PreviousKiller previous_killer_from_text(std::string_view killer_text);

}  // namespace orvek::detection
