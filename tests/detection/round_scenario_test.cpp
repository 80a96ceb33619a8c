// One whole round through the detection step: buy phase, live round with
// the player's death, the lost banner, post round and the next buy phase.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "detection/round_stages_fixture.h"

namespace orvek::detection {
namespace {

using RoundScenarioTest = RoundStagesTest;

TEST_F(RoundScenarioTest, ARoundWithTheDeathFromBuyPhaseToTheNextBuyPhase) {
  match_at(GameState::BuyPhase, {2, 1}, "swiftplay");
  DetectionStepState::instance().side_reconciled_round.store(rounds());
  readers_.hud(true);
  readers_.hp = 100;
  statics().tick_count.store(1);

  std::vector<DetectionTickResult> results;
  const auto step = [&] {
    results.push_back(run_detection_tick(frame_, readers_, rules_));
    advance_ms(1000);
    return results.back();
  };
  // The buy HUD is gone from frame 3 on: live on frame 5.
  while (results.empty() || results.back().phase == GameState::BuyPhase) {
    ASSERT_LT(results.size(), 10u);
    (void)step();
  }
  EXPECT_EQ(results.size(), 5u);
  EXPECT_EQ(results.back().phase, GameState::LiveRound);

  // Four quiet live ticks, then the spectator strip on two frames.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(step().phase, GameState::LiveRound);
  readers_.strip = "spectating raze";
  readers_.hp.reset();
  EXPECT_FALSE(step().died);
  const DetectionTickResult death = step();
  EXPECT_TRUE(death.died);
  EXPECT_FALSE(death.round_ended);
  EXPECT_EQ(death.labels.death_timing, "early");

  // The lost banner closes the round with the death.
  readers_.banner = banner(false, "lost");
  screens::BannerFlags::instance().strong_hit.store(true);
  const DetectionTickResult closed = step();
  EXPECT_TRUE(closed.round_ended);
  EXPECT_TRUE(closed.died);
  EXPECT_EQ(closed.round_won, kRoundLost);
  EXPECT_EQ(closed.round, 4u);
  EXPECT_EQ(closed.labels.close_source, "lost");
  EXPECT_EQ(closed.phase, GameState::PostRound);
  EXPECT_EQ(statics().banner_losses.load(), 1u);

  // Held while the spectator view is up, then back to the buy phase.
  readers_.banner.reset();
  screens::BannerFlags::instance().strong_hit.store(false);
  EXPECT_EQ(step().phase, GameState::PostRound);
  readers_.strip.reset();
  readers_.hp = 100;
  const DetectionTickResult next = step();
  EXPECT_EQ(next.phase, GameState::BuyPhase);
  EXPECT_FALSE(next.died);
  EXPECT_FALSE(next.round_ended);
  EXPECT_EQ(next.round, 4u);
  for (const DetectionTickResult& r : results) EXPECT_TRUE(r.in_match);
}

}  // namespace
}  // namespace orvek::detection
