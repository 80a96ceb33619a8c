#pragma once
// The round stages of a confirmed tick over scripted readers on the test
// clock: a clean record and clean stage state per case, a match in
// progress, and ticks one second apart.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "detection/banner_notes.h"
#include "detection/death_signal_state.h"
#include "detection/detection_step.h"
#include "detection/match_reset.h"
#include "detection/round_stage_state.h"
#include "detection/round_stages.h"
#include "detection/score_fixture.h"
#include "detection/scripted_seams.h"
#include "ocr/client_menu_sighting.h"
#include "screens/match_end.h"
#include "screens/round_banner.h"

namespace orvek::detection {

class RoundStagesTest : public ScoreRulesTest {
 protected:
  static constexpr std::int64_t kClockStartMs = 3'600'000;

  RoundStagesTest() {
    frame_.width = 1920;
    frame_.height = 1080;
    // Stamps minutes in the past must stay positive on the process clock.
    advance_ms(kClockStartMs);
    clean();
  }
  ~RoundStagesTest() override { clean(); }

  /// Every table row starts from here.
  void start_case(bool reread_switches = false) {
    ScoreRulesTest::start_case(reread_switches);
    clean();
    readers_ = ScriptedReaders{};
    rules_ = ScriptedRules{};
  }

  /// A confirmed match at `committed`, `phase` stored, confirmed long enough
  /// that round-end signals count.
  void match_at(GameState phase, ScorePair committed, std::string mode = "competitive") {
    start_at(std::move(mode), committed);
    statics().match_confirmed.store(true);
    statics().confirmed_ticks.store(100);
    statics().set_phase(phase);
  }

  /// A live round already `lr` ticks old (the round began lr seconds ago).
  void live_round(ScorePair committed, std::uint32_t lr, std::string mode = "competitive") {
    match_at(GameState::LiveRound, committed, std::move(mode));
    statics().live_round_ticks.store(lr);
    statics().live_round_start_ms.store(mono_now() - static_cast<std::uint64_t>(lr) * 1000);
    statics().live_round_entry_count.store(rounds());
  }

  /// One confirmed tick from the stored phase, then one second passes.
  DetectionTickResult tick() {
    TickContext context;
    context.tick_id = tick_id_++;
    context.entry_phase = statics().phase();
    context.round_count = rounds();
    context.match_confirmed = true;
    context.hud_features_passed = hud_ ? 2 : 0;
    context.hud_f1 = hud_;
    context.hud_f3 = hud_;
    DetectionTickResult result = run_round_stages(frame_, context, readers_, rules_);
    advance_ms(1000);
    return result;
  }

  /// A banner reading of the round banner reader.
  static screens::BannerReading banner(bool won, std::string_view label, bool ambiguous = false) {
    screens::BannerReading reading;
    reading.label = label;
    reading.won = won;
    reading.ambiguous = ambiguous;
    return reading;
  }

  static RoundStageState& stage() { return round_stage_state(); }

  capture::CaptureFrame frame_;
  ScriptedReaders readers_;
  ScriptedRules rules_;
  std::uint32_t tick_id_ = 0;
  bool hud_ = false;

 private:
  static void clean() {
    reset_match_state();
    round_stage_state().reset_for_test();
    DetectionStepState::instance().reset_for_test();
    BannerNotes::instance().reset_for_test();
    screens::BannerFlags::instance().reset_for_test();
    screens::MatchEndMarks::instance().reset_for_test();
    death_signal_state().reset_for_test();
    detection_statics().reset_for_test();
    ocr::ClientMenuSighting::instance().reset_for_test();
  }
};

}  // namespace orvek::detection
