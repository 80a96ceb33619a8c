/*
 * Puts what the presentation-screen reader saw into the match record. The shown-callback writes
 * side and map in one pass under the record's lock, then logs the changes and notes the map. Last,
 * if the caller says no round has begun, it drops the agent-select latch.
 */
#include "detection/presentation_record_link.h"

#include <string>

#include "core/log.h"
#include "detection/agent_screen_note.h"
#include "detection/game_state.h"
#include "detection/match_context.h"

namespace orvek::detection {

namespace {

// The reader's own tag: the line belongs with its other lines.
constexpr std::string_view kPresentTag = "ocr-present-agent";

std::string_view or_empty_marker(std::string_view text) { return text.empty() ? "<empty>" : text; }

// The log lines are written after the record's lock is released.
void write_side_and_map(std::optional<std::string_view> side, std::optional<std::string_view> map) {
  // Filled only when a value changes, so a header read again with the same side and map logs
  // nothing. The copies also let the log name the old value after the new one is in place.
  std::optional<std::string> old_side;
  std::optional<std::string> old_map;
  const bool written = write_match_context([&](MatchContext& context) {
    if (side && context.side != *side) {
      old_side = context.side;
      context.side = std::string(*side);
    }
    if (map && context.map != *map) {
      old_map = context.map;
      context.map = std::string(*map);
    }
  });
  // Without a reported write there is neither a log line nor a map note.
  if (!written) return;
  if (old_side) {
    log::info(kPresentTag, "locking detected_side='{}' → '{}' from presentation header", or_empty_marker(*old_side),
              *side);
  }
  if (old_map) log::info("match-ctx", "map lock '{}' → '{}' (present-agent gate)", or_empty_marker(*old_map), *map);
  // Runs even when the map equals the recorded one, unlike the log line above.
  if (map) note_presentation_map(*map);
}

class RecordPresentationLink final : public screens::PresentationRecordLink {
 public:
  bool before_first_round() override { return detection_statics().round_count.load() == 0; }
  void side_and_map_shown(std::optional<std::string_view> side, std::optional<std::string_view> map,
                          bool before_first_round) override {
    write_side_and_map(side, map);
    if (before_first_round) detection_statics().last_agent_select_tick.store(-1, std::memory_order_release);
  }
};

}  // namespace

screens::PresentationRecordLink& presentation_record_link() {
  static RecordPresentationLink link;
  return link;
}

}  // namespace orvek::detection
