/*
 * Exercises the one-slot note of the map read last: note_presentation_map fills it with the text
 * plus the clock, tick count and match generation of that moment, last_agent_screen_note reads it
 * in place, and take_presentation_map reads and empties it. The slot, the statics and the match
 * context are shared singletons, so the fixture resets all three before and after a test.
 */
#include "detection/agent_screen_note.h"

#include <gtest/gtest.h>

#include "core/test_clock.h"
#include "detection/game_state.h"
#include "detection/match_context.h"

namespace orvek::detection {
namespace {

class AgentScreenNoteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AgentScreenNotes::instance().reset_for_test();
    detection_statics().reset_for_test();
    MatchContextStore::instance().reset_for_test();
  }
  void TearDown() override { SetUp(); }
  core::ScopedTestClock clock_;
};

TEST_F(AgentScreenNoteTest, KeepsTheLatestMapWithItsTimeTickAndMatch) {
  EXPECT_EQ(last_agent_screen_note(), AgentScreenNote{});
  detection_statics().tick_count.store(41);
  MatchContextStore::instance().match_generation.store(6);
  note_presentation_map("ascent");
  EXPECT_EQ(last_agent_screen_note(),
            (AgentScreenNote{"ascent", static_cast<std::uint64_t>(clock_->monotonic_ms()), 41, 6}));

  // Clock, tick and generation all move, so a field left over from the first note would show up in
  // the comparison.
  clock_->advance(std::chrono::milliseconds(2500));
  detection_statics().tick_count.store(44);
  MatchContextStore::instance().match_generation.store(7);
  note_presentation_map("bind");
  EXPECT_EQ(last_agent_screen_note(),
            (AgentScreenNote{"bind", static_cast<std::uint64_t>(clock_->monotonic_ms()), 44, 7}));
}

TEST_F(AgentScreenNoteTest, TakingTheMapLeavesTheSlotEmpty) {
  note_presentation_map("lotus");
  EXPECT_EQ(take_presentation_map().text, "lotus");
  EXPECT_EQ(take_presentation_map(), AgentScreenNote{});
  EXPECT_EQ(last_agent_screen_note(), AgentScreenNote{});
}

TEST_F(AgentScreenNoteTest, ADamagedSlotStaysAsItIs) {
  // A damaged slot is not repaired by a later note, and readers get the empty note.
  AgentScreenNotes::instance().note.poison_for_test();
  note_presentation_map("ascent");
  EXPECT_TRUE(AgentScreenNotes::instance().note.is_damaged());
  EXPECT_EQ(last_agent_screen_note(), AgentScreenNote{});
}

}  // namespace
}  // namespace orvek::detection
