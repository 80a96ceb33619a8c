#pragma once
// The full reset of all per-match detection state, and the smaller per-round
// resets. These sit above the readers because the full reset also clears
// what some readers keep for the match.

namespace orvek::detection {

/// The full reset: advances match_generation, records a pending
/// first-confirmation delay, clears every per-match value outside the record,
/// empties MatchContext (left as it is when its lock is damaged), then
/// advances context_epoch. Both counters move even on a damaged lock.
void reset_match_state();

/// The public reset at watch start and stop, sign-out and the expired-login
/// teardown: drops a pending forced end, returns the phase to QueueOrLobby,
/// runs reset_match_state and zeroes the tick and pixel-probe counters.
void reset_detection();

/// At every entry into BuyPhase: stamps the round start, clears the buy-input
/// and countdown stamps and the carried-rollback count.
void reset_round_latches();

}  // namespace orvek::detection
