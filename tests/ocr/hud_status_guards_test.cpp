// Every reader of this module reads nothing, and asks the engine nothing,
// from a frame whose buffer does not match its size or while no engine is
// ready, even though the engine would answer with a text each could use.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/log_capture.h"
#include "detection/buy_banner_evidence.h"
#include "ocr/hp_armor_reader.h"
#include "ocr/hud_state.h"
#include "ocr/loading_screen.h"
#include "ocr/scripted_ocr_engine.h"
#include "ocr/side_readers.h"
#include "services/test_env.h"

namespace orvek::ocr {
namespace {

using test::ScriptedOcrSession;

// Health 100, the side, a map and a mode: something for every reader.
constexpr const char* kUsefulText = "haven competitive attacker side spawn 100";

// One reader reduced to a yes or no, so that readers with different result types run through the
// same tests.
struct GuardCase {
  const char* name;
  std::function<bool(const capture::CaptureFrame&)> reads_something;
  const char* tag;  // the reader's log tag
  // When true, the test without an engine also demands that no line with `tag` was logged; for the
  // health reader the log is not checked.
  bool silent_without_engine;
};

// `classify_hud_state` returns no optional, so its lambda counts any state that differs from a
// default `HudState` as something read.
const GuardCase kReaders[] = {
    {"health", [](const auto& frame) { return read_hp_armor(frame).has_value(); }, "[OCR-HP]", false},
    {"spawn side", [](const auto& frame) { return read_spawn_side(frame).has_value(); }, "[OCR-SIDE]", true},
    {"HUD state", [](const auto& frame) { return !(classify_hud_state(frame) == HudState{}); }, "[OCR-STATE]", true},
    {"loading screen",
     [](const auto& frame) { return read_loading_screen(frame, detection::note_buy_banner_evidence).has_value(); },
     "[OCR-LOADING]", true},
};

class HudStatusGuardsTest : public ::testing::TestWithParam<GuardCase> {
 protected:
  void SetUp() override { LoadingScreenMarks::instance().reset_for_test(); }
  void TearDown() override { LoadingScreenMarks::instance().reset_for_test(); }
  // Queues the text twenty times because one call may recognise several regions; a full loading
  // screen takes four.
  static void script(ScriptedOcrSession& session) {
    for (int i = 0; i < 20; ++i) session.engine().then_text(kUsefulText);
  }
  services::ScopedTestEnv env_;
  log::LogCapture logs_;
};

// The control for the two tests below: their empty results mean something only because the same
// text and frame size give a reading here.
TEST_P(HudStatusGuardsTest, TheUsefulTextIsReadFromAGoodFrame) {
  ScriptedOcrSession session;
  script(session);
  EXPECT_TRUE(GetParam().reads_something(test::uniform_frame(960, 540)));
}

TEST_P(HudStatusGuardsTest, ABufferThatDoesNotMatchTheSizeReadsNothing) {
  struct Broken {
    const char* name;
    std::function<void(capture::CaptureFrame&)> damage;
  };
  // At four bytes a pixel, 960 x 540 needs 2,073,600 bytes. The first case holds one fewer, the
  // second claims 541 rows and so 3,840 bytes more than it has, the third holds none.
  const Broken cases[] = {
      {"one byte short", [](capture::CaptureFrame& frame) { frame.rgba.pop_back(); }},
      {"one row taller than the buffer", [](capture::CaptureFrame& frame) { frame.height += 1; }},
      {"no pixels at all", [](capture::CaptureFrame& frame) { frame.rgba.clear(); }},
  };
  for (const Broken& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedOcrSession session;
    script(session);
    capture::CaptureFrame frame = test::uniform_frame(960, 540);
    c.damage(frame);
    EXPECT_FALSE(GetParam().reads_something(frame));
    // An empty result could also follow a recognition; no recorded call shows the frame was turned
    // down before the engine was asked.
    EXPECT_TRUE(session.engine().calls().empty());
  }
}

TEST_P(HudStatusGuardsTest, NothingWithoutAnEngine) {
  ScriptedOcrSession session;
  script(session);
  ScriptedOcrSession::drop_engine();
  EXPECT_FALSE(GetParam().reads_something(test::uniform_frame(960, 540)));
  EXPECT_TRUE(session.engine().calls().empty());
  if (GetParam().silent_without_engine) {
    EXPECT_EQ(logs_.count(GetParam().tag), 0u);
  }
}

// GoogleTest accepts only letters, digits and underscores in these names, so `spawn side` becomes
// `spawn_side`.
INSTANTIATE_TEST_SUITE_P(Readers, HudStatusGuardsTest, ::testing::ValuesIn(kReaders), [](const auto& info) {
  std::string name;
  for (const char c : std::string(info.param.name)) name += (c == ' ' ? '_' : c);
  return name;
});

}  // namespace
}  // namespace orvek::ocr
