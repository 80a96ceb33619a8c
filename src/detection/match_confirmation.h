#pragma once
// What happens around the decision that a match has started: the evidence
// line of the confirmation, the first-confirmation measurement of the watch
// session, and the authority of the loading screen's map title over a map
// that was only re-applied after the agent-select wipe. The values live in
// FirstConfirmState (first_confirm.h); everything here runs on the watch
// thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "detection/match_context.h"

namespace orvek::detection {

/// Bookkeeping right after the detection step confirmed a match; `source` is
/// "ocr-banner" or "pixel-hud". The first confirmation of a watch session is
/// measured, at once or (deferral on) once a round proves the match real.
void record_match_confirmation(std::string_view source);

/// A false confirmation was rolled back: a pending first-confirmation delay
/// is dropped uncounted and the next confirmation is measured as the first.
/// The dropped delay in ms, 0 when none was pending.
std::uint64_t forget_first_confirm_after_rollback();

/// The map of the loading screen's title, into the record the caller holds
/// under the write lock. It fills an empty map, and replaces the map only
/// when that map was re-applied after the agent-select wipe. An empty title
/// changes nothing.
void apply_loading_title_map(MatchContext& context, std::string map);

/// A verified loading screen whose map title could not be read: after two
/// of them the title loses its authority over a re-applied map.
void count_unreadable_loading_title(std::string_view current_map);

/// The identity of a suspended match, recorded when the game closed, written
/// back when the player returns to it: agent, map and mode overwrite what
/// was read since; the side fills only an empty side and only when no side
/// swap of the mode lies between the score totals at exit and at return.
/// True when something was restored; a damaged record restores nothing.
bool restore_match_identity(std::string_view agent, std::string_view map, std::string_view mode,
                            std::string_view side, std::uint32_t exit_total, std::uint32_t return_total,
                            std::uint32_t applied_swaps, std::uint32_t ground_round);

}  // namespace orvek::detection
