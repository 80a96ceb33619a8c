/*
 * Checks the small latches behind the score rules: the committed pair with its time, the last
 * pixel read with its round, the pair still waiting to be offered, and the probe window opened by
 * a mode title without a counter. Commits and pixel reads write these marks, and later reads are
 * compared with them to tell a lost observation from a settled one. The state is shared by the
 * whole process, so the fixture resets it before and after each test. Time moves only through the
 * test clock, which makes exact limits testable.
 */
#include "detection/score_latches.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "detection/counterless_title.h"
#include "detection/record_fixture.h"

namespace orvek::detection {
namespace {

class ScoreLatchesTest : public RecordTest {
 protected:
  ScoreLatchesTest() { reset(); }
  ~ScoreLatchesTest() override { reset(); }
  static void reset() {
    ScoreLatchState::instance().reset_for_test();
    CounterlessTitleState::instance().reset_for_test();
  }
  static ScoreMarks& marks() { return ScoreMarks::instance(); }
};

// A pair packs to left * 256 + right + 1, so 4-1 gives 1026 and even 0-0 is nonzero, which leaves
// 0 free to mean no score. Only the packed form is capped: for 300-2 the high score stays 300.
TEST_F(ScoreLatchesTest, CommitLatchesThePackedPairItsTimeAndItsLargerSide) {
  latch_committed_score(4, 1);
  EXPECT_EQ(marks().committed_score_packed.load(), 4u * 256 + 1 + 1);
  EXPECT_EQ(marks().committed_high_score.load(), 4u);
  EXPECT_EQ(ScoreLatchState::instance().committed_at.read(), std::optional<std::int64_t>(clock_->monotonic_ms()));

  latch_committed_score(300, 2);  // packed sides stop at 255
  EXPECT_EQ(marks().committed_score_packed.load(), 255u * 256 + 2 + 1);
  EXPECT_EQ(marks().committed_high_score.load(), 300u);
}

// The swap returns the old flag and sets it, so it may run only once per step. 5-1 finds the flag
// set by 4-1; the commit of 3-3 clears it, so 3-4 finds it clear again.
TEST_F(ScoreLatchesTest, PixelSkipLogIsReArmedOnlyByACommitOfAtMostThree) {
  // The reader logs the skip (and swaps the latch) only while a side is above 3.
  struct Step {
    const char* name;
    std::uint32_t left, right;
    bool already_logged;  // what the reader's swap finds, for commits above 3
  };
  const Step steps[] = {
      {"first excursion above 3", 4, 1, false},
      {"still above 3", 5, 1, true},
      {"back to 3-3", 3, 3, false},
      {"above 3 again", 3, 4, false},
      {"and still", 6, 4, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    latch_committed_score(s.left, s.right);
    if (std::max(s.left, s.right) > 3) {
      EXPECT_EQ(exchange_pixel_skip_logged(), s.already_logged);
    } else {
      EXPECT_FALSE(ScoreLatchState::instance().pixel_skip_logged.load());
    }
  }
}

// A damaged commit time must not block the rest of the commit: the time stays damaged while the
// packed pair still moves to 2-1.
TEST_F(ScoreLatchesTest, DamagedCommitTimeIsLeftAlone) {
  ScoreLatchState::instance().committed_at.poison_for_test();
  latch_committed_score(2, 1);
  EXPECT_TRUE(ScoreLatchState::instance().committed_at.is_damaged());
  EXPECT_EQ(marks().committed_score_packed.load(), pack_score(2, 1));
}

// The round counter is stored with the read, so a later rule can tell which round the pair was
// seen in.
TEST_F(ScoreLatchesTest, PixelScoreKeepsTheReadItsTimeAndTheRound) {
  detection_statics().round_count = 6;
  advance_ms(40);
  store_pixel_score(3, 3);
  EXPECT_EQ(marks().last_read_packed.load(), pack_score(3, 3));
  EXPECT_EQ(marks().last_read_ms.load(), mono_now());
  EXPECT_EQ(marks().last_read_round_count.load(), 6u);
}

// A pair is reported when a different read replaces it before it was offered or committed. 4-2
// replaces the waiting 3-2, so 3-2 comes back. The result is always the older pair, never the new
// read.
TEST_F(ScoreLatchesTest, ReadChangeReportsAPairNeverOffered) {
  detection_statics().set_phase(GameState::LiveRound);
  detection_statics().round_count = 5;
  EXPECT_EQ(track_score_read_change(3, 2), std::nullopt);  // nothing observed before
  EXPECT_EQ(track_score_read_change(3, 2), std::nullopt);  // the same pair
  EXPECT_EQ(track_score_read_change(4, 2), (PackedPair{3, 2}));
  EXPECT_TRUE(logs_.contains("[SCORE-OBS] ★ 3-2 karar politikasına HİÇ sunulmadı (sessiz; commit -, durum LiveRound, "
                             "sayaç 5) — yeni ★ 4-2 (DK1/H6 gözlem, davranış aynı)"));
  // Offered pairs are taken out by the score decision (pending set to 0).
  marks().pending_observation = 0;
  EXPECT_EQ(track_score_read_change(5, 2), std::nullopt);
  // The committed pair is no lost observation.
  latch_committed_score(5, 2);
  EXPECT_EQ(track_score_read_change(5, 3), std::nullopt);
  // Moving the commit away from 5-3 makes that pair a lost one when 6-3 arrives.
  latch_committed_score(1, 1);
  EXPECT_EQ(track_score_read_change(6, 3), (PackedPair{5, 3}));
  EXPECT_TRUE(logs_.contains("(sessiz; commit 1-1, durum LiveRound"));
  EXPECT_EQ(marks().last_read_packed.load(), pack_score(6, 3));
}

// Two sightings on different frames, at most 30 s apart, open a window of 25 s from the later one.
// Frame 0 marks a call outside a detection step and is ignored. Frame 12 at 30,000 ms sets the end
// to 55,000, and frame 13 moves it to 60,000 without a line because the window is still open.
// Frame 14 comes 30,001 ms later and only starts a new pair, which frame 15 completes.
TEST_F(ScoreLatchesTest, ModeTitleOnTwoFramesOpensTheProbeWindow) {
  struct Step {
    const char* name;
    std::int64_t advance_ms;
    std::uint64_t frame;
    std::uint64_t window_until;  // relative to the first sighting; 0: none
    std::size_t log_lines;
  };
  const std::uint64_t t0 = mono_now();
  const Step steps[] = {
      {"outside a detection step", 0, 0, 0, 0},
      {"first frame", 0, 11, 0, 0},
      {"same frame again", 10'000, 11, 0, 0},
      {"another frame 30 s after the first", 20'000, 12, 30'000 + 25'000, 1},
      {"a third frame inside the window extends it silently", 5'000, 13, 35'000 + 25'000, 1},
      {"30.001 s later: no second sighting", 30'001, 14, 35'000 + 25'000, 1},
      {"then a fourth within 30 s reopens with a line", 1'000, 15, 66'001 + 25'000, 2},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    advance_ms(s.advance_ms);
    note_counterless_mode_title(s.frame);
    EXPECT_EQ(match_end_probe_until(), s.window_until == 0 ? 0 : t0 + s.window_until);
    EXPECT_EQ(logs_.count("[MATCH-END] skor şeridinde sayaçsız mod başlığı 2 farklı karede — maç-sonu probu 25 sn "
                          "rölanti aralığında (DK3/M7, ek prob yok)"),
              s.log_lines);
  }
}

// The two titles 10 ms apart open a window first, so the zero afterwards shows that the clear
// closed it.
TEST_F(ScoreLatchesTest, ClearsReturnToStart) {
  latch_committed_score(2, 2);
  (void)exchange_pixel_skip_logged();
  note_counterless_mode_title(1);
  advance_ms(10);
  note_counterless_mode_title(2);
  ScoreLatchState::instance().clear();
  CounterlessTitleState::instance().clear();
  EXPECT_EQ(ScoreLatchState::instance().committed_at.read(), std::nullopt);
  EXPECT_FALSE(exchange_pixel_skip_logged());
  EXPECT_EQ(match_end_probe_until(), 0u);
  EXPECT_EQ(CounterlessTitleState::instance().sighting.read(), std::nullopt);

  // The same pair of frames that opened a window above opens none here, because a damaged sighting
  // cannot serve as the first of two.
  CounterlessTitleState::instance().sighting.poison_for_test();
  note_counterless_mode_title(3);
  advance_ms(10);
  note_counterless_mode_title(4);
  EXPECT_EQ(match_end_probe_until(), 0u);
}

}  // namespace
}  // namespace orvek::detection
