/*
 * Keeps the process-wide state the detection stages share and the small helpers around it. A stage
 * builds its result from the tick's context and the committed score, asks the latch whether agent
 * select was too recent, and gathers log lines to be written later.
 */
#include <array>

#include "detection/step_stages.h"

namespace orvek::detection {

std::string_view confirm_block_name(ConfirmBlock block) noexcept {
  static constexpr std::array<std::string_view, 4> kNames = {"none", "agent-select-latch", "presentation-lock",
                                                             "lobby-recent"};
  const auto index = static_cast<std::size_t>(block);
  // A value outside the enum reads as "none": index 4 is not below the size 4.
  return index < kNames.size() ? kNames[index] : kNames[0];
}

StepStageState& StepStageState::instance() {
  static StepStageState state;
  return state;
}

// Each field is stored on its own, so a concurrent reader can see a half-cleared state.
void StepStageState::clear() {
  agent_select_seen.store(false);
  picking_logged_at.store(0);
  block.store(false);
  block_latch.store(false);
  block_reason.store(0);
  roster_strip_hits.store(0);
  blocked_confirms.store(0);
  blocked_logged_ms.store(0);
  prematch_lines.store(0);
  prematch_logged_ms.store(0);
  hud_snapshot.assign(HudFeatures{});
  lobby_hud_logged_ms.store(0);
}

void StepStageState::reset_for_test() {
  clear();
  vsdiag_dumps.store(0);
  livediag_dumps.store(0);
}

DetectionTickResult tick_result(const TickContext& tick, GameState phase) {
  DetectionTickResult result;
  result.score_text = format_committed_score();
  result.labels = default_tick_labels();
  result.round = detection_statics().round_count.load();
  result.round_won = kRoundUnknown;
  result.phase = phase;
  result.previous_phase = tick.entry_phase;
  return result;
}

void HeldLines::flush() noexcept {
  for (const Line& line : lines_) log::write(line.level, line.tag, line.text);
  // Emptied so the destructor's flush does not write the lines again.
  lines_.clear();
}

bool agent_select_latch_holds(std::uint32_t tick_id) {
  const std::int64_t last = detection_statics().last_agent_select_tick.load();
  if (last < 0) return false;
  // Signed, so an earlier tick gives a negative age instead of wrapping. With a last sighting at
  // 100, ticks 100 to 113 hold and 114 does not.
  const std::int64_t since = static_cast<std::int64_t>(tick_id) - last;
  return since >= 0 && since < kAgentSelectLatchTicks;
}

}  // namespace orvek::detection
