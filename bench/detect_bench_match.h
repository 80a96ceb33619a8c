#pragma once
// State the detection benchmarks share: one test clock for the whole program
// (a second installed clock would leave the first benchmark advancing a clock
// nobody reads) and the confirmed match in round 1 at 0-0 their ticks start from.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "capture/capture_frame.h"
#include "core/test_clock.h"
#include "detection/detection_step.h"
#include "detection/game_state.h"
#include "detection/match_context.h"
#include "detection/score_latches.h"
#include "ocr/ocr_budget.h"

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

/// Runs one detection tick on `frame`, times it for the benchmark, takes the
/// tick's recognition counters and moves the shared clock on a second.
struct TickTally {
  std::vector<double> tick_ms;
  std::uint64_t calls = 0;
  std::uint64_t max_ocr_us = 0;
  ocr::OcrCategoryPairs split{};

  void tick(benchmark::State& state, const capture::CaptureFrame& frame) {
    const auto started = std::chrono::steady_clock::now();
    auto result = detection::run_detection_tick(frame);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    benchmark::DoNotOptimize(result);
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    tick_ms.push_back(std::chrono::duration<double, std::milli>(elapsed).count());
    const ocr::OcrTickCounters counters = ocr::take_ocr_tick_counters();
    calls += counters.calls;
    max_ocr_us = std::max(max_ocr_us, counters.micros);
    for (std::size_t c = 0; c < split.size(); ++c) {
      split[c].calls += counters.categories[c].calls;
      split[c].micros += counters.categories[c].micros;
    }
    detect_clock().advance(std::chrono::milliseconds(1000));
  }

  /// Sorts the tick times and sets the median, longest and recognitions per
  /// tick; false when no tick ran.
  bool report(benchmark::State& state) {
    if (tick_ms.empty()) return false;
    std::sort(tick_ms.begin(), tick_ms.end());
    state.counters["median_ms"] = tick_ms[tick_ms.size() / 2];
    state.counters["max_ms"] = tick_ms.back();
    state.counters["recognitions"] = static_cast<double>(calls) / static_cast<double>(tick_ms.size());
    return true;
  }
};

}  // namespace orvek::bench
