#pragma once
// A clean slate for the event readers: a scripted engine answering region by
// region in call order, a blank frame, the test clock, a log capture,
// and every process-wide record the readers and their rules touch back at
// its start value.

#include <gtest/gtest.h>

#include <string>

#include "capture/capture_frame.h"
#include "core/log_capture.h"
#include "core/test_clock.h"
#include "detection/banner_notes.h"
#include "detection/detection_seams.h"
#include "detection/game_state.h"
#include "detection/match_context.h"
#include "detection/side_rules.h"
#include "ocr/lobby_evidence.h"
#include "ocr/scripted_ocr_engine.h"
#include "screens/combat_report.h"
#include "screens/kill_banner.h"
#include "screens/match_end.h"
#include "screens/round_banner.h"

namespace orvek::screens::test {

inline void reset_event_readers_for_test() {
  detection::detection_statics().reset_for_test();
  detection::MatchContextStore::instance().reset_for_test();
  detection::BannerNotes::instance().reset_for_test();
  detection::SideMarks::instance().reset_for_test();
  BannerFlags::instance().reset_for_test();
  MatchEndMarks::instance().reset_for_test();
  RetroKiller::instance().reset_for_test();
  CombatReportDumps::instance().reset_for_test();
  ocr::LobbyEvidenceState::instance().reset_for_test();
}

class EventReaderTest : public ::testing::Test {
 protected:
  EventReaderTest() { reset_event_readers_for_test(); }
  ~EventReaderTest() override { reset_event_readers_for_test(); }

  /// The next recognitions answer these texts, in order ("" for no text).
  template <typename... Texts>
  void script(Texts&&... texts) {
    (ocr_.engine().then_text(std::string(std::forward<Texts>(texts))), ...);
  }
  [[nodiscard]] std::size_t recognitions() { return ocr_.engine().calls().size(); }
  static detection::MatchContext record() { return detection::match_context().read(); }
  /// The killed-by read as the detection step makes it: the context it finds
  /// becomes the match's killer text.
  static void read_killed_by(const capture::CaptureFrame& frame) {
    (void)detection::RealDetectionReaders{}.read_killed_by(frame, true);
  }

  // Small: the scripted engine ignores the pixels, and upscaled reads stay cheap.
  capture::CaptureFrame frame_{640, 360, std::vector<std::uint8_t>(640u * 360u * 4u, 0)};
  core::ScopedTestClock clock_;
  log::LogCapture logs_;
  ocr::test::ScriptedOcrSession ocr_;
};

}  // namespace orvek::screens::test
