/*
 * Runs the end of a match as the watch loop does: the stage handles a MatchEnded tick, then
 * leave_watch_loop takes the LoopEnding it returned. The stage settles the last rounds' cards and
 * rows, finalises the match and marks the session finished; the ending tells the exit whether a
 * final card is still on screen and for which round. The exit waits out that card, hides it and
 * tears the session down. Finalisation and the card's hold can both outlast the session, so each
 * step compares its loop's generation with watch_gen and leaves shared state alone once a newer
 * session owns it.
 */
#include "watch/match_end_stage.h"

#include <gtest/gtest.h>

#include <chrono>

#include "game_end_rig.h"

namespace orvek::watch {
namespace {

using namespace std::chrono_literals;
using detection::GameState;

// Adds the round ports to the game-end rig, so a test can see both what the stage delivers or
// spawns and what it asks of the loop's ports.
class MatchEndStageTest : public testing::GameEndRig {
 protected:
  // A tick that reaches MatchEnded straight from a live round. The verdict is unknown unless
  // given, so by default no end screen backs the end, and round_ended is left for the test to set.
  static detection::DetectionTickResult ended_tick(std::uint32_t round, std::uint8_t verdict = detection::kRoundUnknown) {
    detection::DetectionTickResult result;
    result.in_match = true;
    result.phase = GameState::MatchEnded;
    result.previous_phase = GameState::LiveRound;
    result.round = round;
    result.round_won = verdict;
    result.score_text = "13 - 11";
    return result;
  }

  // Builds a new stage for each call, so anything that carries over between calls lives in the
  // shared state. A test makes the loop stale by raising watch_gen above `gen`.
  LoopEnding end(const detection::DetectionTickResult& result, std::uint64_t gen = 1) {
    return MatchEndStage(app, ports, &rounds, gen).run(result);
  }

  // Parks an AI answer that waits for its round to end. The dispatch id 7 is what the delivery log
  // line shows as [PREFETCH:7].
  static void park(std::uint32_t round, std::string score) {
    coach::ParkedAnswer answer;
    answer.feedback.round = round;
    answer.feedback.score = std::move(score);
    answer.dispatch_id = 7;
    answer.round = round;
    (void)coach::FeedbackSlots::instance().park_or_release(std::move(answer));
  }

  // Counts hides since the rig's event list began, so a test can tell a card hidden once from one
  // hidden twice or not at all.
  [[nodiscard]] std::size_t hides() const {
    std::size_t n = 0;
    for (const auto& e : app.events()) n += e.event == "hide-overlay-feedback" ? 1 : 0;
    return n;
  }

  testing::FakeRoundPorts rounds;
};

TEST_F(MatchEndStageTest, TheEndReasonAndTheStopReasonAgree) {
  struct Case {
    const char* name;
    bool forced;
    std::uint8_t verdict;
    bool lobby;
    const char* reason;
    const char* stop;
    EndScreenClaim claim;
  };
  // The rows show the precedence. A forced end wins over a victory verdict and leaves no claim, an
  // end screen wins over lobby evidence, and "progression" is what remains when nothing else
  // explains the end.
  const Case cases[] = {
      {"forced by end_match_now", true, detection::kRoundWon, false, "manual", "match_end_forced", EndScreenClaim::none},
      {"victory screen", false, detection::kRoundWon, false, "end_screen", "match_end", EndScreenClaim::victory},
      {"defeat screen", false, detection::kRoundLost, true, "end_screen", "match_end", EndScreenClaim::defeat},
      {"lobby evidence", false, detection::kRoundUnknown, true, "lobby", "match_end", EndScreenClaim::none},
      {"neither", false, detection::kRoundUnknown, false, "progression", "match_end", EndScreenClaim::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_game_end_world();
    services::reset_telemetry_for_test();
    // Each run ends by stopping the watch, so the next case has to switch it on again.
    session_state().watching.store(true);
    ports.finalized.clear();
    session_state().forced_end_marker.store(c.forced);
    detection::detection_statics().lobby_end.store(c.lobby);

    const LoopEnding ending = end(ended_tick(24, c.verdict));

    ASSERT_EQ(ports.finalized.size(), 1u);
    EXPECT_EQ(ports.finalized[0].end_reason, c.reason);
    EXPECT_EQ(ports.finalized[0].final_round, 24u);
    EXPECT_FALSE(ports.finalized[0].allow_unconfirmed);
    EXPECT_EQ(VictoryScreenClaim::instance().read(), c.claim);
    EXPECT_EQ(testing::stopped_events(), (std::vector<std::pair<std::string, std::uint32_t>>{{c.stop, 0}}));
    // Both markers are used up by the end they explain; left set, they would give the next match's
    // end the wrong reason.
    EXPECT_FALSE(session_state().forced_end_marker.load());
    EXPECT_FALSE(detection::detection_statics().lobby_end.load());
    EXPECT_FALSE(ending.card_kept);
  }
}

TEST_F(MatchEndStageTest, AMatchEndDropsTheSuspendedMatchAndStopsTheWatch) {
  PendingMatch held;
  held.summary.round_count = 5;
  ASSERT_TRUE(suspended_match_slot().suspend(held));
  ports.finalize_answer = FinalizeOutcome::Dispatched;
  (void)end(ended_tick(24));
  EXPECT_FALSE(suspended_match_slot().has_pending_match());
  EXPECT_TRUE(logs.contains("[F19] askıdaki maç kapandı (MatchEnded)"));
  EXPECT_FALSE(session_state().watching.load());
  // The mark holds the loop's own generation, 1. leave_watch_loop reads it to know that the page
  // has already been told, and then sends no second stopped status.
  EXPECT_EQ(session_state().stop_gen.load(), 1u) << "finished marks the session";
  const auto sent = statuses();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(core::dump_json(sent[0]),
            R"({"message":"Maç bitti — analiz raporu hazırlanıyor","reportPending":true,"status":"finished"})");
  EXPECT_EQ(ports.count("teardown_capture"), 1u);
  EXPECT_TRUE(logs.contains("[WATCH] MatchEnded — auto-stopping watch loop"));
}

// A stop that reported the match while the match end's finalisation waited:
// that finalisation finds the latch taken, and the last status it sends still
// says the report is on its way, as long as the stop's report thread runs.
TEST_F(MatchEndStageTest, TheLastStatusCountsTheReportARacingStopSent) {
  struct Case {
    const char* name;
    std::optional<ReportPhase> stop_left;  // the phase the racing stop's report is in
    bool pending;
  };
  const Case cases[] = {
      {"no stop reported it", std::nullopt, false},
      {"the stop's report is on its way", ReportPhase::pending, true},
      {"the stop's report was already saved", ReportPhase::sent, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_game_end_world();
    session_state().reset_for_test();
    session_state().watch_gen.store(1);
    session_state().watching.store(true);
    const std::size_t before = statuses().size();
    // This answer says that the stage itself sent no report, so reportPending can come just from
    // the phase the racing stop left: true for pending, false for sent or for none.
    ports.finalize_answer = FinalizeOutcome::NotFinalized;
    ports.during_finalize = [&] {
      if (c.stop_left) session_state().report_phase.store(static_cast<std::uint8_t>(*c.stop_left));
    };
    (void)end(ended_tick(24));
    // Statuses pile up across the cases, so the check is for one more than before and looks at the
    // last.
    const auto sent = statuses();
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back()["status"], "finished");
    EXPECT_EQ(sent.back()["reportPending"], c.pending);
  }
}

TEST_F(MatchEndStageTest, AnEnglishPageIsToldOfTheMatchEndAndTheStopInEnglish) {
  app::app_state().ui_english.store(true);
  ports.finalize_answer = FinalizeOutcome::Dispatched;
  const LoopEnding ending = end(ended_tick(24));
  const auto sent = statuses();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["message"], "Match over — preparing match report");

  // Takes back the mark the stage has just set. With it in place the exit would stay silent and
  // its English message could not be checked.
  session_state().stop_gen.store(0);
  leave_watch_loop(app, ports, 1, ending);
  ASSERT_EQ(statuses().size(), 2u);
  EXPECT_EQ(statuses().back()["message"], kWatchStoppedStatusEn);
}

TEST_F(MatchEndStageTest, TheParkedFinalAnswerIsDeliveredAndItsCardHeldEightSeconds) {
  park(23, "?-?");
  (void)detection::write_match_context([](detection::MatchContext& m) { m.committed_score = detection::ScorePair{12, 11}; });
  // The delivery shows it: the card on display is round 23.
  coach::DeliveryMarks::instance().last_delivered_round.store(23);
  // Fills the slot by hand so the checks can tell a kept card from a cleared one; a cleared slot
  // reads "null".
  display::set_bridge_slot(display::BridgeSlotKey::feedback, std::string(R"({"round":23})"));

  const LoopEnding ending = end(ended_tick(23));
  ASSERT_TRUE(ending.card_kept);
  EXPECT_EQ(ending.held_round, 23u);
  const auto cards = rounds.delivery_ports.cards();
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0]["score"], "12 - 11") << "an unread score takes the committed one";
  EXPECT_TRUE(logs.contains("[PREFETCH] [PREFETCH:7] ☑ MatchEnded — delivering held feedback for final round 23"));
  EXPECT_TRUE(logs.contains("[OVERLAY] MatchEnded — son round 23 kartı 8000 ms görünür kalıyor"));
  EXPECT_EQ(round_book().last_feedback_round.load(), 23u);
  EXPECT_NE(display::read_bridge_slot(display::BridgeSlotKey::feedback), "null") << "the bridge keeps the card for the hold";

  // The hold sleeps on the test clock, so eight seconds pass here without a real wait.
  const std::int64_t started = core::wall_clock_ms();
  leave_watch_loop(app, ports, 1, ending);
  EXPECT_GE(core::wall_clock_ms() - started, kFinalCardHoldMs) << "the hold lasted its 8 s (on the test clock)";
  EXPECT_EQ(hides(), 1u);
  EXPECT_EQ(display::read_bridge_slot(display::BridgeSlotKey::feedback), "null");
  EXPECT_TRUE(logs.contains("[OVERLAY] hidden — MatchEnded son round 23 kartının süresi doldu (8000 ms)"));
  // Zero stands for no card on display, so a later end does not take round 23 for one that is
  // still showing.
  EXPECT_EQ(coach::DeliveryMarks::instance().last_delivered_round.load(), 0);
}

TEST_F(MatchEndStageTest, AnOlderCardIsHiddenAtOnce) {
  // The card on screen is from round 20 and the match ended in round 24, so it is not the final
  // round's card. There is nothing to hold, and the stage hides it and clears the bridge itself.
  coach::DeliveryMarks::instance().last_delivered_round.store(20);
  const LoopEnding ending = end(ended_tick(24));
  EXPECT_FALSE(ending.card_kept);
  EXPECT_EQ(hides(), 1u);
  EXPECT_TRUE(logs.contains("[OVERLAY] hidden — MatchEnded (was showing round 20)"));
  EXPECT_EQ(ports.count("clear_bridge_slots"), 1u);
}

TEST_F(MatchEndStageTest, ASurvivedFinalRoundIsRecordedBeforeFinalisation) {
  auto tick = ended_tick(24, detection::kRoundWon);
  tick.round_ended = true;
  // Feedback stops at round 23, so round 24 ended without a death card. The stage takes it as
  // survived and writes its row from the tick, whose won verdict becomes result=win.
  round_book().last_feedback_round.store(23);
  (void)end(tick);
  ASSERT_EQ(rounds.delivery_ports.rows.size(), 1u);
  EXPECT_EQ(rounds.delivery_ports.rows[0].round, 24u);
  EXPECT_TRUE(logs.contains("[MATCHEND] son round 24 SURVIVED — rapora kaydedildi (result=win, score=13 - 11)"));
  ASSERT_EQ(ports.finalized.size(), 1u);
  EXPECT_EQ(ports.finalized[0].ended_from_live, std::optional<bool>(true));
}

// Only the oldest queued round gets its request; the others would wait for
// a reset that drops them, so they get their placeholder cards and rows now.
TEST_F(MatchEndStageTest, OnlyTheOldestQueuedRoundStartsTheOthersGetPlaceholders) {
  // Queues rounds 21 to 23 with the scores 11 - 10, 12 - 10 and 13 - 10, so each placeholder can
  // be matched to its own snapshot.
  for (std::uint32_t r = 21; r <= 23; ++r) {
    coach::RoundSnapshot snapshot;
    snapshot.round = r;
    snapshot.dispatch_id = r;
    snapshot.score = fmt::format("{} - 10", r - 10);
    snapshot.result = "loss";
    snapshot.died = true;
    ASSERT_TRUE(round_queue().push(std::move(snapshot)));
  }
  (void)end(ended_tick(24));
  // Round 21 leaves the queue first, hence remaining=2 in the log. The round ports just record the
  // spawn, so the two cards below are the placeholders of rounds 22 and 23, marked aiFailed.
  ASSERT_EQ(rounds.spawned.size(), 1u);
  EXPECT_EQ(rounds.spawned[0].round, 21u);
  EXPECT_EQ(round_queue().length(), 0u);
  EXPECT_TRUE(logs.contains("[QUEUE] flushing round 21 on MatchEnded (remaining=2)"));
  const auto cards = rounds.delivery_ports.cards();
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0]["round"], 22);
  EXPECT_EQ(cards[1]["round"], 23);
  EXPECT_EQ(cards[1]["score"], "13 - 10");
  EXPECT_EQ(cards[1]["aiFailed"], true);
  EXPECT_EQ(rounds.delivery_ports.rows.size(), 2u);
}

TEST_F(MatchEndStageTest, ALoopWhoseSessionWasReplacedDuringTheWaitFinalisesNothing) {
  session_state().watch_gen.store(2);  // a newer session started while the AI call was awaited
  // The stage runs as generation 1 against a current 2. The watching flag belongs to whichever
  // session is current, so clearing it here would stop the newer one.
  const LoopEnding ending = end(ended_tick(24), 1);
  EXPECT_TRUE(ports.finalized.empty());
  EXPECT_TRUE(session_state().watching.load()) << "the newer session keeps running";
  EXPECT_EQ(ports.count("teardown_capture"), 0u);
  EXPECT_FALSE(ending.card_kept);

  leave_watch_loop(app, ports, 1, ending);
  EXPECT_TRUE(logs.contains("[WATCH] eski oturum (gen=1) çıktı — yeni oturum aktif (gen=2), teardown atlandı"));
  EXPECT_EQ(ports.count("finish:1"), 0u) << "neither the snapshot nor the priority of the newer session";
}

TEST_F(MatchEndStageTest, ANewSessionDuringTheHoldKeepsItsOverlay) {
  park(23, "12 - 11");
  coach::DeliveryMarks::instance().last_delivered_round.store(23);
  const LoopEnding ending = end(ended_tick(23));
  ASSERT_TRUE(ending.card_kept);
  // Gives the new session something on the bridge, so that a clear by the old loop would show up
  // as "null".
  display::set_bridge_slot(display::BridgeSlotKey::status, std::string(R"({"status":"new"})"));
  // The newer session starts and shows a card of its own meanwhile.
  session_state().watch_gen.store(2);
  // The card on display is now round 3 of the new session, not the held round 23. A hide after the
  // hold would take away the wrong card.
  coach::DeliveryMarks::instance().last_delivered_round.store(3);
  leave_watch_loop(app, ports, 1, ending);
  EXPECT_TRUE(logs.contains("[WATCH] eski oturum (gen=1) çıktı"));
  EXPECT_NE(display::read_bridge_slot(display::BridgeSlotKey::status), "null") << "the new session's bridge is untouched";
  EXPECT_EQ(hides(), 0u);
}

TEST_F(MatchEndStageTest, TheExitTellsThePageWhenNoStopMarkedTheSession) {
  struct Case {
    const char* name;
    std::uint64_t stop_gen;
    bool via_game_absent;
    bool stopped_status;
  };
  // The exit sends the stopped status just when no stop has marked this generation and the loop
  // did not leave through the game-absent path. The rest of the exit, from finish to withdrawing
  // the overlay, runs in all three cases.
  const Case cases[] = {
      {"cleared by the exit's stop", 0, false, true},
      {"a stop marked it", 1, false, false},
      {"left through the game-absent path", 0, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ports.calls.clear();
    session_state().stop_gen.store(c.stop_gen);
    const auto stopped_statuses = [&] {
      std::size_t n = 0;
      for (const auto& s : statuses()) n += s["message"] == kWatchStoppedStatus ? 1 : 0;
      return n;
    };
    const std::size_t before = stopped_statuses();
    leave_watch_loop(app, ports, 1, LoopEnding{false, 0, c.via_game_absent});
    EXPECT_EQ(stopped_statuses() - before, c.stopped_status ? 1u : 0u);
    EXPECT_EQ(ports.count("finish:1"), 1u);
    EXPECT_EQ(ports.count("teardown_capture"), 1u);
    EXPECT_EQ(ports.count("withdraw_overlay"), 1u);
  }
}

// Finalisation may wait up to 78 s for an AI call; a watch started by hand
// meanwhile belongs to the player, and the old loop only finishes its match.
TEST_F(MatchEndStageTest, ASessionStartedDuringFinalisationIsLeftAlone) {
  // The three ways a loop can reach finalisation. Each has its own code after the wait, so each
  // has to notice the newer session by itself.
  enum class Path { MatchEnd, GameClosed, SuspensionTimeOut };
  struct Case {
    const char* name;
    Path path;
  };
  const Case cases[] = {
      {"match end", Path::MatchEnd},
      {"game closed with the match over", Path::GameClosed},
      {"suspended match not back in time", Path::SuspensionTimeOut},
  };
  // The replacement session's loop body returns at once, so whatever happens after the restart is
  // the old loop's doing.
  WatchEnv env = env_with([](WatchLoopContext) -> Status { return {}; });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_game_end_world();
    report_round_list().reset_for_test();
    services::reset_telemetry_for_test();
    session_state().watch_gen.store(1);
    session_state().watching.store(true);
    session_state().stop_gen.store(0);
    ports.calls.clear();
    ports.finalized.clear();
    ports.results.clear();
    ports.game_running = true;
    ports.finalize_answer = FinalizeOutcome::Dispatched;
    logs.clear();
    std::size_t bridge_clears = 0;
    std::size_t statuses_at_start = 0;
    ports.during_finalize = [&] {
      // The forced start raises the generation to 2 in the middle of the old loop's finalisation.
      // It clears the bridge and may send statuses itself, so both counts are taken after it;
      // anything beyond them comes from the old loop.
      ASSERT_TRUE(start_watching(env, testing::kToken, /*force=*/true));
      bridge_clears = ports.count("clear_bridge_slots");
      statuses_at_start = statuses().size();
    };

    WatchLoop loop(WatchLoopContext{&app, 1}, display, ports);
    loop.start_up();
    bool left = false;
    switch (c.path) {
      case Path::MatchEnd:
        ports.results.push_back(ended_tick(24, detection::kRoundWon));
        left = loop.tick().leave;
        break;
      case Path::GameClosed:
        // The first tick sees the match with the game running. The game then goes away, and this
        // one further tick is enough to finalise and leave.
        match_of(22, "12-10");
        (void)loop.tick();
        ports.game_running = false;
        left = loop.tick().leave;
        break;
      case Path::SuspensionTimeOut:
        match_of(12, "7-5");
        (void)loop.tick();
        ports.game_running = false;
        // At 7-5 the match is suspended when the game goes away, so the loop stays. It finalises
        // once the clock has moved on by kReturnTimeoutMs and another tick runs.
        ASSERT_FALSE(loop.tick().leave);
        clock->advance(std::chrono::milliseconds(kReturnTimeoutMs));
        left = loop.tick().leave;
        break;
    }
    // The exit runs after the leaving tick, still as generation 1, and has to skip its teardown as
    // well. That is why the checks below cover both the tick and the exit.
    loop.finish();

    ASSERT_EQ(ports.finalized.size(), 1u);
    EXPECT_TRUE(left);
    EXPECT_TRUE(session_state().watching.load()) << "the new session still watches";
    EXPECT_EQ(session_state().watch_gen.load(), 2u);
    EXPECT_EQ(session_state().stop_gen.load(), 0u) << "nothing marked the new session stopped";
    EXPECT_EQ(ports.count("clear_bridge_slots"), bridge_clears) << "the bridge is the new session's";
    // Looks just at statuses sent after the restart; a "finished" or stopped message among them
    // would tell the page that the new session had ended.
    for (std::size_t i = statuses_at_start; i < statuses().size(); ++i) {
      EXPECT_NE(statuses()[i].value("status", ""), "finished");
      EXPECT_NE(statuses()[i].value("message", ""), "İzleme durduruldu.");
    }
    // The restart records its own stop for the old session. A "match_end" entry beside it would
    // mean that the old loop had counted a second stop against the new one.
    EXPECT_EQ(testing::stopped_events(), (std::vector<std::pair<std::string, std::uint32_t>>{{"restart", 0}}))
        << "only the restart recorded a stop";
    EXPECT_EQ(ports.count("teardown_capture"), 0u) << "the new session's capture stays";
    EXPECT_EQ(ports.count("finish:1"), 0u);
    EXPECT_TRUE(logs.contains("yeni oturuma dokunulmadı"));
    EXPECT_TRUE(logs.contains("eski oturum (gen=1) çıktı — yeni oturum aktif (gen=2)"));
  }
}

}  // namespace
}  // namespace orvek::watch
