#pragma once
// The return of a suspended match: once the game is back, each tick decides
// what becomes of the match suspended when the game closed mid-match. A
// readable score at least as high as at the exit is the same match (its
// identity is restored and the slot let go; rounds and id go on as they
// were); agent select or a lower score is a new match, and so is a player
// who stays out of a match for 12 minutes: the suspended match is then
// reported on its own and the watch goes on. Watch thread only.

#include <cstdint>

#include "detection/game_state.h"

namespace orvek::app {
class AppHandle;
}

namespace orvek::watch {

class WatchPorts;

/// Writes the held match's agent, map, mode and side back into the match
/// state (the side only where no side swap lies between the two totals).
/// False when nothing is held or nothing was restored.
bool resume_pending_identity(bool score_ok, std::uint32_t score_total);

/// The return decision for one tick of the loop of `loop_gen` that reached the detection step.
void decide_suspended_match(app::AppHandle& app, WatchPorts& ports, const detection::DetectionTickResult& result,
                            std::uint64_t loop_gen);

}  // namespace orvek::watch
