/*
 * Runs read_equipped_weapon on a frame of one flat value while a scripted engine supplies the
 * text, so the answer depends on the label alone.
 */
#include "ocr/weapon_reader.h"

#include <gtest/gtest.h>

#include "core/log_capture.h"
#include "ocr/scripted_ocr_engine.h"

namespace orvek::ocr {
namespace {

TEST(WeaponReader, LabelTable) {
  struct Case {
    const char* name;
    const char* label;
    std::optional<std::string> weapon;
  };
  // List order settles a label with two weapons: "Sheriff Ghost" gives ghost although sheriff is
  // read first. A match may also sit inside a longer run, as in "25phantom".
  const Case cases[] = {
      {"vandal", "VANDAL", "vandal"},
      {"operator", "Operator", "operator"},
      {"earlier word of the list wins", "Sheriff Ghost", "ghost"},
      {"tactical knife", "TACTICAL KNIFE", "knife"},
      {"melee", "Melee", "melee"},
      {"glued to the ammunition", "25phantom", "phantom"},
      {"no weapon word", "spike", std::nullopt},
      {"no text", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScriptedOcrSession session;
    session.engine().then_text(c.label);
    log::LogCapture logs;
    const capture::CaptureFrame frame{1920, 1080, std::vector<std::uint8_t>(1920u * 1080u * 4u, 50)};
    EXPECT_EQ(read_equipped_weapon(frame), c.weapon);
    // One engine call is the limit even when the text is empty or names no weapon; there is no
    // second try.
    EXPECT_EQ(session.engine().calls().size(), 1u);
    if (c.weapon) {
      EXPECT_TRUE(logs.contains("[OCR-ECON] Loadout detected: " + *c.weapon));
    } else {
      EXPECT_EQ(logs.count("[OCR-ECON]"), 0u);
    }
  }
}

TEST(WeaponReader, EngineNotReady) {
  test::ScriptedOcrSession session;
  // With the engine gone, the reader has to return no weapon instead of failing.
  test::ScriptedOcrSession::drop_engine();
  const capture::CaptureFrame frame{1920, 1080, std::vector<std::uint8_t>(1920u * 1080u * 4u, 50)};
  EXPECT_EQ(read_equipped_weapon(frame), std::nullopt);
}

}  // namespace
}  // namespace orvek::ocr
