#pragma once
// A clean slate for the death rules: the detection record, the death-signal
// state, the banner notes, the retro killer candidate and the map inference,
// plus scripted stand-ins for the strip, health and location readers that
// count how often each frame is read.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture/capture_frame.h"
#include "detection/banner_notes.h"
#include "detection/death_signal_state.h"
#include "detection/record_fixture.h"
#include "detection/death_evidence.h"
#include "screens/kill_banner.h"
#include "screens/map_inference.h"

namespace orvek::detection {

/// A strip reader that answers one scripted text (nothing = unreadable).
struct ScriptedStrip {
  std::optional<std::string> text;
  int calls = 0;

  StripReader reader() {
    return [this](const capture::CaptureFrame&) {
      ++calls;
      return ocr::SpectatorStripReading{text, text ? "ok" : "garbage"};
    };
  }
};

/// A health reader that answers one scripted value (nothing = unreadable).
struct ScriptedHp {
  std::optional<std::uint8_t> hp;
  int calls = 0;

  HpReader reader() {
    return [this](const capture::CaptureFrame&) {
      ++calls;
      return hp;
    };
  }
};

/// A frame of the given size without pixels: the scripted readers never look.
inline capture::CaptureFrame sized_frame(std::uint32_t width, std::uint32_t height) {
  return capture::CaptureFrame{width, height, {}};
}

class DeathRulesTest : public RecordTest {
 protected:
  DeathRulesTest() { reset(); }
  ~DeathRulesTest() override { reset(); }

  static void reset() {
    DeathSignalState::instance().reset_for_test();
    BannerNotes::instance().reset_for_test();
    screens::RetroKiller::instance().reset_for_test();
    screens::MapInferenceState::instance().reset_for_test();
  }

  static DetectionStatics& statics() { return detection_statics(); }
  static DeathSignalState& signals() { return death_signal_state(); }

  static void latch_death(std::uint32_t tick, std::uint64_t at_ms) {
    statics().died_this_round.store(true);
    statics().death_tick.store(tick);
    statics().death_time_ms.store(at_ms);
  }
};

}  // namespace orvek::detection
