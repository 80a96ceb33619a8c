#pragma once
// The restart queue: a watch start saves the match the new session would
// otherwise lose (the suspended one, or the running one) to the queue of
// unsent reports before the per-session state is cleared.

#include <optional>

#include "watch/match_summary.h"
#include "watch/watch_ports.h"

namespace orvek::watch {

/// Queues the match when its owner is known, it was not reported yet, it has
/// a match id and at least 3 rounds; logs the outcome either way. A queued
/// match keeps the report latch taken until the new session clears it.
void queue_match_on_restart(WatchPorts& ports, const std::optional<MatchSummary>& suspended);

}  // namespace orvek::watch
