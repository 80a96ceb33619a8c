#include "detection/agent_screen_note.h"

#include "core/clock.h"
#include "detection/game_state.h"

namespace orvek::detection {

AgentScreenNotes& AgentScreenNotes::instance() {
  static AgentScreenNotes notes;
  return notes;
}

void note_agent_screen_text(std::string_view text) {
  auto& slot = AgentScreenNotes::instance().note;
  if (slot.is_damaged()) return;
  AgentScreenNote next{std::string(text), static_cast<std::uint64_t>(core::monotonic_ms()),
                       detection_statics().tick_count.load()};
  slot.assign(std::move(next));
}

AgentScreenNote last_agent_screen_note() { return AgentScreenNotes::instance().note.read(); }

}  // namespace orvek::detection
