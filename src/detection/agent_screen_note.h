#pragma once
// The map name last read on the presentation screen, with when and on which
// detection tick it was read, for the rules that weigh it against the map
// read elsewhere.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/guarded.h"

namespace orvek::detection {

struct AgentScreenNote {
  std::string text;
  std::uint64_t at_ms = 0;  // process clock; 0 = never noted
  std::uint32_t tick = 0;   // TICK_COUNT when it was noted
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

/// Stores a copy of `text` with the current time and tick number. A damaged
/// slot is left as it is.
void note_agent_screen_text(std::string_view text);

/// A copy of the last note (empty while none was made or the slot is damaged).
[[nodiscard]] AgentScreenNote last_agent_screen_note();

}  // namespace orvek::detection
