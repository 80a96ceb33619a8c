#pragma once
// What happens around the decision that a match has started: the evidence
// line of the confirmation, the first-confirmation measurement of the watch
// session, and the authority of the loading screen's map title over a map
// that was only re-applied after the agent-select wipe. The values live in
// FirstConfirmState (first_confirm.h); everything here runs on the watch
// thread.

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
/// True when one was pending.
bool forget_first_confirm_after_rollback();

/// The map of the loading screen's title, into the record the caller holds
/// under the write lock. It fills an empty map, and replaces the map only
/// when that map was re-applied after the agent-select wipe. An empty title
/// changes nothing.
void apply_loading_title_map(MatchContext& context, std::string map);

/// A verified loading screen whose map title could not be read: after two
/// of them the title loses its authority over a re-applied map.
void count_unreadable_loading_title(std::string_view current_map);

}  // namespace orvek::detection
