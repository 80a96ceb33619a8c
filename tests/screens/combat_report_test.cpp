/*
 * Runs read_combat_report on scripted recognitions, one text for each of the two panel slots, and
 * checks the agents it lists, its log lines and its calibration images. The fixture supplies the
 * frame, the captured log and the count of recognitions. A new script replaces the last one, so
 * each reading starts from its own pair of texts.
 */
#include "screens/combat_report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "event_reader_rig.h"
#include "ocr/region_recognizer.h"
#include "support/temp_dir.h"

namespace orvek::screens {
namespace {

using test::EventReaderTest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class CombatReportTest : public EventReaderTest {};

TEST_F(CombatReportTest, AgentsOfBothSlotsAreListedOnce) {
  script("jett sova 140", "sova omen");
  // The order is not that of the text: "jett sova" comes out as sova, jett. The second slot then
  // adds only omen, since sova is already listed.
  EXPECT_THAT(read_combat_report(frame_), ElementsAre("sova", "jett", "omen"));
  EXPECT_TRUE(logs_.contains(R"([OCR-COMBAT-TEAM] Enemy agents from combat report: ["sova", "jett", "omen"])"));
}

TEST_F(CombatReportTest, FiveAgentsInTheFirstSlotLeaveTheSecondUnread) {
  script("jett sova omen sage raze breach", "neon");
  // Six agents are read but the list stops at five, so breach is left out.
  EXPECT_THAT(read_combat_report(frame_), ElementsAre("omen", "sova", "sage", "jett", "raze"));
  // The count proves that the second slot was skipped, not read and thrown away.
  EXPECT_EQ(recognitions(), 1u);
}

TEST_F(CombatReportTest, NonGameTextInOneSlotDoesNotStopTheOther) {
  struct Case {
    const char* name;
    std::string first;
  };
  // Each first text contains "jett", yet none of it is used: a rejected slot is dropped whole. The
  // last one is 205 bytes long.
  const Case cases[] = {
      {"overlay", "orvek aktif jett"},
      {"developer screen", "npm run build jett"},
      {"over 200 bytes", "jett " + std::string(200, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script(c.first, "kayo");
    EXPECT_THAT(read_combat_report(frame_), ElementsAre("kayo"));
  }
}

TEST_F(CombatReportTest, NothingReadLogsNothing) {
  script("", "");
  EXPECT_THAT(read_combat_report(frame_), IsEmpty());
  EXPECT_EQ(logs_.count("[OCR-COMBAT-TEAM]"), 0u);

  ocr::test::ScriptedOcrSession::drop_engine();
  EXPECT_THAT(read_combat_report(frame_), IsEmpty());
}

TEST_F(CombatReportTest, CalibrationCropsForTheFirstTwelveCallsOnly) {
  orvek::test::TempDir dir;
  ocr::configure_region_recognizer(ocr::RecognizerSettings{true, true, dir.path()});
  const capture::CaptureFrame small{64, 36, std::vector<std::uint8_t>(64u * 36u * 4u, 40)};
  // Leaves exactly one dump: the next call takes slot 11, the last of twelve.
  CombatReportDumps::instance().calls.store(kCombatReportDumps - 1);

  script("jett", "");
  EXPECT_THAT(read_combat_report(small), ElementsAre("jett"));
  EXPECT_TRUE(std::filesystem::exists(dir / "score_crops" / "creport11_panel.png"));
  EXPECT_TRUE(std::filesystem::exists(dir / "score_crops" / "creport11_full.png"));
  EXPECT_TRUE(logs_.contains("[OCR-CREPORT-DUMP] wrote combat-report panel slot 11 (score_crops/)"));

  logs_.clear();
  script("sova", "");
  EXPECT_THAT(read_combat_report(small), ElementsAre("sova")) << "the panel is still read";
  EXPECT_FALSE(std::filesystem::exists(dir / "score_crops" / "creport12_panel.png"));
  EXPECT_EQ(logs_.count("[OCR-CREPORT-DUMP]"), 0u);
  // The counter goes on rising after the dumps stop: 11, then 12, then 13.
  EXPECT_EQ(CombatReportDumps::instance().calls.load(), 13u);

  ocr::test::ScriptedOcrSession::drop_engine();
  (void)read_combat_report(small);
  EXPECT_EQ(CombatReportDumps::instance().calls.load(), 13u) << "no engine, no dump";
}

}  // namespace
}  // namespace orvek::screens
