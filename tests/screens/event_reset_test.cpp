// The full match reset forgets what the event readers and their rules keep.
#include <gtest/gtest.h>

#include "detection/match_reset.h"
#include "event_reader_rig.h"

namespace orvek::screens {
namespace {

// The records are process-wide, so the base fixture resets them before and after each test; what a
// test finds set, it has set itself.
class EventResetTest : public test::EventReaderTest {};

TEST_F(EventResetTest, TheFullResetForgetsTheEventState) {
  // Marked twice because one reading is not yet a candidate: after a single mark,
  // take_retro_killer would give nothing even without the reset.
  mark_retro_killer("killed by jett");
  mark_retro_killer("killed by jett");
  auto& notes = detection::BannerNotes::instance();
  detection::detection_statics().set_phase(detection::GameState::LiveRound);
  detection::note_match_point_banner();
  detection::note_half_time_banner();
  detection::note_banner_in_buy_phase(true, 7);
  detection::mark_banner_window();
  detection::latch_spike_planted();
  detection::side_from_banner("attacking", true);
  auto& side = detection::SideMarks::instance();
  // Stored directly, so the zero expected after the reset cannot be just the start value.
  side.ocr_side_confirm_next.store(4);

  detection::reset_match_state();

  EXPECT_EQ(take_retro_killer(), std::nullopt);
  EXPECT_EQ(notes.match_point_title_round.load(), 0u);
  EXPECT_EQ(notes.half_end_title_round.load(), 0u);
  EXPECT_TRUE(notes.buy_banner_rounds.read().empty());
  EXPECT_EQ(notes.round_boundary_hint_ms.load(), 0u);
  EXPECT_EQ(notes.banner_probe_count.load(), 0u);
  EXPECT_FALSE(notes.spike_planted.load());
  EXPECT_EQ(side.ocr_side_confirm_next.load(), 0u);
  EXPECT_EQ(side.banner_hint_count.load(), 0u);
}

TEST_F(EventResetTest, EachBuyPhaseRestartsTheBannerHintConfirmation) {
  detection::detection_statics().set_phase(detection::GameState::LiveRound);
  detection::side_from_banner("defending", true);
  // Restarts the count between two equal readings, so the second counts as a first one and the
  // side stays empty.
  detection::reset_round_latches();
  detection::side_from_banner("defending", true);
  EXPECT_EQ(record().side, "") << "the two readings were split by a new buy phase";
}

}  // namespace
}  // namespace orvek::screens
