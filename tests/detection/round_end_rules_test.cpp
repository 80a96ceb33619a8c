// Spike and round-timer evidence, and the banner and round-close bookkeeping.
#include <gtest/gtest.h>

#include <string>

#include "detection/banner_bookkeeping.h"
#include "detection/banner_notes.h"
#include "detection/record_fixture.h"
#include "detection/round_timer_rules.h"
#include "ocr/score_strip_reader.h"

namespace orvek::detection {
namespace {

// Checks when timer readings may close a round, how buy banner titles count against the round
// counter, and how closes are ranked, tallied and logged. The timer tests move the clock, write a
// strip timer reading, call the rule, then look at the countdown record, an atomic or the log.
// That state sits in process-wide singletons, so the fixture clears it around each test. Rules
// that get all their inputs as arguments are tested with plain TEST and need no fixture.
class RoundEndTest : public RecordTest {
 protected:
  // The singletons outlive the test object, so they are cleared on entry as well as on exit:
  // leftovers of another suite cannot leak in, and none leak out.
  RoundEndTest() { reset(); }
  ~RoundEndTest() override { reset(); }
  // Static and callable in mid-test, because the table of spike evidence needs a fresh state for
  // each row. detection_statics() is not among the things cleared here; tests store the values
  // they need there.
  static void reset() {
    RoundTimerState::instance().reset_for_test();
    BannerNotes::instance().reset_for_test();
    CloseSourceCounts::instance().reset_for_test();
    ocr::ScoreStripState::instance().strip_timer.reset_for_test();
  }
  // A strip timer reading made now.
  void read_timer(std::uint32_t seconds) {
    ocr::ScoreStripState::instance().strip_timer.write([&](ocr::StripTimerRecord& r) {
      r.timer_ms = mono_now();
      r.timer_seconds = seconds;
      // The counter is what marks a reading as new. The countdown rule skips a counter it has
      // already looked at, so without this step a second reading would go unnoticed.
      r.timer_readings += 1;
    });
  }
  // Returns the record by value, a snapshot, so it has to be called again after each step.
  static CountdownRecord countdown() { return RoundTimerState::instance().countdown.read(); }
};

TEST_F(RoundEndTest, CountdownIsConfirmedOnASecondReadingAtLeast800MsLater) {
  confirm_timer_countdown(GameState::LiveRound);
  const std::uint64_t t0 = mono_now();
  read_timer(80);
  confirm_timer_countdown(GameState::LiveRound);
  // The first reading of the live round becomes the anchor: 80 s at t0. Later readings are
  // compared with what this one predicts.
  EXPECT_EQ(countdown().live_anchor, (TimerAnchor{t0, 80}));

  advance_ms(3000);
  // Three seconds after 80 s the timer should show 77, so 6 means that the round was cut short.
  // One such reading only makes a candidate, and the confirmed end stays 0.
  read_timer(6);
  confirm_timer_countdown(GameState::LiveRound);
  EXPECT_TRUE(logs_.contains("round-sonu geri sayımı adayı 6s (CutShort; canlı çapa 80s 3.0 sn önce / alım çapası -)"));
  EXPECT_EQ(countdown().confirmed_end_ms, 0u);

  // 700 ms later is too soon to be a second reading.
  advance_ms(700);
  read_timer(5);
  confirm_timer_countdown(GameState::LiveRound);
  EXPECT_EQ(countdown().confirmed_end_ms, 0u);

  // A new candidate at t0 + 3.7 s; one second later the same end is confirmed.
  advance_ms(1000);
  read_timer(4);
  confirm_timer_countdown(GameState::LiveRound);
  // The 5 s reading was made at t0 + 3000 + 700 and replaced the 6 s one as candidate, hence 3700
  // + 5000, plus 500 ms on top. The 4 s reading at t0 + 4700 points to the same moment, t0 + 8700.
  EXPECT_EQ(countdown().confirmed_end_ms, t0 + 3700 + 5000 + 500);
  EXPECT_TRUE(logs_.contains("round-sonu geri sayımı ONAYLANDI: 5s → 4s (1.0 sn arayla)"));

  // The same reading counter is never looked at twice; a new live round starts over.
  confirm_timer_countdown(GameState::PostRound);
  confirm_timer_countdown(GameState::LiveRound);
  EXPECT_EQ(countdown().confirmed_end_ms, 0u);
  EXPECT_EQ(countdown().candidate, std::nullopt);
}

TEST_F(RoundEndTest, TheTextbookCountdown) {
  confirm_timer_countdown(GameState::LiveRound);
  const std::uint64_t t0 = mono_now();
  read_timer(80);
  confirm_timer_countdown(GameState::LiveRound);
  advance_ms(3000);
  read_timer(6);
  confirm_timer_countdown(GameState::LiveRound);
  advance_ms(1000);
  read_timer(5);
  confirm_timer_countdown(GameState::LiveRound);
  // The candidate was read at t0 + 3000 with 6 s left: 3000 + 6000 + 500 = 9500. The 5 s reading
  // comes 1000 ms later, past the 800 ms minimum, and agrees with it.
  EXPECT_EQ(countdown().confirmed_end_ms, t0 + 9500);
}

TEST_F(RoundEndTest, TimerCloseOnlyWithItsSwitchAndLogsOnce) {
  auto& statics = detection_statics();
  statics.live_round_start_ms.store(mono_now());
  confirm_timer_countdown(GameState::LiveRound);
  advance_ms(20'000);
  read_timer(60);
  confirm_timer_countdown(GameState::LiveRound);
  statics.died_this_round.store(true);
  statics.death_time_ms.store(mono_now());
  // Cut short: the countdown ends long before the round timer would.
  advance_ms(18'000);
  // The anchor said 60 s, 18 s ago, so 42 was due. Reading 3 makes the candidate, and reading 2
  // one second later confirms it.
  read_timer(3);
  confirm_timer_countdown(GameState::LiveRound);
  advance_ms(1000);
  read_timer(2);
  confirm_timer_countdown(GameState::LiveRound);
  ASSERT_NE(countdown().confirmed_end_ms, 0u);
  // Takes the clock to the moment at which the 2 s reading runs out.
  advance_ms(2000);

  // With the switch unset the rule answers false and only logs that it would have closed. The
  // second call shows that this line is written once, not on each tick.
  EXPECT_FALSE(confirm_round_timer_end(mono_now()));
  EXPECT_FALSE(confirm_round_timer_end(mono_now()));
  EXPECT_EQ(logs_.count("banner'sız kapanışı ŞİMDİ yapardı — KAPALI"), 1u);

  env_->set("ORVEK_ROUND_TIMER_CLOSE", "1");
  // Each change of a variable in these tests is followed by reset_cells(), so that the rule works
  // with the new value and not with one it took earlier.
  env_.reset_cells();
  EXPECT_TRUE(confirm_round_timer_end(mono_now()));
  // A pending banner candidate holds the timer close back, even with the switch on and the clock
  // unchanged.
  statics.round_end_banner_candidate.store(true);
  EXPECT_FALSE(confirm_round_timer_end(mono_now()));
}

TEST_F(RoundEndTest, NoPlantEvidenceNeedsAReadingOnThisFrameConfirmedByThePrevious) {
  struct Case {
    const char* name;
    std::uint32_t seconds;
    bool fresh;
    bool planted;
    std::optional<TickStartTimer> previous;
    std::uint32_t evidence;
    const char* line;
  };
  // The previous reading less its age must come within 2 s of the new one: 64 - 4 = 60 fits, 67 -
  // 4 = 63 is off by 3. 76 - 16 = 60 would fit too, but is refused for its age. The rows with 9
  // and 106 also agree with their previous reading, so only the range of 10 to 105 s rejects them.
  const Case cases[] = {
      {"confirmed 4 s later", 60, true, false, TickStartTimer{4000, 64, 0}, 60, "teyit: önceki 64s, 4.0 sn önce"},
      {"off by 3 s", 60, true, false, TickStartTimer{4000, 67, 0}, 0, "fark 3.0 sn (tolerans 2 sn)"},
      {"previous too old", 60, true, false, TickStartTimer{16'000, 76, 0}, 0, "önceki 76s okuması 16.0 sn eski"},
      {"no previous", 60, true, false, std::nullopt, 0, "önceki katı okuma yok"},
      {"not this frame", 60, false, false, TickStartTimer{4000, 64, 0}, 0, ""},
      {"spike planted", 60, true, true, TickStartTimer{4000, 64, 0}, 0, ""},
      {"below 10 s", 9, true, false, TickStartTimer{4000, 13, 0}, 0, ""},
      {"above 105 s", 106, true, false, TickStartTimer{4000, 110, 0}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    logs_.clear();
    read_timer(c.seconds);
    if (c.planted) latch_spike_planted();
    // This is the reading counter as it stood before the frame. read_timer() has just raised it
    // from 0 to 1, so 0 means that the reading is new on this frame and 1 that it is not.
    const std::uint64_t counter = c.fresh ? 0 : 1;
    std::optional<TickStartTimer> previous = c.previous;
    // The table leaves the stamp at 0. Setting it to the present makes the first field, such as
    // 4000, the age of the reading as of now.
    if (previous) previous->snapshot_ms = mono_now();
    judge_spike_evidence(counter, previous);
    EXPECT_EQ(RoundTimerState::instance().timer_evidence_seconds.load(), c.evidence);
    // An empty text stands for a row that must be refused silently, without a log line of this
    // rule.
    if (*c.line != '\0') {
      EXPECT_TRUE(logs_.contains(c.line)) << testing::PrintToString(logs_.lines());
    } else {
      EXPECT_FALSE(logs_.contains("[SPIKE-EV]"));
    }
  }
}

TEST(RoundTiming, BackstopVerdicts) {
  struct Case {
    const char* name;
    bool died, armed;
    std::uint32_t ticks, death_tick;
    std::uint64_t now, death_ms, start_ms;
    // 0 is the death backstop, 1 the round-age backstop and 2 means keep waiting. The death is
    // judged first: 111 s gives 0, while 110 s falls through to the age of the round, where 131 s
    // gives 1 and 120 s gives 2. Unarmed is 2 at any age shown.
    std::uint8_t verdict;
  };
  // Large enough that the unsigned subtractions in the table cannot wrap. A stamp of 0 means there
  // is none, and ticks take over: 200 - 80 = 120 since the death.
  const std::uint64_t now = 1'000'000;
  const Case cases[] = {
      {"died 111 s ago", true, true, 0, 0, now, now - 111'000, now - 120'000, 0},
      {"died 110 s ago, round 131 s old", true, true, 0, 0, now, now - 110'000, now - 131'000, 1},
      {"died 110 s ago, round 120 s old", true, true, 0, 0, now, now - 110'000, now - 120'000, 2},
      {"died, not armed", true, false, 0, 0, now, now - 200'000, now - 200'000, 2},
      {"died, ticks only", true, true, 200, 80, now, 0, 0, 0},
      {"alive, armed, old", false, true, 0, 0, now, 0, now - 131'000, 1},
      {"alive, not armed", false, false, 0, 0, now, 0, now - 131'000, 2},
      {"alive, ticks", false, true, 131, 0, now, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(judge_round_timing(c.died, c.armed, c.ticks, c.death_tick, c.now, c.death_ms, c.start_ms), c.verdict);
  }
}

TEST(RankedBuyFloor, OnlyRankedModesWithin25Seconds) {
  // The limit is exclusive: 25'999 - 1000 = 24'999 ms passes, and exactly 25'000 ms in the next
  // line does not.
  EXPECT_TRUE(is_recent_in_ranked("competitive", false, 1000, 25'999));
  EXPECT_FALSE(is_recent_in_ranked("competitive", false, 1000, 26'000));
  EXPECT_TRUE(is_recent_in_ranked(" unrated ", false, 1000, 2000));
  EXPECT_FALSE(is_recent_in_ranked("unrated", true, 1000, 2000));
  EXPECT_FALSE(is_recent_in_ranked("swiftplay", false, 1000, 2000));
  EXPECT_FALSE(is_recent_in_ranked("competitive", false, 0, 2000));
  // A start later than now must give false; a bare unsigned subtraction would wrap to a huge age.
  EXPECT_FALSE(is_recent_in_ranked("competitive", false, 3000, 2000));
  EXPECT_TRUE(is_recent_in_ranked_at("competitive", 20'000, 1000, 30'000));
  EXPECT_FALSE(is_recent_in_ranked_at("competitive", std::nullopt, 1000, 30'000));
}

TEST_F(RoundEndTest, DeathStageByTimeOrTicks) {
  struct Case {
    std::uint64_t after_start_ms;
    const char* stage;
  };
  // 30'000 ms is still mid, and one millisecond more is late.
  const Case cases[] = {{8000, "early"}, {30'000, "mid"}, {30'001, "late"}};
  auto& statics = detection_statics();
  std::uint32_t seq = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stage);
    const std::uint64_t start = mono_now();
    statics.live_round_start_ms.store(start);
    statics.death_time_ms.store(start + c.after_start_ms);
    // A new sequence number makes each row a new death. The log line is tied to it, which is why
    // the repeated call below adds none.
    statics.death_seq.store(++seq);
    EXPECT_EQ(round_stage_of(), c.stage);
  }
  EXPECT_EQ(logs_.count("[DEATH] timing="), 3u);
  (void)round_stage_of();
  EXPECT_EQ(logs_.count("[DEATH] timing="), 3u) << "once per death";

  // Without wall-clock stamps the stage comes from ticks, here 31, and the log names the fallback.
  statics.live_round_start_ms.store(0);
  statics.death_time_ms.store(0);
  statics.death_tick.store(31);
  statics.death_seq.store(++seq);
  EXPECT_EQ(round_stage_of(), "late");
  EXPECT_TRUE(logs_.contains("timing=late (duvar-saati damgasi yok → kare yedegi, 31f)"));
}

TEST(M3cEvidence, Text) {
  // 12'500 - 10'000 gives +2.5s. If either stamp is 0, as in the two lines below, a dash is
  // printed.
  EXPECT_EQ(format_m3c_evidence(true, true, 3, 12'500, 10'000, true), "m3c(kanit=TB tab=3 ilk_buy=+2.5s AÇIK)");
  EXPECT_EQ(format_m3c_evidence(false, true, 0, 0, 10'000, false), "m3c(kanit=B tab=0 ilk_buy=- KAPALI)");
  EXPECT_EQ(format_m3c_evidence(true, false, 1, 5, 0, false), "m3c(kanit=T tab=1 ilk_buy=- KAPALI)");
}

TEST_F(RoundEndTest, BuyBannerCounterEvidence) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> titles;
    bool banner_candidate;
    std::uint8_t verdict;
    std::uint32_t round;
  };
  // With the counter at 5, title 6 is the round in play and proves nothing. Title 7 wins with a
  // lead of one, 2 to 1; a title further ahead needs a lead of two, so 9,9,8 fails and 9,9,9,8
  // passes. Without a winner the newest title ahead of the counter is reported, or 0.
  const Case cases[] = {
      {"7,7,8: 7 is c + 2", {7, 7, 8}, false, 0, 7},
      {"8,9: no lead", {8, 9}, false, 2, 9},
      {"8,9 with a banner candidate", {8, 9}, true, 1, 9},
      {"9,9,8: 9 needs a lead of 2", {9, 9, 8}, false, 2, 8},
      {"9,9,9,8", {9, 9, 9, 8}, false, 0, 9},
      {"only the counter's own round", {5, 6, 6}, false, 2, 0},
  };
  detection_statics().round_count.store(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BannerNotes::instance().buy_banner_rounds.assign(c.titles);
    detection_statics().round_end_banner_candidate.store(c.banner_candidate);
    EXPECT_EQ(evaluate_buy_banner_list(), (BuyBannerVerdict{c.verdict, c.round}));
  }
  env_->set("ORVEK_D04_COUNTER_EVIDENCE", "0");
  env_.reset_cells();
  // Two undisputed 7s would win with the switch on. Switched off, not even the round is reported.
  BannerNotes::instance().buy_banner_rounds.assign({7, 7});
  EXPECT_EQ(evaluate_buy_banner_list(), (BuyBannerVerdict{2, 0}));
}

TEST_F(RoundEndTest, FortyBuyTitlesKeepTheNewest32) {
  detection_statics().set_phase(GameState::LiveRound);
  for (std::uint32_t n = 1; n <= 40; ++n) note_banner_in_buy_phase(true, n);
  const auto rounds = BannerNotes::instance().buy_banner_rounds.read();
  ASSERT_EQ(rounds.size(), 32u);
  // 40 titles less 32 kept: 1 to 8 have been dropped from the front.
  EXPECT_EQ(rounds.front(), 9u);
  EXPECT_EQ(rounds.back(), 40u);
  clear_banner_latches();
  EXPECT_TRUE(BannerNotes::instance().buy_banner_rounds.read().empty());
  EXPECT_EQ(BannerNotes::instance().round_boundary_hint_ms.load(), 0u);
}

TEST(BannerWordRank, CloseSources) {
  struct Case {
    const char* cause;
    std::size_t rank;
  };
  // Causes match exactly, so a trailing space or a capital falls to 5, the rank of everything
  // unlisted. The ranks also index CloseSourceCounts::counts, as the next test shows.
  const Case cases[] = {{"won", 0},          {"flawless", 0},        {"clutch", 0},    {"score_change", 1},
                        {"buy_phase_ocr", 2}, {"round_timer", 3},    {"round_timer ", 5},
                        {"retroactive_sync", 4}, {"Won", 5},         {"", 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cause);
    EXPECT_EQ(banner_word_rank(c.cause), c.rank);
  }
}

TEST_F(RoundEndTest, AMatchEndRightAfterTheLastCloseIsNotCountedTwice) {
  auto& closes = CloseSourceCounts::instance();
  log_phase_transition_cause(false, GameState::PostRound, 12, "won");
  EXPECT_EQ(closes.counts[0].load(), 0u);
  log_phase_transition_cause(true, GameState::PostRound, 12, "won");
  EXPECT_TRUE(logs_.contains("[SKOR-VERIM] r12 kapanisi (banner)"));
  // The same round number as the close just counted, so neither tally moves. Round 13 further down
  // is new and goes to slot 5.
  log_phase_transition_cause(true, GameState::MatchEnded, 12, "match_victory");
  EXPECT_EQ(closes.counts[0].load(), 1u);
  EXPECT_EQ(closes.counts[5].load(), 0u);
  EXPECT_TRUE(logs_.contains("[A4] maç-sonu karesi (match_victory) round 12 — son round zaten sayıldı"));
  log_phase_transition_cause(true, GameState::MatchEnded, 13, "match_victory");
  EXPECT_EQ(closes.counts[5].load(), 1u);
}

TEST_F(RoundEndTest, StuckTimingFollowsItsSwitch) {
  detection_statics().death_time_ms.store(500);
  detection_statics().live_round_start_ms.store(100);
  EXPECT_EQ(get_death_stuck_timing(), (DeathStuckTiming{500, 100}));
  env_->set("ORVEK_BACKSTOP_WALL", "0");
  env_.reset_cells();
  // Switched off, the stored stamps are ignored and a default value comes back.
  EXPECT_EQ(get_death_stuck_timing(), DeathStuckTiming{});
}

// 3500 - 1000 gives the 2.5s, and the missing buy entry, passed as 0, prints as a dash.
TEST(FirstLiveAfterM3b, Gaps) {
  EXPECT_EQ(log_first_live_after_m3b(1000, 0, 3500, true),
            "[STATE] M3b karşı-kanıtlı kapanıştan sonraki ilk LiveRound: kapanıştan +2.5s · yeni buy girişinden - "
            "(buy_seen=true; K05(1) tabanı yeni girişe çapalı — DK3 incelemesi MINOR #1 gözlemi, davranış değişmedi)");
}

}  // namespace
}  // namespace orvek::detection
