// The hard HUD cases through the real readers and the real engine: every
// family must stay above its floor of right readings at 16:9 and 16:10.
#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "core/log_backend.h"
#include "core/test_clock.h"
#include "fixtures/hard_case_reading.h"
#include "ocr/region_recognizer.h"
#include "ocr/tesseract_suite.h"
#include "services/test_env.h"

namespace orvek::ocr {
namespace {

using fixtures::HardFamily;

class HardHudAccuracyTest : public test::TesseractSuite<> {
 protected:
  void SetUp() override { RecognizerConfig::instance().reset_for_test(); }

  core::ScopedTestClock clock_;
  log::LogCapture logs_;
  services::ScopedTestEnv env_;
};

TEST_F(HardHudAccuracyTest, EveryFamilyReadsAboveItsFloor) {
  struct Floor {
    HardFamily family;
    double share;
    std::uint32_t cases = 5;  // each read at 1080 and at 1200 lines
  };
  // The killer family is held to what its region recognises: the anchor
  // words and, on the line below, the name; the reader's own outcome is
  // printed beside the recognised count, and the reader's own tests keep
  // its rules.
  const Floor floors[] = {
      {HardFamily::score, 0.9, 6}, {HardFamily::timer, 0.9, 7}, {HardFamily::health, 0.9, 6},
      {HardFamily::callout, 0.9}, {HardFamily::killer, 0.9}, {HardFamily::banner, 0.9},
  };
  const fixtures::HardTally tally = fixtures::tally_hard_cases();
  std::cout << fixtures::format_hard_tally(tally);
  for (const Floor& floor : floors) {
    const fixtures::FamilyTally& row = tally[static_cast<std::size_t>(floor.family)];
    SCOPED_TRACE(std::string(fixtures::hard_family_name(floor.family)));
    EXPECT_EQ(row.total, 2 * floor.cases);
    EXPECT_GE(row.share_recognized(), floor.share) << row.recognized << "/" << row.total;
  }
}

// What real screenshots lay over the strip (a bright sky through the panels,
// a white one through the timer's, an overlay line through the timer) is cut away, at 16:9 and 16:10: each
// such case reads right on its own, not only within its family's floor.
TEST_F(HardHudAccuracyTest, WhatRealScreenshotsLayOverTheStripIsCutAway) {
  std::size_t checked = 0;
  for (const fixtures::HardCase& c : fixtures::hard_hud_cases()) {
    if (!c.property.starts_with("bright sky") && !c.property.starts_with("white sky") &&
        !c.property.starts_with("yellow line")) {
      continue;
    }
    for (const std::uint32_t height : {1080u, 1200u}) {
      SCOPED_TRACE(std::string(c.property) + " at " + std::to_string(height));
      const auto frame = fixtures::hard_case_frame(c, 1920, height);
      EXPECT_EQ(fixtures::read_hard_case(c, frame).reader, std::string(c.expected));
      ++checked;
    }
  }
  EXPECT_EQ(checked, 6u);
}

// The health figures beside the armour badge and the frame's slant read
// right on frames from 1280x720 to 3840x2160, the sizes the real frames are
// rescaled to: what the reader refuses as a misreading (figures run into
// letters, a leading zero, a dash after the figures) is never the figures
// themselves, and figures a dark layer dims over their upper half are read
// whole by the second cut.
TEST_F(HardHudAccuracyTest, HealthReadsRightAtEverySize) {
  const struct {
    std::uint32_t width;
    std::uint32_t height;
  } sizes[] = {{1280, 720}, {1280, 800}, {1600, 900}, {2560, 1440}, {2560, 1600}, {3840, 2160}};
  std::size_t checked = 0;
  for (const fixtures::HardCase& c : fixtures::hard_hud_cases()) {
    if (c.family != HardFamily::health) continue;
    for (const auto& size : sizes) {
      SCOPED_TRACE(std::string(c.property) + " " + std::string(c.drawn) + " at " + std::to_string(size.width) + "x" +
                   std::to_string(size.height));
      const auto frame = fixtures::hard_case_frame(c, size.width, size.height);
      EXPECT_EQ(fixtures::read_hard_case(c, frame).reader, std::string(c.expected));
      ++checked;
    }
  }
  EXPECT_EQ(checked, 36u);
}

// What the killer family's recognised count asks of the banner's text: the
// anchor words, then the name as a word on the very next line, in the
// readers' normalised form.
TEST(HardKillerLinesTest, NameOnTheLineBelowTheAnchor) {
  const struct {
    const char* recognized;
    bool holds;
  } cases[] = {
      {"KILLED BY\nJETT", true},
      {"  Killed by\nJett the duelist\n", true},
      {"KILLED BY\nJETTA", false},            // a word of its own, not a prefix
      {"KILLED BY JETT", false},               // on the anchor's own line
      {"KILLED BY\nREYNA\nJETT", false},      // not on the next line
      {"JETT\nKILLED BY", false},
      {"KILLD BY\nJETT", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recognized);
    EXPECT_EQ(fixtures::holds_killer_lines(c.recognized, "jett"), c.holds);
  }
}

}  // namespace
}  // namespace orvek::ocr
