/*
 * Feeds ticks to the round stages by hand and checks what each one starts, delivers or records. A
 * death tick takes the call gate and spawns a request; its answer is parked, or its failure leaves
 * a note. The round's close then joins that answer, waits for it, falls back to a placeholder
 * card, or asks for a request of its own, which queues while the gate is held. The gate, slots,
 * marks, queue and round book are process-wide, so tests that run several cases through the stages
 * reset that world for each case. Sequence numbers and round counts are stored before the tick
 * that has to read them.
 */
#include <gtest/gtest.h>

#include <array>

#include "../app/error_code_counts.h"
#include "detection/round_ledger.h"
#include "round_fakes.h"
#include "watch/between_match_reset.h"
#include "watch/recent_frames.h"

namespace orvek::watch::testing {
namespace {

using namespace std::chrono_literals;
using detection::FrameDeathState;
using detection::GameState;

// ---- the frames kept for a death ----

TEST_F(WatchRoundStagesTest, KeepsTheFiveNewestLiveFramesAndEmptiesAtTheNextRound) {
  // The second argument of test_frame comes back as the frame's width, so the width tells frames
  // apart in these tests. Widths 40 to 45 go in, five places exist, and 41 is at the front once 40
  // has been pushed out.
  for (int i = 0; i < 6; ++i) (void)stages.in_match(live(), test_frame(false, 40 + i));
  ASSERT_EQ(stages.recent_frames().size(), 5u);
  EXPECT_EQ(stages.recent_frames().entries().front().frame->width, 41u) << "the oldest of six is gone";

  auto buy = live();
  // The buffer empties on the step from PostRound to BuyPhase. The frame that comes with this tick
  // is not kept either, or the buffer would hold one entry afterwards.
  buy.phase = GameState::BuyPhase;
  buy.previous_phase = GameState::PostRound;
  (void)stages.in_match(buy, test_frame(false));
  EXPECT_TRUE(stages.recent_frames().empty());
}

TEST_F(WatchRoundStagesTest, BestFramePrefersTheOwnViewAndReportsPostDeathCandidates) {
  struct Case {
    const char* name;
    // Index 0 is the oldest of the three frames. States and stripes line up by index, and the
    // expected index below counts the same way.
    std::array<FrameDeathState, 3> states;
    std::array<bool, 3> striped;
    const char* kind_order;      // ORVEK_FRAME_KIND_ORDER, nullptr unset
    const char* postdeath;       // ORVEK_FRAME_POSTDEATH_ORDER
    std::size_t index;
    const char* kind;
    const char* log;
  };
  using S = FrameDeathState;
  // Rows one and two use the same frames. The plain own-view frame 0 beats the striped spectating
  // frames, and with the kind order set to "0" the score alone decides, giving frame 2. Rows three
  // and four also share their frames: frame 2 looks alive but follows a death screen at index 1,
  // so it is a post-death candidate. It wins while the post-death order is off and loses to frame
  // 0 once that order is on. The log names the candidate in both rows.
  const std::array<Case, 4> cases{{
      {"own view over a better spectating frame", {S::Alive, S::Spectating, S::Spectating}, {false, true, true},
       nullptr, nullptr, 0, "alive", "eski-seçim=2 (izleyici → canlı: izleyici karesi sona)"},
      {"kind order off takes the best score", {S::Alive, S::Spectating, S::Spectating}, {false, true, true}, "0",
       nullptr, 2, "spectating", "index 2 of 3"},
      {"post-death candidate may win with its order off", {S::Alive, S::DeathScreen, S::Alive}, {true, false, true},
       nullptr, nullptr, 2, "post-death-candidate", "DT3 ölüm-sonrası-aday=[2] sıra=KAPALI (açık olsa index 0)"},
      {"post-death order on skips the candidate", {S::Alive, S::DeathScreen, S::Alive}, {true, false, true}, nullptr,
       "1", 0, "alive", "DT3 ölüm-sonrası-aday=[2] sıra=AÇIK"},
  }};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new environment scope for each row keeps a switch set for one row out of the next, which
    // may depend on it being unset.
    services::ScopedTestEnv local;
    if (c.kind_order) local->set("ORVEK_FRAME_KIND_ORDER", c.kind_order);
    if (c.postdeath) local->set("ORVEK_FRAME_POSTDEATH_ORDER", c.postdeath);
    // Rows three and four log nearly the same text, and a search over lines left by an earlier row
    // could pass for the wrong reason.
    logs.clear();
    RecentFrames frames;
    // Width 40 + i encodes the index, so the width check below proves that the returned frame and
    // the returned index speak of the same entry.
    for (std::size_t i = 0; i < 3; ++i) frames.push({test_frame(c.striped[i], 40 + i), 0, c.states[i], false, 1});
    const BestFrame best = pick_best_frame(frames);
    EXPECT_EQ(best.index, c.index);
    EXPECT_EQ(best.kind, c.kind);
    EXPECT_EQ(best.frame.width, 40u + c.index) << "a copy of the chosen frame";
    EXPECT_TRUE(logs.contains(c.log)) << ::testing::PrintToString(logs.lines());
  }
}

// ---- the death-time request ----

TEST_F(WatchRoundStagesTest, DeathFiresOneRequestWithTheBestFrameOwnedByItsDispatchId) {
  // The view state is recorded with each frame as it is taken. Both live frames are stored as
  // alive, so the later switch to DeathScreen doesn't change the kind the request reports.
  set_frame_state(FrameDeathState::Alive);
  (void)stages.in_match(live(), test_frame(false, 41));
  (void)stages.in_match(live(), test_frame(true, 42));
  // Detection doesn't run here, so the test supplies the death's sequence number itself. It must
  // be in place before the death tick, which builds the death key from it.
  detection::detection_statics().death_seq.store(3);
  set_frame_state(FrameDeathState::DeathScreen);
  (void)stages.in_match(live(true), test_frame(false, 43));

  ASSERT_EQ(ports.spawned.size(), 1u);
  const auto& snapshot = ports.spawned[0];
  EXPECT_EQ(snapshot.frame->width, 42u) << "the best buffered frame, not the death tick's";
  EXPECT_EQ(snapshot.frame_kind, "alive");
  EXPECT_EQ(snapshot.round, 3u) << "the round being played: counter + 1";
  EXPECT_EQ(snapshot.death_seq, 3u);
  EXPECT_EQ(snapshot.banner_type, "pending-death");
  EXPECT_EQ(snapshot.result, "unknown");
  EXPECT_TRUE(snapshot.died);
  EXPECT_EQ(snapshot.dispatch_id, 1u);
  EXPECT_EQ(services::AiCallGate::instance().owner(), 1u);
  // The key joins sequence 3 with round 3. Two marks keep it because they live differently: a
  // later request may replace the prefetch mark, while the dispatch mark still proves that this
  // death was sent.
  EXPECT_EQ(round_book().last_prefetch_key.load(), make_death_key(3, 3));
  EXPECT_EQ(round_book().last_dispatch_key.load(), make_death_key(3, 3));
  EXPECT_EQ(ports.ring_walks, (std::vector<std::size_t>{2})) << "no death place known: the ring walk looks";
  EXPECT_TRUE(logs.contains("[PREFETCH] ★ Firing AI call on DEATH (round=3)"));
  EXPECT_EQ(stages.recent_frames().size(), 2u) << "a death tick's frame is never kept";
}

TEST_F(WatchRoundStagesTest, DeathOnAnEmptyBufferSendsTheDeathTicksOwnFrame) {
  detection::detection_statics().death_seq.store(1);
  (void)stages.in_match(live(true, 0), test_frame(false, 44));
  ASSERT_EQ(ports.spawned.size(), 1u);
  EXPECT_EQ(ports.spawned[0].frame->width, 44u);
  // No buffered entry was chosen, so there is no recorded view to report and the kind stays
  // "unknown" instead of borrowing one.
  EXPECT_EQ(ports.spawned[0].frame_kind, "unknown");
}

TEST_F(WatchRoundStagesTest, DeathsAreSentOnceByTheirKey) {
  // The sequence stays at 5 for the first three ticks, which makes all of them the same death
  // however often it is reported.
  detection::detection_statics().death_seq.store(5);
  (void)stages.in_match(live(true, 2), test_frame(false));
  (void)stages.in_match(live(true, 2), test_frame(false));
  EXPECT_EQ(ports.spawned.size(), 1u) << "same death, gate held";

  // The dispatch ended, and a later round-end request was the last prefetch;
  // the round number drifted by one for the same death.
  EXPECT_TRUE(services::AiCallGate::instance().release(1));
  // With the gate released and this mark cleared, only the dispatch mark can still stop the
  // repeat. The counter also moves from 2 to 3, so the round in the key would change from 3 to 4.
  // The block must therefore compare the sequence, not the whole key.
  round_book().last_prefetch_key.store(0);
  (void)stages.in_match(live(true, 3), test_frame(false));
  EXPECT_EQ(ports.spawned.size(), 1u);
  EXPECT_TRUE(logs.contains("[DEDUP][dispatch-dup-blocked] olum seq=5 zaten AI'ya dispatch edildi (defter r3)"));

  // A handled round and a round-less mode start nothing either.
  detection::detection_statics().death_seq.store(6);
  // Sequence 6 is a new death and passes the duplicate check. A counter of 3 means round 4 is
  // being played, so marking round 4 as handled is what stops this one.
  round_book().last_feedback_round.store(4);
  (void)stages.in_match(live(true, 3), test_frame(false));
  EXPECT_EQ(ports.spawned.size(), 1u);
  // Lifting the handled-round mark leaves the mode as the reason why the next tick starts nothing.
  round_book().last_feedback_round.store(0);
  (void)detection::write_match_context([](detection::MatchContext& c) { c.mode = "deathmatch"; });
  (void)stages.in_match(live(true, 3), test_frame(false));
  EXPECT_EQ(ports.spawned.size(), 1u);
}

TEST_F(WatchRoundStagesTest, LocationAgesBelongToTheSnapshotsMatchAndDeath) {
  detection::DeathSnapshot record;
  record.location = "A Site";
  record.location_known = true;
  // Ages are cut to whole seconds, not rounded: 12500 ms gives 12.
  record.location_age_ms = 12'500;
  record.last_seen_location = "Mid";
  record.last_seen_known = true;
  // One millisecond over the limit of 600999 ms. The place itself is withheld, while its age of
  // 601 seconds is still reported.
  record.last_seen_age_ms = 601'000;
  record.context_epoch = 4;
  const auto ages = location_ages_for_round(true, 4, "A Site", record);
  EXPECT_EQ(ages.death_location_age_sec, 12u);
  EXPECT_EQ(ages.last_seen_location_age_sec, 601u);
  EXPECT_FALSE(ages.last_seen_location) << "older than 600999 ms: the age only";
  // Each of these three calls changes one argument of the accepted call above: the epoch, the
  // flag, then the place name. Any single mismatch is enough to drop the death location's age.
  EXPECT_FALSE(location_ages_for_round(true, 5, "A Site", record).death_location_age_sec) << "another match";
  EXPECT_FALSE(location_ages_for_round(false, 4, "A Site", record).death_location_age_sec);
  EXPECT_FALSE(location_ages_for_round(true, 4, "B Site", record).death_location_age_sec);
}

// ---- the round close ----

TEST_F(WatchRoundStagesTest, SurvivedAndSuspectRoundsGetRowsAndNoRequest) {
  struct Case {
    const char* name;
    bool suspect;
    const char* log;
  };
  const std::array<Case, 2> cases{{{"survived", false, "round 4 SURVIVED — rapora kaydedildi (result=win"},
                                   {"suspect", true, "round 4 OLASI ÖLÜM"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both rows close the same round 4. Without a reset the handled-round mark of the first row
    // would make the second close a duplicate, and the history would hold two entries.
    reset_round_world();
    ports.delivery_ports.rows.clear();
    ports.delivery_ports.emitted.clear();
    logs.clear();
    ui.side = "defending";
    // This flag is the whole difference between the rows. The close itself says the player did not
    // die, yet with the flag set the row, the event and the history all report a death, with
    // "suspect" as the evidence.
    detection::death_signal_state().suspect_death_flag.store(c.suspect);
    detection::detection_statics().round_count.store(4);
    // False means the tick ends with the close. A survived or suspect round has no request to pass
    // on to the tick's tail.
    EXPECT_FALSE(stages.in_match(closed(4, false, detection::kRoundWon, "won"), test_frame(false)));

    EXPECT_TRUE(ports.spawned.empty());
    // The round counts as handled although no request was made, so a repeated close can't write a
    // second row.
    EXPECT_EQ(round_book().last_feedback_round.load(), 4u);
    ASSERT_EQ(ports.delivery_ports.rows.size(), 1u);
    const auto& row = ports.delivery_ports.rows[0];
    EXPECT_EQ(row.result, "win");
    EXPECT_EQ(row.side, "defending");
    EXPECT_EQ(row.died, c.suspect);
    EXPECT_EQ(row.death_evidence, c.suspect ? std::optional<std::string>("suspect") : std::nullopt);
    // The main window hears of the round (its round history and score follow
    // it); no other window does, as there is no card.
    ASSERT_EQ(ports.delivery_ports.emitted.size(), 1u);
    const auto& heard = ports.delivery_ports.emitted[0];
    EXPECT_EQ(heard.window, "main");
    EXPECT_EQ(heard.event, "round-feedback");
    EXPECT_EQ(heard.payload["round"], 4);
    EXPECT_EQ(heard.payload["result"], "win");
    EXPECT_EQ(heard.payload["score"], "2 - 1");
    EXPECT_EQ(heard.payload["died"], c.suspect);
    EXPECT_EQ(heard.payload["deathAnalysis"], "");
    // For a survived round the key is absent altogether, not present with an empty value.
    EXPECT_EQ(heard.payload.contains("deathEvidence"), c.suspect);
    const auto history = detection::get_round_history();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].died, c.suspect);
    EXPECT_EQ(history[0].death_source, c.suspect ? "suspect" : "");
    // The close uses the flag up. Left set, it would also mark the next survived round as a
    // suspected death.
    EXPECT_FALSE(detection::death_signal_state().suspect_death_flag.load());
    EXPECT_TRUE(logs.contains(c.log)) << ::testing::PrintToString(logs.lines());
  }
}

TEST_F(WatchRoundStagesTest, SurvivedCloseFreesOnlyTheStalePrefetchsOwnGate) {
  // Builds the remains of a death-time call for round 4: its key, its dispatch id 7, its parked
  // answer and the gate taken under the same id. The close may free the gate because the owner
  // matches the recorded prefetch dispatch.
  round_book().last_prefetch_key.store(make_death_key(2, 4));
  round_book().last_prefetch_dispatch.store(7);
  park(4, 2, 7);
  ASSERT_TRUE(services::AiCallGate::instance().try_take(7, 1));
  (void)stages.in_match(closed(4, false, detection::kRoundWon, "won"), test_frame(false));
  EXPECT_FALSE(services::AiCallGate::instance().is_held());
  EXPECT_FALSE(coach::FeedbackSlots::instance().has_parked());
  EXPECT_TRUE(logs.contains("cleared stale early-prefetch + freed API gate (survived round 4)"));

  // A newer round-end request holds the gate now: it stays.
  round_book().last_prefetch_key.store(make_death_key(3, 6));
  // The prefetch key looks stale again, but the gate's owner is 9, an id the test never records as
  // the prefetch dispatch. Freeing the gate on the key alone would let a second call start beside
  // the one still running.
  ASSERT_TRUE(services::AiCallGate::instance().try_take(9, 1));
  (void)stages.in_match(closed(5, false, detection::kRoundWon, "won"), test_frame(false));
  EXPECT_EQ(services::AiCallGate::instance().owner(), 9u);
}

// A death withdrawn before its round closed as survived: the note its empty
// death-time call left, labelled with the round or the next one, owes no card,
// not even once the next round, with a death of its own, has closed too.
TEST_F(WatchRoundStagesTest, ASurvivedCloseDropsTheNoteOfItsStaleDeathTimeCall) {
  struct Case {
    const char* name;
    std::uint32_t note_round;
  };
  for (const Case& c : {Case{"labelled with the round", 4}, Case{"labelled with the next round", 5}}) {
    SCOPED_TRACE(c.name);
    testing::reset_round_world();
    ports.delivery_ports.emitted.clear();
    ports.spawned.clear();
    stages.start_session();
    // The prefetch key carries the same sequence and round as the note set below, so the survived
    // close can recognise the note as the remains of that withdrawn death.
    round_book().last_prefetch_key.store(make_death_key(2, c.note_round));
    coach::DispatchMarks::instance().set_failed_round(c.note_round, 2, 1);
    (void)stages.in_match(closed(4, false, detection::kRoundWon, "won"), test_frame(false));
    (void)stages.in_match(live(false, 4), test_frame(false));
    // Round 5's own death gets sequence 3, while the note carries 2. A note that outlived round 4
    // would therefore belong to no death that still counts, even where its label says round 5.
    detection::detection_statics().death_seq.store(3);
    (void)stages.in_match(closed(5, true, detection::kRoundLost, "lost"), test_frame(false));
    (void)stages.in_match(live(false, 5), test_frame(false));

    EXPECT_TRUE(coach::DispatchMarks::instance().failed_rounds().empty());
    for (const auto& card : ports.delivery_ports.cards()) {
      // The default of false lets a card without the field pass as an ordinary card. Only a
      // placeholder breaks the rule here.
      EXPECT_FALSE(card.value("aiFailed", false)) << "round " << card.value("round", 0);
    }
    // Dropping the note must not cost round 5 its analysis: its close still starts exactly one
    // request.
    ASSERT_EQ(ports.spawned.size(), 1u) << "round 5's own request";
    EXPECT_EQ(ports.spawned[0].round, 5u);
  }
}

TEST_F(WatchRoundStagesTest, RetroactiveCloseKeepsTheLiveRoundsPrefetch) {
  detection::detection_statics().death_seq.store(2);
  // The player is already dead in the round now being played, and the prefetch key names that
  // round, 5. The late close of round 4 says "survived", which would normally clear a key labelled
  // with the next round. The live death and the retroactive close kind make it keep the key.
  detection::detection_statics().died_this_round.store(true);
  round_book().last_prefetch_key.store(make_death_key(2, 5));
  ASSERT_TRUE(services::AiCallGate::instance().try_take(3, 1));
  (void)stages.in_match(closed(4, false, detection::kRoundWon, "retroactive_sync"), test_frame(false));
  EXPECT_TRUE(services::AiCallGate::instance().is_held());
  // The kept key is recorded, so the book shows which live death the retroactive close spared.
  EXPECT_EQ(round_book().retro_kept_key.load(), make_death_key(2, 5));
  EXPECT_TRUE(logs.contains("CANLI round'un ölümüne ait — slot + API kapısı KORUNDU"));
}

TEST_F(WatchRoundStagesTest, DeathCloseDeliversTheParkedAnswerByItsCloseKind) {
  struct Case {
    const char* name;
    const char* k18;  // ORVEK_K18_CLOSE_LABEL, nullptr unset
    const char* close;
    // The last row parks the answer under round 5 while round 6 closes. Both carry sequence 4,
    // which is enough to join them.
    std::uint32_t parked_round;
    const char* label;
  };
  // The label follows how the round was closed. "lost" counts as a banner, "buy_phase_ocr" does
  // not and gets the prefetch_ttl path, and with the switch at "0" even that close is labelled as
  // a banner.
  const std::array<Case, 4> cases{{
      {"banner", nullptr, "lost", 6, "yol=banner"},
      {"closed without banner", nullptr, "buy_phase_ocr", 6, "yol=prefetch_ttl"},
      {"label switch off", "0", "buy_phase_ocr", 6, "yol=banner"},
      {"round number drifted, same death", nullptr, "lost", 5, "yol=banner"},
  }};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_round_world();
    services::ScopedTestEnv local;
    if (c.k18) local->set("ORVEK_K18_CLOSE_LABEL", c.k18);
    ports.delivery_ports.emitted.clear();
    logs.clear();
    // Must equal the sequence given to park on the next line. The close finds its answer by this
    // number, and with another one it would treat the answer as a different death's.
    detection::detection_statics().death_seq.store(4);
    park(c.parked_round, 4, 11);
    EXPECT_FALSE(stages.in_match(closed(6, true, detection::kRoundLost, c.close), test_frame(false)));

    const auto cards = ports.delivery_ports.cards();
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0]["result"], "loss");
    EXPECT_EQ(cards[0]["score"], "2 - 1");
    EXPECT_EQ(cards[0]["died"], true);
    EXPECT_EQ(round_book().last_feedback_round.load(), 6u);
    // The parked answer settles the round, so the close must not pay for a second analysis of the
    // same death.
    EXPECT_TRUE(ports.spawned.empty());
    EXPECT_TRUE(logs.contains(c.label)) << ::testing::PrintToString(logs.lines());
    // Comparing the two booleans checks both directions: the drift line appears for the row parked
    // under round 5 and stays away in the others.
    EXPECT_EQ(logs.contains("round-numarasi kaymis (ai=r5 banner=r6)"), c.parked_round == 5);
  }
}

TEST_F(WatchRoundStagesTest, TheDeathCloseWaitsOnlyForItsOwnDeathTimeCall) {
  // Names who holds the call gate at the moment round 6 closes.
  enum class Holder { OwnDeathTimeCall, LastRoundsRoundEndCall, Nobody };
  struct Case {
    const char* name;
    Holder holder;
    bool held;             // the close waits for the answer in flight
    std::size_t queued;    // round 6's round-end request waits behind the call
    std::size_t started;   // dispatches started in all
  };
  // Row one: the death tick starts the call and the close waits for its answer. Row two: round 5's
  // close started the call, so round 6's death starts nothing and its close queues one request.
  // Row three: no death tick came and the gate is free, so the close itself starts the request.
  // One dispatch has started in each row, but for a different reason.
  const Case cases[] = {
      {"its own death-time call", Holder::OwnDeathTimeCall, true, 0, 1},
      {"round 5's round-end call", Holder::LastRoundsRoundEndCall, false, 1, 1},
      {"no call", Holder::Nobody, false, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::reset_round_world();
    ports.spawned.clear();
    stages.start_session();
    // The status events are counted from here instead of from zero, because the app fake is shared
    // by all rows and may hold events of earlier ones.
    const std::size_t statuses_before = app.events_named("status-update").size();
    if (c.holder == Holder::LastRoundsRoundEndCall) {
      detection::detection_statics().death_seq.store(3);
      (void)stages.in_match(closed(5, true, detection::kRoundLost), test_frame(false));
      ASSERT_EQ(ports.spawned.size(), 1u);
    }
    // Higher than the 3 used for round 5, so the running call of the second row can't be taken for
    // this death's own.
    detection::detection_statics().death_seq.store(4);
    // Round 6's death while round 5's call still runs starts nothing.
    if (c.holder != Holder::Nobody) (void)stages.in_match(live(true, 5), test_frame(false));

    // A held close ends the tick; a round-end request goes on to the tick tail.
    EXPECT_EQ(stages.in_match(closed(6, true, detection::kRoundWon, "won"), test_frame(false)), !c.held);

    const auto held = coach::FeedbackSlots::instance().held_close();
    // The assertion comes before the field checks, so a close held in the wrong row, or missing in
    // the right one, stops the test here.
    ASSERT_EQ(held.has_value(), c.held);
    if (held) {
      // The held close keeps the result, score and round of the tick that ended, because the
      // answer arrives later, when that tick is gone.
      EXPECT_EQ(held->result, "win");
      EXPECT_EQ(held->score, "2 - 1");
      EXPECT_EQ(held->round, 6);
      EXPECT_TRUE(held->by_banner);
    }
    EXPECT_EQ(round_queue().length(), c.queued);
    ASSERT_EQ(ports.spawned.size(), c.started);
    if (c.holder == Holder::Nobody) {
      // The start count alone can't tell a death-time request from a round-end one. The banner
      // type can: "won" comes from the close, while a death-time request says "pending-death".
      EXPECT_EQ(ports.spawned[0].banner_type, "won");
    }
    if (c.queued > 0) {
      EXPECT_TRUE(logs.contains("[QUEUE] queued round 6 (API busy, queue size=1)"));
    }
    // Held, queued or sent at once, the round is marked as handled by the close itself and not
    // when the answer arrives.
    EXPECT_EQ(round_book().last_feedback_round.load(), 6u);
    const auto statuses = app.events_named("status-update");
    ASSERT_GT(statuses.size(), statuses_before);
    // Compares the whole serialised text, so an added, missing or renamed field fails as well as a
    // changed message.
    EXPECT_EQ(core::dump_json(statuses.back().payload),
              R"({"analyzingRound":6,"message":"Round 6 sonu tespit edildi! Analiz ediliyor...","status":"watching"})");
  }
}

// The dispatch may park its answer at any moment of the close: before it,
// the close takes the answer; after it, the answer finds the held close.
// Either way one card, and nothing is left parked or held.
TEST_F(WatchRoundStagesTest, AnAnswerAndItsRoundCloseMeetOnceWhicheverComesFirst) {
  for (const bool answer_first : {true, false}) {
    SCOPED_TRACE(answer_first ? "answer parked before the close" : "answer parked after the close");
    testing::reset_round_world();
    ports.spawned.clear();
    ports.delivery_ports.emitted.clear();
    stages.start_session();
    detection::detection_statics().death_seq.store(4);
    (void)stages.in_match(live(true, 5), test_frame(false));
    ASSERT_EQ(ports.spawned.size(), 1u);
    // The answer is built by hand with the identity of the request just spawned: its dispatch id,
    // round 6 and sequence 4. These tie it to the right close in either order.
    coach::ParkedAnswer answer;
    answer.feedback.round = 6;
    answer.feedback.death_analysis = "crosshair low";
    answer.dispatch_id = ports.spawned[0].dispatch_id;
    answer.round = 6;
    answer.death_seq = 4;

    if (answer_first) coach::park_death_answer(answer, ports.delivery_ports);
    (void)stages.in_match(closed(6, true, detection::kRoundLost, "lost"), test_frame(false));
    if (!answer_first) coach::park_death_answer(answer, ports.delivery_ports);

    const auto cards = ports.delivery_ports.cards();
    ASSERT_EQ(cards.size(), 1u);
    // The test sets no result on the answer, so "loss" comes from the close and the analysis text
    // from the answer. The card has to merge both halves whichever arrived first.
    EXPECT_EQ(cards[0]["result"], "loss");
    EXPECT_EQ(cards[0]["deathAnalysis"], "crosshair low");
    EXPECT_FALSE(coach::FeedbackSlots::instance().has_parked());
    EXPECT_FALSE(coach::FeedbackSlots::instance().held_close());
  }
}

TEST(RoundStatusPayload, TheAnalysingLineIsInTheUiLanguage) {
  struct Case {
    bool english;
    const char* json;
  };
  // Only the message is translated. The round number and the status value stay the same in both
  // languages, so code that reads them needn't know the language.
  for (const Case& c :
       {Case{false, R"({"analyzingRound":9,"message":"Round 9 sonu tespit edildi! Analiz ediliyor...","status":"watching"})"},
        Case{true, R"({"analyzingRound":9,"message":"Round 9 end detected! Analyzing...","status":"watching"})"}}) {
    SCOPED_TRACE(c.english);
    EXPECT_EQ(core::dump_json(round_status_payload(9, c.english)), c.json);
  }
}

TEST_F(WatchRoundStagesTest, RoundEndOutsidePostRoundIsRefused) {
  auto result = closed(3, true, detection::kRoundLost);
  // The tick is a valid close of round 3 except for its phase, which isolates the phase check as
  // the cause of the refusal.
  result.phase = GameState::BuyPhase;
  EXPECT_FALSE(stages.in_match(result, test_frame(false)));
  EXPECT_TRUE(logs.contains("[BUG] round_end_event from BuyPhase — BLOCKED"));
  EXPECT_TRUE(ports.spawned.empty());
  // The refused close leaves no handled mark, so a proper close of round 3 isn't mistaken for a
  // duplicate later.
  EXPECT_EQ(round_book().last_feedback_round.load(), 0u);
}

// ---- the fallback card ----

TEST_F(WatchRoundStagesTest, FailedDeathGetsTheFallbackCardAtItsClose) {
  detection::detection_statics().death_seq.store(2);
  (void)detection::write_match_context([](detection::MatchContext& c) { c.killer_text = "Jett"; });
  ui.side = "attacking";
  // Round 5 and sequence 2 match both the close and the stored death sequence, so the note is
  // about this very death and the placeholder is due at once.
  coach::DispatchMarks::instance().set_failed_round(5, 2, 1234);
  EXPECT_FALSE(stages.in_match(closed(5, true, detection::kRoundLost), test_frame(false)));

  const auto cards = ports.delivery_ports.cards();
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0]["aiFailed"], true);
  EXPECT_EQ(cards[0]["round"], 5);
  // No answer exists to fill the card, so the killer comes from the match context and the side
  // from the UI state.
  EXPECT_EQ(cards[0]["killerInfo"], "Jett");
  EXPECT_EQ(cards[0]["side"], "attacking");
  EXPECT_EQ(cards[0]["deathAnalysis"], "");
  EXPECT_TRUE(ports.spawned.empty()) << "no round-end request after the fallback";
  EXPECT_EQ(round_book().last_feedback_round.load(), 5u);
  // Delivery uses the note up. If it stayed, a later tick could deliver the same placeholder
  // again.
  EXPECT_FALSE(coach::DispatchMarks::instance().failed_round());
  EXPECT_TRUE(logs.contains("delivering OCR-only placeholder card"));
  EXPECT_TRUE(logs.contains("yol=fallback"));
}

// The death-time call ends without an answer after its round's close was
// held for it: the round still gets its placeholder card and its one row.
TEST_F(WatchRoundStagesTest, ADeathTimeCallThatEndsEmptyAfterTheHeldCloseLeavesTheFallbackCard) {
  struct Case {
    const char* name;
    capture::CaptureFrame frame;
    bool login_expired;
  };
  // Each row fails for one reason only: the first frame is large enough but the login has expired,
  // the second has a valid login but measures just 40 by 20.
  const Case cases[] = {
      {"refused for an expired login", testing::flat_frame(160, 120), true},
      {"skipped as too small", testing::flat_frame(40, 20), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::reset_round_world();
    ports.spawned.clear();
    ports.delivery_ports.emitted.clear();
    ports.delivery_ports.rows.clear();
    stages.start_session();
    // The same frame goes to the death, the close and the later ticks, so it is shared by pointer
    // instead of being built for each.
    auto frame = std::make_shared<const capture::CaptureFrame>(c.frame);
    detection::detection_statics().death_seq.store(4);
    (void)stages.in_match(live(true, 5), frame);
    ASSERT_EQ(ports.spawned.size(), 1u);
    (void)stages.in_match(closed(6, true, detection::kRoundLost, "lost"), frame);
    ASSERT_TRUE(coach::FeedbackSlots::instance().held_close());

    auto dispatch = std::make_shared<testing::OfflineDispatchPorts>();
    dispatch->login_expired = c.login_expired;
    // Moving the snapshot out leaves its element in the vector. The size stays 1, and the later
    // check for a second request still works.
    testing::run_dispatch_offline(std::move(ports.spawned[0]), dispatch);
    EXPECT_FALSE(services::AiCallGate::instance().is_held());
    // The dispatch delivers nothing itself. It frees the gate and leaves this note, and the next
    // tick pairs the note with the held close to make the card.
    EXPECT_TRUE(coach::DispatchMarks::instance().failed_round().has_value()) << "the dispatch left its note";
    (void)stages.in_match(live(false, 6), frame);

    const auto cards = ports.delivery_ports.cards();
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0]["aiFailed"], true);
    EXPECT_EQ(cards[0]["round"], 6);
    // Result and score are those of the held close, since this tick is a live one and has neither.
    EXPECT_EQ(cards[0]["result"], "loss");
    EXPECT_EQ(cards[0]["score"], "2 - 1");
    EXPECT_EQ(ports.delivery_ports.rows.size(), 1u) << "one row for the round";
    EXPECT_EQ(ports.spawned.size(), 1u) << "no second request for the round";
    EXPECT_FALSE(coach::FeedbackSlots::instance().held_close());
    EXPECT_FALSE(coach::DispatchMarks::instance().failed_round());
    EXPECT_TRUE(logs.contains("yol=fallback"));
    (void)stages.in_match(live(false, 6), frame);
    EXPECT_EQ(ports.delivery_ports.cards().size(), 1u) << "delivered once";
  }
}

// An answer that comes back after the between-match reset belongs to the
// finished match: parked, it would show in the next one as "displaced".
TEST_F(WatchRoundStagesTest, AnAnswerOfTheMatchBeforeTheResetIsNeitherParkedNorShown) {
  detection::detection_statics().death_seq.store(4);
  (void)stages.in_match(live(true, 5), test_frame(false));
  ASSERT_EQ(ports.spawned.size(), 1u);
  // A reference into the vector is enough, because no later tick in this test starts another
  // request that could move the elements.
  const coach::RoundSnapshot& old_death = ports.spawned[0];
  reset_between_matches("new-match-boundary");

  const auto answer_for = [](const coach::RoundSnapshot& snapshot) {
    coach::ParkedAnswer answer;
    answer.feedback.round = snapshot.round;
    answer.feedback.report_epoch = snapshot.report_epoch;  // as the dispatch stamps it
    answer.dispatch_id = snapshot.dispatch_id;
    answer.round = snapshot.round;
    answer.death_seq = snapshot.death_seq;
    return answer;
  };
  coach::park_death_answer(answer_for(old_death), ports.delivery_ports);
  // The old snapshot carries the report epoch from before the reset. The mismatch with the current
  // epoch turns the answer away, although its round and sequence look valid.
  EXPECT_FALSE(coach::FeedbackSlots::instance().has_parked());
  EXPECT_TRUE(logs.contains("önceki maçın yanıtı (round=6"));

  // The next match's first death parks its own answer, and nothing is displaced.
  coach::RoundSnapshot fresh = old_death;
  // Takes the epoch that applies after the reset, which is what lets this copy of the old snapshot
  // be accepted.
  fresh.report_epoch = report_round_list().epoch();
  fresh.dispatch_id = old_death.dispatch_id + 1;
  fresh.round = 2;
  coach::park_death_answer(answer_for(fresh), ports.delivery_ports);
  EXPECT_TRUE(coach::FeedbackSlots::instance().has_parked());
  // A leftover answer of the finished match would have been pushed out by this one and shown as a
  // card, so an empty list proves that nothing was displaced.
  EXPECT_TRUE(ports.delivery_ports.cards().empty());
}

// The note of round 5's failed call is no card for round 6; round 5, closed
// long since, gets its own placeholder in the tick's tail.
TEST_F(WatchRoundStagesTest, FailureOfAnotherDeathGoesToTheRoundEndRequest) {
  coach::DispatchMarks::instance().set_failed_round(5, 2, 1234);
  // The note carries sequence 2 and this death is 3, so round 6 can't use the note as its own
  // failure and goes on to ask for an analysis.
  detection::detection_statics().death_seq.store(3);
  (void)stages.in_match(closed(6, true, detection::kRoundLost), test_frame(false));
  const auto cards = ports.delivery_ports.cards();
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0]["round"], 5);
  EXPECT_EQ(cards[0]["aiFailed"], true);
  ASSERT_EQ(ports.spawned.size(), 1u);
  EXPECT_EQ(ports.spawned[0].round, 6u);
  EXPECT_EQ(ports.spawned[0].banner_type, "lost");
  EXPECT_EQ(ports.spawned[0].death_seq, 3u);
  EXPECT_TRUE(logs.contains("[QUEUE] processing round 6 immediately"));
}

// ---- round-end requests, the queue and the watchdog ----

// Nine died rounds behind one call that never ends: the cap drops the oldest
// request, and that round still gets its placeholder card and its row.
TEST_F(WatchRoundStagesTest, ARoundTheQueueCapDropsKeepsItsCardAndRow) {
  // Taking the gate at the present time keeps the call's age near zero. An old start time would
  // make the watchdog free the gate and let the queue drain.
  ASSERT_TRUE(services::AiCallGate::instance().try_take(999, static_cast<std::int64_t>(unix_now_ms())));
  for (std::uint32_t r = 1; r <= 9; ++r) {
    // A new sequence for each round keeps the duplicate check from swallowing the closes, so all
    // nine requests reach the queue.
    detection::detection_statics().death_seq.store(r);
    (void)stages.in_match(closed(r, true, detection::kRoundLost), test_frame(false));
  }
  EXPECT_TRUE(logs.contains("[QUEUE] DROPPED round 1 (backlog cap,"));
  const auto cards = ports.delivery_ports.cards();
  // Rounds 2 to 9 still wait for an answer and so have no card yet. Only round 1, whose request is
  // gone, is owed a placeholder.
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0]["round"], 1);
  EXPECT_EQ(cards[0]["aiFailed"], true);
  EXPECT_EQ(cards[0]["result"], "loss");
  EXPECT_EQ(ports.delivery_ports.rows.size(), 1u);
  EXPECT_EQ(round_queue().length(), 8u);
}

TEST(RoundQueueTest, KeepsEightAndStripsFramesFromFour) {
  // The queue is process-wide and this test has no fixture, so it clears the queue itself at both
  // ends.
  round_queue().reset_for_test();
  std::vector<TrimResult> trims;
  for (std::uint32_t r = 1; r <= 10; ++r) {
    coach::RoundSnapshot snapshot;
    snapshot.round = r;
    snapshot.frame = *test_frame(false);
    const auto queued = round_queue().push(std::move(snapshot));
    ASSERT_TRUE(queued);
    trims.push_back(queued->trim);
  }
  // Pushes 1 to 4 trim nothing. Pushes 5 to 8 each strip the oldest frame still there, those of
  // rounds 1 to 4. Pushes 9 and 10 exceed eight entries and remove rounds 1 and 2 instead. A push
  // trims one thing at most, so after push 10 six frames remain, those of rounds 5 to 10.
  EXPECT_EQ(trims, (std::vector<TrimResult>{{},
                                            {},
                                            {},
                                            {},
                                            {TrimOutcome::FrameDropped, 1},
                                            {TrimOutcome::FrameDropped, 2},
                                            {TrimOutcome::FrameDropped, 3},
                                            {TrimOutcome::FrameDropped, 4},
                                            {TrimOutcome::Removed, 1},
                                            {TrimOutcome::Removed, 2}}));
  auto queued = round_queue().take_all();
  ASSERT_EQ(queued.size(), 8u);
  EXPECT_EQ(queued.front().round, 3u);
  std::vector<bool> has_frame;
  for (const auto& s : queued) has_frame.push_back(s.frame.has_value());
  EXPECT_EQ(has_frame, (std::vector<bool>{false, false, true, true, true, true, true, true}))
      << "frames go oldest first; rounds 1 and 2 left whole";

  round_queue().poison_for_test();
  EXPECT_FALSE(round_queue().push(coach::RoundSnapshot{})) << "a damaged queue loses the snapshot";
  // A damaged queue reads as empty instead of throwing, so a caller that only checks the length
  // simply finds nothing to send.
  EXPECT_EQ(round_queue().length(), 0u);
  // Undoes the damage, which would otherwise make each later push in this process fail.
  round_queue().reset_for_test();
}

TEST_F(WatchRoundStagesTest, WatchdogFreesAnAbandonedGateAndTheQueueMovesOn) {
  ASSERT_TRUE(services::AiCallGate::instance().try_take(50, static_cast<std::int64_t>(unix_now_ms())));
  coach::RoundSnapshot waiting;
  waiting.round = 3;
  // The queued request needs an id of its own, because the gate is handed over to it under that id
  // once the watchdog has acted.
  waiting.dispatch_id = round_book().next_dispatch_id();
  ASSERT_TRUE(round_queue().push(std::move(waiting)));
  (void)stages.in_match(live(), test_frame(false));
  EXPECT_TRUE(ports.spawned.empty()) << "the gate is held";

  // The limit is exclusive: at exactly 70000 ms the gate is still held, and the added millisecond
  // below makes 70001 and frees it.
  clock->advance(70'000ms);
  (void)stages.in_match(live(), test_frame(false));
  EXPECT_EQ(services::AiCallGate::instance().owner(), 50u) << "70000 ms is not yet stuck";

  clock->advance(1ms);
  (void)stages.in_match(live(), test_frame(false));
  EXPECT_TRUE(logs.contains("[WATCHDOG] ⚠️ api_call_in_progress stuck for 70001ms — forcibly resetting"));
  // The gate is freed and the waiting round started within one tick, so the watchdog has to run
  // before the queue is looked at.
  ASSERT_EQ(ports.spawned.size(), 1u);
  EXPECT_EQ(ports.spawned[0].round, 3u);
  const std::uint64_t successor = ports.spawned[0].dispatch_id;
  EXPECT_EQ(services::AiCallGate::instance().owner(), successor);
  EXPECT_TRUE(logs.contains("[QUEUE] processing queued round 3 (remaining=0)"));

  // The abandoned dispatch ends at last: the successor's gate stays.
  (void)services::clear_ai_call_in_flight(50, 0);
  // Release works by owner. The late end of dispatch 50 finds another id in the gate and must
  // leave it, or a third call could start beside the successor.
  EXPECT_EQ(services::AiCallGate::instance().owner(), successor);
}

TEST_F(WatchRoundStagesTest, ParkedAnswerIsDeliveredAtTheTailOnceItExpired) {
  const std::uint64_t parked_at = unix_now_ms();
  park(3, 1, 8, parked_at);
  // The count has passed the parked round 3 and no close for it is fed in this test, so expiry is
  // the way its answer gets out.
  detection::detection_statics().round_count.store(4);
  clock->advance(90'000ms);
  (void)stages.in_match(live(), test_frame(false));
  EXPECT_TRUE(ports.delivery_ports.cards().empty());
  // Another exclusive limit: at 90000 ms the answer stays parked, at 90001 ms it is delivered.
  clock->advance(1ms);
  (void)stages.in_match(live(), test_frame(false));
  const auto cards = ports.delivery_ports.cards();
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0]["round"], 3);
  EXPECT_TRUE(logs.contains("TTL doldu"));
}

TEST_F(WatchRoundStagesTest, RoundEndDuplicatesAndRoundlessModes) {
  detection::detection_statics().death_seq.store(2);
  // Records this death as already sent while the gate is free and nothing is parked. The dispatch
  // mark alone has to prevent a second request.
  round_book().last_dispatch_key.store(make_death_key(2, 4));
  EXPECT_FALSE(stages.in_match(closed(4, true, detection::kRoundLost), test_frame(false)));
  EXPECT_TRUE(logs.contains("icin AI zaten dispatch edilmisti — ikinci round-end dispatch ENGELLENDI"));
  EXPECT_EQ(round_book().last_feedback_round.load(), 4u);

  // The same close again now meets the handled-round mark first. It returns true, so the tick runs
  // on to its tail, unlike the blocked dispatch above.
  EXPECT_TRUE(stages.in_match(closed(4, true, detection::kRoundLost), test_frame(false)));
  EXPECT_TRUE(logs.contains("[DUPLICATE] blocked for round 4 (already sent round 4"));

  (void)detection::write_match_context([](detection::MatchContext& c) { c.mode = "deathmatch"; });
  // A new sequence rules out the duplicate check, leaving the mode as the reason why neither close
  // starts a request.
  detection::detection_statics().death_seq.store(3);
  (void)stages.in_match(closed(5, true, detection::kRoundLost), test_frame(false));
  (void)stages.in_match(closed(6, true, detection::kRoundLost), test_frame(false));
  EXPECT_TRUE(ports.spawned.empty());
  // Two closes, one line: the notice about the mode is not repeated for each round.
  EXPECT_EQ(logs.count("round'suz mod 'deathmatch'"), 1u);
  // Rounds are marked as handled even in a mode that never sends them.
  EXPECT_EQ(round_book().last_feedback_round.load(), 6u);
}

// ---- the card's display timer ----

TEST_F(WatchRoundStagesTest, CardIsHiddenWhenItsTimerEndsOrTheMatchIsLost) {
  auto& marks = coach::DeliveryMarks::instance();
  marks.last_delivered_round.store(3);
  // This limit is inclusive, unlike those of the watchdog and the parked answer: the card is still
  // up 10 ms before the stored time and goes exactly when it is reached.
  marks.card_hide_at_ms.store(static_cast<std::int64_t>(unix_now_ms()) + 10);
  (void)stages.in_match(live(), test_frame(false));
  EXPECT_TRUE(app.events_named("hide-overlay-feedback").empty());
  clock->advance(10ms);
  (void)stages.in_match(live(), test_frame(false));
  EXPECT_EQ(app.events_named("hide-overlay-feedback").size(), 1u);
  EXPECT_TRUE(logs.contains("[OVERLAY] hidden — display timer (20000ms) expired (round 3)"));
  // Zero means that no card is showing, so a further tick has nothing to hide.
  EXPECT_EQ(marks.last_delivered_round.load(), 0);

  marks.last_delivered_round.store(4);
  // A default tick result confirms no match. The card goes at once on this path, without waiting
  // for a display timer.
  stages.before_match(detection::DetectionTickResult{});
  EXPECT_TRUE(logs.contains("[OVERLAY] hidden — match unconfirmed (was showing round 4)"));
}

}  // namespace
}  // namespace orvek::watch::testing
