#pragma once
// The map name last read on the presentation screen, with when, on which
// detection tick and in which match it was read. The agent-select wipe
// empties the map; a presentation map of the same match read shortly before
// is put back from here.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/guarded.h"

namespace orvek::detection {

struct AgentScreenNote {
  std::string text;
  std::uint64_t at_ms = 0;  // process clock; 0 = never noted
  std::uint32_t tick = 0;   // TICK_COUNT when it was noted
  std::uint32_t generation = 0;  // match_generation when it was noted
  friend bool operator==(const AgentScreenNote&, const AgentScreenNote&) = default;
};

class AgentScreenNotes {
 public:
  static AgentScreenNotes& instance();
  core::Guarded<AgentScreenNote> note;
  void reset_for_test() { note.reset_for_test(); }

 private:
  AgentScreenNotes() = default;
};

/// Stores a copy of the map with the current time, tick number and match
/// generation. A damaged slot is left as it is.
void note_presentation_map(std::string_view map);

/// Empties the slot and returns what it held (empty while damaged).
[[nodiscard]] AgentScreenNote take_presentation_map();

/// A copy of the last note (empty while none was made or the slot is damaged).
[[nodiscard]] AgentScreenNote last_agent_screen_note();

}  // namespace orvek::detection
