#pragma once
// State the detection benchmarks share: one test clock for the whole program
// (a second installed clock would leave the first benchmark advancing a clock
// nobody reads) and the confirmed match in round 1 at 0-0 their ticks start from.

#include "core/test_clock.h"
#include "detection/game_state.h"
#include "detection/match_context.h"
#include "detection/score_latches.h"

namespace orvek::bench {

inline core::TestClock& detect_clock() {
  // Far enough from 0 that stamps a round back stay positive.
  static core::TestClock instance(core::TestClock::Mode::manual, 3'600'000);
  static const bool installed = [] {
    core::install_clock_source(&instance);
    return true;
  }();
  (void)installed;
  return instance;
}

inline void confirmed_match(detection::GameState phase) {
  auto& statics = detection::detection_statics();
  (void)detection::write_match_context([](detection::MatchContext& c) {
    c.mode = "competitive";
    c.committed_score = detection::ScorePair{0, 0};
    c.previous_score = detection::ScorePair{0, 0};
  });
  detection::latch_committed_score(0, 0);
  statics.match_confirmed.store(true);
  statics.confirmed_ticks.store(100);
  statics.match_frame_count.store(100);
  statics.set_phase(phase);
}

}  // namespace orvek::bench
