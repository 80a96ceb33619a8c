#pragma once
// A clean slate for the score readers: their records, the score latches and
// the detection record back to start, a test clock, an empty environment, a
// scripted engine as the session's engine and a log capture.

#include <gtest/gtest.h>

#include "core/log_capture.h"
#include "core/test_clock.h"
#include "detection/counterless_title.h"
#include "detection/record_fixture.h"
#include "detection/score_latches.h"
#include "ocr/score_pair_reader.h"
#include "ocr/score_stats.h"
#include "ocr/score_strip_reader.h"
#include "ocr/scripted_ocr_engine.h"
#include "ocr/strip_parse.h"
#include "services/test_env.h"

namespace orvek::ocr::test {

inline void reset_score_readers_for_test() {
  ScorePairState::instance().reset_for_test();
  ScoreStripState::instance().reset_for_test();
  ScoreStats::instance().reset_for_test();
  StripVariantLabel::instance().reset_for_test();
  detection::ScoreLatchState::instance().reset_for_test();
  detection::CounterlessTitleState::instance().reset_for_test();
  detection::reset_detection_record_for_test();
}

class ScoreReaderTest : public ::testing::Test {
 protected:
  ScoreReaderTest() { reset_score_readers_for_test(); }
  ~ScoreReaderTest() override { reset_score_readers_for_test(); }

  void advance_ms(std::int64_t ms) { clock_->advance(std::chrono::milliseconds(ms)); }
  static std::uint32_t counter(ScoreCounter c) {
    return ScoreStats::instance().counters[static_cast<std::size_t>(c)].load();
  }
  ScriptedOcrEngine& engine() { return session_.engine(); }
  std::size_t recognitions() { return session_.engine().calls().size(); }
  static void drop_engine() { ScriptedOcrSession::drop_engine(); }
  /// The committed score as the rules latch it.
  static void commit(std::uint32_t left, std::uint32_t right) { detection::latch_committed_score(left, right); }

  core::ScopedTestClock clock_;
  services::ScopedTestEnv env_;
  ScriptedOcrSession session_;
  log::LogCapture logs_;
};

}  // namespace orvek::ocr::test
