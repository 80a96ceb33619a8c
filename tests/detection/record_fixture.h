#pragma once
// A clean slate of the detection record for each test: every process-wide
// record back to its start value, a test clock, an empty environment and a
// log capture. Tests of the record derive from RecordTest.

#include <gtest/gtest.h>

#include "core/log_capture.h"
#include "core/test_clock.h"
#include "detection/first_confirm.h"
#include "detection/game_state.h"
#include "detection/handover_queues.h"
#include "detection/match_context.h"
#include "ocr/client_menu_sighting.h"
#include "services/telemetry_queue.h"
#include "services/test_env.h"

namespace orvek::detection {

inline void reset_detection_record_for_test() {
  detection_statics().reset_for_test();
  ocr::ClientMenuSighting::instance().reset_for_test();
  MatchContextStore::instance().reset_for_test();
  ScoreMarks::instance().reset_for_test();
  FirstConfirmState::instance().reset_for_test();
  HandoverQueues::instance().reset_for_test();
  services::reset_telemetry_for_test();
}

class RecordTest : public ::testing::Test {
 protected:
  RecordTest() { reset_detection_record_for_test(); }
  ~RecordTest() override { reset_detection_record_for_test(); }

  /// Writes the record directly, as the rules would.
  template <typename Fn>
  void edit(Fn&& fn) {
    ASSERT_TRUE(write_match_context(std::forward<Fn>(fn)));
  }
  static MatchContext record() { return match_context().read(); }
  static void poison_record() { match_context().poison_for_test(); }
  std::uint64_t wall_now() { return static_cast<std::uint64_t>(clock_->wall_clock_ms()); }
  std::uint64_t mono_now() { return static_cast<std::uint64_t>(clock_->monotonic_ms()); }
  void advance_ms(std::int64_t ms) { clock_->advance(std::chrono::milliseconds(ms)); }

  core::ScopedTestClock clock_;
  services::ScopedTestEnv env_;
  log::LogCapture logs_;
};

}  // namespace orvek::detection
