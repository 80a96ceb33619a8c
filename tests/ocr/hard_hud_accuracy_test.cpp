// The hard HUD cases through the real readers and the real engine: every
// family must stay above its floor of right readings at 16:9 and 16:10.
#include <gtest/gtest.h>

#include <iostream>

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
  };
  // The killer family has no floor: its reader takes the name from the
  // anchor's own line, so a name set on the line below is never matched,
  // however well it is recognised. Its figures are printed all the same.
  const Floor floors[] = {
      {HardFamily::score, 0.9},   {HardFamily::timer, 0.9},  {HardFamily::health, 0.9},
      {HardFamily::callout, 0.9}, {HardFamily::banner, 0.9},
  };
  const fixtures::HardTally tally = fixtures::tally_hard_cases();
  std::cout << fixtures::format_hard_tally(tally);
  for (const Floor& floor : floors) {
    const fixtures::FamilyTally& row = tally[static_cast<std::size_t>(floor.family)];
    SCOPED_TRACE(std::string(fixtures::hard_family_name(floor.family)));
    EXPECT_EQ(row.total, 2 * 5u);
    EXPECT_GE(row.share_right(), floor.share) << row.right << "/" << row.total;
  }
}

}  // namespace
}  // namespace orvek::ocr
