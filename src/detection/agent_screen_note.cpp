/*
 * Keeps one shared presentation-map note, stamped with the time, detection tick and match
 * generation so a later reader can judge whether it still belongs to the current match.
 */
#include "detection/agent_screen_note.h"

#include "core/clock.h"
#include "detection/game_state.h"
#include "detection/match_context.h"

namespace orvek::detection {

AgentScreenNotes& AgentScreenNotes::instance() {
  static AgentScreenNotes notes;
  return notes;
}

void note_presentation_map(std::string_view map) {
  auto& slot = AgentScreenNotes::instance().note;
  if (slot.is_damaged()) return;
  AgentScreenNote next{std::string(map), static_cast<std::uint64_t>(core::monotonic_ms()),
                       detection_statics().tick_count.load(), MatchContextStore::instance().match_generation.load()};
  slot.assign(std::move(next));
}

// Taking also empties the slot, so a second take finds no note; last_agent_screen_note() leaves it
// in place.
AgentScreenNote take_presentation_map() { return AgentScreenNotes::instance().note.take(); }

AgentScreenNote last_agent_screen_note() { return AgentScreenNotes::instance().note.read(); }

}  // namespace orvek::detection
