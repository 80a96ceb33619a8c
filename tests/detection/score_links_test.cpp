// The score rules reach the round-close stamp through one call: a stamp is
// taken once, only for the round counter it was made at, and its age comes
// from the program clock.

#include <gtest/gtest.h>

#include "detection/record_fixture.h"
#include "detection/round_timer_rules.h"
#include "detection/score_links.h"

namespace orvek::detection {
namespace {

class ScoreLinksTest : public RecordTest {
 protected:
  void SetUp() override { RoundTimerState::instance().reset_for_test(); }
  void TearDown() override { RoundTimerState::instance().reset_for_test(); }
  static void stamp(std::uint64_t closed_ms, std::uint32_t round_counter, bool by_timer) {
    RoundTimerState::instance().unresolved_close.assign(UnresolvedClose{closed_ms, round_counter, by_timer});
  }
};

TEST_F(ScoreLinksTest, UnresolvedCloseIsTakenOnceForItsOwnRoundCounter) {
  stamp(mono_now(), 7, true);
  advance_ms(2500);

  EXPECT_FALSE(take_unresolved_close(6).has_value()) << "another round's counter leaves the stamp";
  const auto taken = take_unresolved_close(7);
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->elapsed_ms, 2500u);
  EXPECT_TRUE(taken->by_round_timer);
  EXPECT_FALSE(take_unresolved_close(7).has_value()) << "a stamp settles one round only";
}

TEST_F(ScoreLinksTest, StampAheadOfTheClockCountsAsFresh) {
  stamp(mono_now() + 10'000, 3, false);
  const auto taken = take_unresolved_close(3);
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->elapsed_ms, 0u);
  EXPECT_FALSE(taken->by_round_timer);
}

TEST_F(ScoreLinksTest, DamagedStampGivesNothing) {
  stamp(mono_now(), 4, false);
  RoundTimerState::instance().unresolved_close.poison_for_test();
  EXPECT_FALSE(take_unresolved_close(4).has_value());
}

}  // namespace
}  // namespace orvek::detection
