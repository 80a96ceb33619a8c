#pragma once
// The detection step's identity, agent-select, confirmation and match-end
// stages on scripted readers and the test clock, with every process-wide
// value these stages touch back at its start value.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "detection/agent_rules.h"
#include "detection/agent_screen_note.h"
#include "detection/buy_banner_evidence.h"
#include "detection/death_signal_state.h"
#include "detection/detection_step.h"
#include "detection/match_end_rules.h"
#include "detection/round_stage_state.h"
#include "detection/score_fixture.h"
#include "detection/scripted_seams.h"
#include "detection/side_rules.h"
#include "detection/step_stages.h"
#include "ocr/agent_marks.h"
#include "ocr/ocr_budget.h"
#include "services/telemetry_queue.h"

namespace orvek::detection {

inline void reset_step_stages_for_test() {
  DetectionStepState::instance().reset_for_test();
  StepStageState::instance().reset_for_test();
  AgentScreenNotes::instance().reset_for_test();
  BuyBannerEvidence::instance().reset_for_test();
  DeathSignalState::instance().reset_for_test();
  AgentRuleState::instance().reset_for_test();
  round_stage_state().reset_for_test();
  MatchEndMarks::instance().reset_for_test();
  SideMarks::instance().reset_for_test();
  ocr::AgentScreenMarks::instance().reset_for_test();
}

class StepStageTest : public ScoreRulesTest {
 protected:
  StepStageTest() { reset_step_stages_for_test(); }
  ~StepStageTest() override { reset_step_stages_for_test(); }

  /// One whole detection step numbered `tick_id`.
  DetectionTickResult tick_at(std::uint32_t tick_id) {
    statics().tick_count.store(tick_id);
    return run_detection_tick(frame_, readers_, rules_);
  }

  /// A confirmed match of `rounds` rounds in `phase`, the score committed at (rounds, 0).
  void confirmed_match(GameState phase, std::uint32_t rounds, std::string mode = "competitive") {
    if (rounds > 0)
      start_at(std::move(mode), {rounds, 0});
    else
      edit([&](MatchContext& c) { c.mode = mode; });
    statics().match_confirmed.store(true);
    statics().set_phase(phase);
    DetectionStepState::instance().side_reconciled_round.store(rounds);
  }

  /// A context with the given stage inputs, for calling one stage alone.
  static TickContext context(std::uint32_t tick_id, GameState entry = GameState::QueueOrLobby) {
    TickContext tick;
    tick.tick_id = tick_id;
    tick.entry_phase = entry;
    tick.round_count = statics().round_count.load();
    tick.match_confirmed = statics().match_confirmed.load();
    return tick;
  }

  static std::vector<services::PendingEvent> events() { return services::telemetry_queue().snapshot(); }

  capture::CaptureFrame frame_;
  ScriptedReaders readers_;
  ScriptedRules rules_;
};

}  // namespace orvek::detection
