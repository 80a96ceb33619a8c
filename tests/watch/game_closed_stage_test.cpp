/*
 * Feeds the game-closed stage ticks on which the game is absent and checks what becomes of the
 * match: reported at once, suspended for the player's return, or dropped. A closing tick judges
 * the evidence and may fill the suspended slot; later ticks watch that slot until kReturnTimeoutMs
 * has passed and then report it and end the watch. Rows, flags and the slot are process-wide, so
 * table tests reset them for each case. The last test takes the same path through the whole watch
 * loop.
 */
#include "watch/game_closed_stage.h"

#include <gtest/gtest.h>

#include <chrono>

#include "capture/health_counters.h"
#include "game_end_rig.h"
#include "watch/capture_stage.h"
#include "watch/presence_stage.h"
#include "watch/watch_loop.h"

namespace orvek::watch {
namespace {

using namespace std::chrono_literals;

class GameClosedStageTest : public testing::GameEndRig {
 protected:
  // Pass true for the tick on which the game is found to have closed and false for the ticks after
  // it, while it stays away.
  AbsentTick absent(bool closing) { return stage.tick(closing, capture, presence); }

  CaptureStage capture{app, display, ports, 1};
  PresenceStage presence{app, display, ports};
  GameClosedStage stage{app, ports, 1};
};

// A case with neither ended nor suspended set is a match that gets dropped: no report goes out and
// nothing is kept for a return.
TEST_F(GameClosedStageTest, TheClosingTickDecidesFromTheEvidence) {
  struct Case {
    const char* name;
    std::size_t rows;
    const char* last_score;
    const char* mode;
    bool latch;
    bool ended;      // finalised at once
    bool suspended;  // held for the player's return
  };
  const Case cases[] = {
      {"12-10 is one round from the end", 22, "12-10", "competitive", false, true, false},
      {"7-5 is a match in progress", 12, "7-5", "competitive", false, false, true},
      {"swiftplay 4-2 is one round from 5", 6, "4-2", "swiftplay", false, true, false},
      {"spike rush 3-1 is one round from 4", 4, "3-1", "spike_rush", false, true, false},
      {"two rows are not worth a report", 2, "1-1", "competitive", false, false, false},
      {"a reported match is left alone", 22, "12-10", "competitive", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_game_end_world();
    // match_of() appends, so rows left from the previous case would change the row count the
    // decision rests on.
    report_round_list().reset_for_test();
    session_state().report_latch.store(c.latch);
    // A case that ended has stopped the watch, so it is switched on again for the next one.
    session_state().watching.store(true);
    ports.finalized.clear();
    ports.calls.clear();
    ports.finalize_answer = FinalizeOutcome::Dispatched;
    // The last row alone carries a score and the ones before it read "?-?", so the evidence has to
    // come from the newest row.
    match_of(c.rows, c.last_score);
    set_mode(c.mode);

    const AbsentTick outcome = absent(true);

    EXPECT_EQ(outcome, c.ended ? AbsentTick::Leave : AbsentTick::Waiting);
    EXPECT_EQ(ports.finalized.size(), c.ended ? 1u : 0u);
    if (c.ended) {
      EXPECT_EQ(ports.finalized[0].end_reason, "valorant_exit");
      // The game can vanish before detection has confirmed the match, so this path asks for the
      // report without that confirmation.
      EXPECT_TRUE(ports.finalized[0].allow_unconfirmed);
      EXPECT_FALSE(ports.finalized[0].summary) << "the live match is reported";
      EXPECT_FALSE(session_state().watching.load()) << "the watch stops as at a match end";
      EXPECT_EQ(ports.count("teardown_capture"), 1u);
    }
    EXPECT_EQ(suspended_match_slot().has_pending_match(), c.suspended);
    // A suspended match keeps its rows and id; everything else drops them.
    EXPECT_EQ(ports.count("reset_between:valorant-stopped"), c.suspended ? 0u : 1u);
    EXPECT_EQ(ports.count("withdraw_overlay"), 1u) << "every closing hides the overlay";
  }
  // The log is not cleared between cases, so lines from several of them can be checked here after
  // the loop.
  EXPECT_TRUE(logs.contains("[FINALIZE] Valorant kapandı — rapor yok (2 round, confirmed=true, match_id=true, mandal=false)"));
  EXPECT_TRUE(logs.contains("[FINALIZE] Valorant kapandı — rapor yok (22 round, confirmed=true, match_id=true, mandal=true)"));
  // At 12-10 the score threshold is not met and there is no lobby or progression sighting, yet the
  // verdict is true: being one round from the end is enough.
  EXPECT_TRUE(logs.contains("[F19] çıkış kanıtı: skor-eşiği=false izlenen=Some((12, 10)) mod='competitive' "
                            "son-60sn-lobi/progression=false → kanıt=true"));
}

TEST_F(GameClosedStageTest, AFinishedClosingTellsThePageAndStopsOnce) {
  match_of(22, "12-10");
  ports.finalize_answer = FinalizeOutcome::Dispatched;
  ASSERT_EQ(absent(true), AbsentTick::Leave);
  const auto sent = statuses();
  ASSERT_EQ(sent.size(), 1u) << "no waiting status after the stop";
  EXPECT_EQ(core::dump_json(sent[0]),
            R"({"message":"Oyun kapandı — analiz raporu hazırlanıyor","reportPending":true,"status":"finished"})");
  // The event carries 0 although there are 22 rows, because match_of() does not set detection's
  // round_count.
  EXPECT_EQ(testing::stopped_events(), (std::vector<std::pair<std::string, std::uint32_t>>{{"game_closed", 0}}));
  EXPECT_TRUE(logs.contains("[WATCH] Valorant kapandı + rapor tetiklendi — izleme MatchEnded gibi durduruluyor"));
}

// When finalisation declines, the stage must not act as if the match had ended: the watch stays on
// and the page sees the ordinary waiting status.
TEST_F(GameClosedStageTest, AClosingThatFinalisationDeclinesKeepsWaiting) {
  match_of(22, "12-10");
  ports.finalize_answer = FinalizeOutcome::NotFinalized;  // e.g. no login token
  EXPECT_EQ(absent(true), AbsentTick::Waiting);
  EXPECT_TRUE(session_state().watching.load());
  const auto sent = statuses();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(core::dump_json(sent[0]), R"({"message":"Valorant bekleniyor...","status":"waiting"})");
  // The declined match still goes through the reset between matches, so its rows are not carried
  // into the next one.
  EXPECT_EQ(ports.count("reset_between:valorant-stopped"), 1u);
}

TEST_F(GameClosedStageTest, TheCommittedScoreWinsOnlyWithAHigherLead) {
  struct Case {
    const char* name;
    const char* list;
    std::optional<detection::ScorePair> committed;
    std::uint32_t total;
  };
  // The committed score replaces the list's when it is strictly ahead, and a tie goes to the list.
  // 10-8 against 9-8 gives a total of 18; 8-9 against 9-8 stays at 17.
  const Case cases[] = {
      {"10-8 committed beats the list's 9-8", "9-8", detection::ScorePair{10, 8}, 18},
      {"8-9 against 9-8 is a tie: the list stays", "9-8", detection::ScorePair{8, 9}, 17},
      {"only the list", "7-5", std::nullopt, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_game_end_world();
    report_round_list().reset_for_test();
    match_of(12, c.list);
    (void)detection::write_match_context([&](detection::MatchContext& m) { m.committed_score = c.committed; });
    const ExitEvidence evidence = judge_exit_evidence();
    ASSERT_TRUE(evidence.score_known);
    EXPECT_EQ(evidence.left + evidence.right, c.total);
    // Comes from the row numbers, not the score: it stays 12 when the total is 18 or 17.
    EXPECT_EQ(evidence.highest_round, 12u);
  }
}

TEST_F(GameClosedStageTest, LobbyOrProgressionEvidenceEndsTheMatch) {
  // 7-5 is no evidence of an end by itself, so the flag alone decides here. Clearing it turns the
  // verdict back, which shows that each call judges afresh.
  match_of(12, "7-5");
  screens::BannerFlags::instance().progression_text_seen.store(true);
  EXPECT_TRUE(judge_exit_evidence().ended);
  screens::BannerFlags::instance().progression_text_seen.store(false);
  EXPECT_FALSE(judge_exit_evidence().ended);
}

TEST_F(GameClosedStageTest, ASuspendedMatchNotBackIn12MinutesIsReportedAndTheWatchEnds) {
  struct Case {
    const char* name;
    FinalizeOutcome outcome;
    const char* message;
    // What reportPending must say: true when a report was dispatched, and false when finalisation
    // declined or skipped it.
    bool pending;
  };
  const Case cases[] = {
      {"dispatched", FinalizeOutcome::Dispatched,
       "Oyun geri açılmadı — maç raporu 'tamamlanmadı' olarak gönderiliyor", true},
      // Nothing went out: the page must not read that a report is on its way.
      {"declined", FinalizeOutcome::NotFinalized, "Oyun geri açılmadı — maç raporu gönderilmedi", false},
      {"round-less mode", FinalizeOutcome::SkippedRoundless, "Oyun geri açılmadı — maç raporu gönderilmedi", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_game_end_world();
    report_round_list().reset_for_test();
    session_state().watching.store(true);
    ports.finalized.clear();
    ports.calls.clear();
    ports.finalize_answer = c.outcome;
    match_of(12, "7-5");
    detection::detection_statics().round_count.store(12);
    ASSERT_EQ(absent(true), AbsentTick::Waiting);
    // Has to be an ASSERT, because the next line dereferences the copy taken from the slot.
    ASSERT_TRUE(suspended_match_slot().has_pending_match());
    EXPECT_EQ(suspended_match_slot().copy()->score_total_at_exit, 12u);

    // Together with the 1 ms step below this pins the limit: the tick still waits at
    // kReturnTimeoutMs - 1 and leaves at exactly kReturnTimeoutMs.
    clock->advance(std::chrono::milliseconds(kReturnTimeoutMs - 1));
    EXPECT_EQ(absent(false), AbsentTick::Waiting) << "one millisecond early";
    EXPECT_TRUE(ports.finalized.empty());

    clock->advance(1ms);
    EXPECT_EQ(absent(false), AbsentTick::Leave);
    ASSERT_EQ(ports.finalized.size(), 1u);
    const FinalizeRequest& request = ports.finalized[0];
    EXPECT_EQ(request.end_reason, "valorant_exit");
    ASSERT_TRUE(request.summary);
    // The report is made from the picture taken at the closing, not from live state. A match
    // reported on the closing tick carries no summary at all.
    EXPECT_FALSE(request.summary->from_live_state);
    EXPECT_EQ(request.summary->round_count, 12u);
    EXPECT_EQ(ports.count("reset_between:valorant-exit-timeout"), 1u);
    const auto sent = statuses();
    ASSERT_FALSE(sent.empty());
    // Statuses pile up over the ticks and cases, so the newest one is the one to read.
    EXPECT_EQ(sent.back()["status"], "finished");
    EXPECT_EQ(sent.back()["message"], c.message);
    EXPECT_EQ(sent.back()["reportPending"], c.pending);
    EXPECT_EQ(testing::stopped_events().back(), (std::pair<std::string, std::uint32_t>{"game_closed", 12}));
    // The slot is emptied whatever finalisation answered, so a declined match is not tried again
    // on the next tick.
    EXPECT_FALSE(suspended_match_slot().has_pending_match());
  }
  EXPECT_TRUE(logs.contains("[F19] Valorant 12 dk içinde geri açılmadı — askıdaki maç raporlanıyor"));
  EXPECT_TRUE(logs.contains("[F19] askıdaki maç raporlanıyor (süre doldu)"));
}

TEST_F(GameClosedStageTest, AReturnStopsTheClockAndASecondClosingRestartsIt) {
  match_of(12, "7-5");
  detection::detection_statics().round_count.store(12);
  ASSERT_EQ(absent(true), AbsentTick::Waiting);
  // Kept by value, to show later that the second closing did not replace the stored picture.
  const MatchSummary first = suspended_match_slot().copy()->summary;

  clock->advance(600s);
  note_game_reopened();
  EXPECT_TRUE(logs.contains("[F19] Valorant geri açıldı — askıdaki maç için karar bekleniyor (çıkıştaki skor toplamı 12)"));
  // 600 s before the return plus 200 s after it make 800 s, past the 12 minutes, so this tick
  // would time out if the return had not stopped the clock.
  clock->advance(200s);
  EXPECT_EQ(absent(false), AbsentTick::Waiting) << "the game is back: no time-out";
  EXPECT_TRUE(ports.finalized.empty());

  // Closed again before the match was decided: one match, the first picture, a fresh 12 minutes.
  report_round_list().push_round_record(new_report_round(13, "8-5", 1));
  ASSERT_EQ(absent(true), AbsentTick::Waiting);
  EXPECT_TRUE(logs.contains("[F19] askıdaki maç çözülmeden Valorant yine kapandı"));
  EXPECT_EQ(suspended_match_slot().copy()->summary, first);
  // The new row brings the list to 8-5, a total of 13, but the slot keeps the 12 of the first
  // closing.
  EXPECT_EQ(suspended_match_slot().copy()->score_total_at_exit, 12u);
  // Measured from the second closing: the 800 s already gone do not count.
  clock->advance(std::chrono::milliseconds(kReturnTimeoutMs - 1));
  EXPECT_EQ(absent(false), AbsentTick::Waiting);
  clock->advance(1ms);
  EXPECT_EQ(absent(false), AbsentTick::Leave);
}

// The deadline has passed, but the slot is empty when the tick reaches it. Whoever takes the match
// first settles it, so this tick neither reports nor stops the watch.
TEST_F(GameClosedStageTest, ATimeOutFindingTheMatchTakenIsAWaitingTick) {
  match_of(12, "7-5");
  ASSERT_EQ(absent(true), AbsentTick::Waiting);
  clock->advance(std::chrono::milliseconds(kReturnTimeoutMs));
  // The stop button took it first.
  discard_pending_match("Durdur");
  EXPECT_EQ(absent(false), AbsentTick::Waiting);
  EXPECT_TRUE(ports.finalized.empty());
  EXPECT_TRUE(session_state().watching.load());
}

// A damaged slot reads as holding no match. The closing tick carries on without a suspended match,
// and later ticks find nothing that could expire.
TEST_F(GameClosedStageTest, ADamagedSlotStoresNothingAndNeverTimesOut) {
  match_of(12, "7-5");
  suspended_match_slot().poison_for_test();
  EXPECT_EQ(absent(true), AbsentTick::Waiting);
  EXPECT_FALSE(suspended_match_slot().has_pending_match());
  clock->advance(std::chrono::milliseconds(kReturnTimeoutMs));
  EXPECT_EQ(absent(false), AbsentTick::Waiting);
  EXPECT_TRUE(ports.finalized.empty());
}

TEST_F(GameClosedStageTest, ClosingDropsAForcedEndTheDetectionNeverConsumed) {
  // Two rows at 1-1 are neither reported nor suspended, so this shows that the forced-end flags
  // are cleared even when the match is simply dropped.
  match_of(2, "1-1");
  session_state().forced_end_marker.store(true);
  detection::detection_statics().force_end_requested.store(true);
  (void)absent(true);
  EXPECT_FALSE(detection::detection_statics().force_end_requested.load());
  EXPECT_FALSE(session_state().forced_end_marker.load()) << "the next match's end must not read as forced";
}

TEST_F(GameClosedStageTest, EveryAbsentTickIsCountedAndWaits) {
  // The counter is process-wide, so it is zeroed here to let the test check for exactly 2.
  capture::HealthCounters::instance().game_absent_ticks.store(0);
  (void)absent(false);
  (void)absent(false);
  EXPECT_EQ(capture::HealthCounters::instance().game_absent_ticks.load(), 2u);
  ASSERT_EQ(statuses().size(), 2u) << "the page hears the waiting status once per tick";
}

// The loop itself: a game that closes mid-match and stays away ends the watch.
TEST_F(GameClosedStageTest, TheLoopLeavesWhenTheSuspendedMatchTimesOut) {
  match_of(12, "7-5");
  WatchLoop loop(WatchLoopContext{&app, 1}, display, ports);
  loop.start_up();
  // The loop works out by itself which tick is the closing one, so it must first have seen the
  // game running.
  ports.game_running = true;
  (void)loop.tick();
  ASSERT_TRUE(loop.game_seen());
  ports.game_running = false;
  // The first tick without the game suspends the match and the loop goes on; leaving is left to
  // the time-out.
  EXPECT_FALSE(loop.tick().leave);
  EXPECT_TRUE(suspended_match_slot().has_pending_match());
  clock->advance(std::chrono::milliseconds(kReturnTimeoutMs));
  EXPECT_TRUE(loop.tick().leave);
  loop.finish();
  EXPECT_EQ(ports.count("finish:1"), 1u);
  // Checked after finish(), so the general stop message must not follow the "finished" status the
  // page has already received.
  for (const auto& status : statuses()) EXPECT_NE(status["message"], "İzleme durduruldu.") << "left by the game-absent path";
}

}  // namespace
}  // namespace orvek::watch
