/*
 * Follows a coaching dispatch from a round snapshot, through the request to a stub service, to
 * delivery, parking or a failure note. Round-end answers are shown at once; death answers wait in
 * FeedbackSlots until a round close, a newer death or their age releases them. AiCallGate is taken
 * before a death dispatch and must be free again after it, even when its thread cannot start or
 * throws. These records are process-wide singletons, so the table tests reset them for each row.
 */
#include "coach/round_dispatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/log_backend.h"
#include "dispatch_rig.h"
#include "services/test_env.h"
#include "support/wait_until.h"

namespace orvek::coach {
namespace {

using test::FakeDispatchPorts;

// The fake ports stand in for the program around the dispatch and record what it emits, notifies
// and delivers. Tests may replace ports_ or repoint its endpoint, because job_for() reads it anew
// for each job.
class RoundDispatchTest : public ::testing::Test {
 protected:
  // The death sequence is fixed at 2 because it forms the upper half of a death's 64-bit key. The
  // expected keys below are written as 2 shifted left by 32, joined with the round number.
  RoundDispatchTest() {
    ports_->endpoint = rig_.endpoint();
    detection::detection_statics().death_seq = 2;
  }

  DispatchJob job_for(RoundSnapshot snapshot) {
    DispatchJob job;
    job.ports = ports_;
    job.token = ports_->token;
    job.context = ports_->context;
    job.snapshot = std::move(snapshot);
    return job;
  }

  // Runs the dispatch on the test's own thread, so its effects can be checked right after the call
  // without waiting. Tests of the thread itself use spawn_round_dispatch instead.
  void run(RoundSnapshot snapshot) {
    auto job = job_for(std::move(snapshot));
    run_round_dispatch(job);
  }

  [[nodiscard]] std::uint64_t now_ms() { return static_cast<std::uint64_t>(rig_.clock->wall_clock_ms()); }

  // Declared first, so it is built before the rig and the ports and destroyed after both.
  test::DispatchRecordsReset records_;
  test::ServiceRig rig_;
  std::shared_ptr<FakeDispatchPorts> ports_ = std::make_shared<FakeDispatchPorts>();
};

// Covers the threaded path for a death whose round has already closed: one request, one payload
// sent to both windows, the bridge slot, the card and the round history.
TEST_F(RoundDispatchTest, DeathSnapshotEndToEndReachesEverySurface) {
  log::LogCapture logs;
  // The answer repeats the killer's name, which must stay out of the log too.
  rig_.service.enqueue({.status = 200, .body = test::service_answer(6, "Xqzvtor held the corner")});
  // The round closed by its banner while the death-time call was in flight.
  FeedbackSlots::instance().hold_round_close({"loss", 6, 0, "4-4", true});
  // The killer's name has to reach the request body yet stay out of the log, so it is planted here
  // and searched for in each captured line.
  ASSERT_TRUE(detection::write_match_context([](detection::MatchContext& context) {
    context.death_location = "A Site";
    context.killer_text = "killed by Xqzvtor";
  }));
  // The snapshot is stamped 2,000 ms in the past, which is the delay the delivery log line must
  // report.
  auto snapshot = test::death_snapshot(41, 6, now_ms() - 2'000);
  ASSERT_TRUE(services::AiCallGate::instance().try_take(41, rig_.clock->wall_clock_ms()));

  ASSERT_TRUE(spawn_round_dispatch(std::move(snapshot), ports_));
  // The gate's release marks the end of the dispatch. Checking the emitted events before it is
  // free would race with the dispatch thread.
  ASSERT_TRUE(test_support::wait_until([] { return !services::AiCallGate::instance().is_held(); }, std::chrono::seconds(20)));

  ASSERT_EQ(rig_.service.request_count(), 1u);
  const auto body = core::Json::parse(rig_.service.requests()[0].body);
  EXPECT_EQ(body["bannerType"], "pending-death");
  EXPECT_EQ(body["patternContext"], "agresif oynuyor");
  EXPECT_EQ(body["deathLocationAgeSec"], 7);
  EXPECT_EQ(body["killerInfo"], "killed by Xqzvtor");
  for (const auto& line : logs.lines()) EXPECT_EQ(line.find("Xqzvtor"), std::string::npos) << line;
  const auto emitted = ports_->emitted();
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted[0].window, "main");
  EXPECT_EQ(emitted[0].event, "round-feedback");
  EXPECT_EQ(emitted[1].window, "overlay");
  EXPECT_EQ(emitted[1].event, "show-overlay-feedback");
  // Both windows and the bridge slot must hold the same payload, so whichever one the user looks
  // at shows the same advice.
  EXPECT_EQ(emitted[0].payload, emitted[1].payload);
  const auto& payload = emitted[0].payload;
  EXPECT_EQ(payload["round"], 6);
  EXPECT_EQ(payload["result"], "loss") << "the held close's result";
  EXPECT_EQ(payload["score"], "4-4");
  EXPECT_EQ(payload["died"], true);
  EXPECT_EQ(payload["side"], "attacking");
  EXPECT_EQ(core::Json::parse(display::read_bridge_slot(display::BridgeSlotKey::feedback)), payload);
  EXPECT_EQ(ports_->overlay_shows.load(), 1);
  EXPECT_EQ(ports_->rounds().size(), 1u);
  EXPECT_EQ(ports_->cards.load(), 1);
  EXPECT_EQ(DeliveryMarks::instance().last_delivered_round.load(), 6);
  EXPECT_FALSE(FeedbackSlots::instance().held_close().has_value()) << "the held close is used up";
  EXPECT_TRUE(logs.contains("yol=banner_early gecikme=2000 ms"));
  EXPECT_TRUE(logs.contains("[SNAPSHOT:41] ★ Feedback delivered — round=6"));
  const auto ledger = detection::get_round_history();
  ASSERT_EQ(ledger.size(), 1u);
  EXPECT_EQ(ledger[0].death_type, "traded");
}

TEST_F(RoundDispatchTest, RoundEndAnswerIsDeliveredAtOnceEvenWithOneParked) {
  (void)FeedbackSlots::instance().park_or_release(test::parked(30, 5, now_ms()));
  rig_.service.enqueue({.status = 200, .body = test::service_answer(6)});

  run(test::round_end_snapshot(31, 6, now_ms()));

  // Round 6 alone is delivered, with the snapshot's own "win". The parked round-5 answer is
  // neither shown nor dropped, because it still waits for its own release.
  EXPECT_EQ(ports_->delivered_rounds(), std::vector<std::uint32_t>{6});
  EXPECT_EQ(ports_->emitted()[0].payload["result"], "win");
  EXPECT_EQ(ports_->emitted()[0].payload["died"], false);
  EXPECT_TRUE(FeedbackSlots::instance().has_parked());
}

// A round-end answer that returns after the between-match reset belongs to
// the finished match and is not shown in the next one.
TEST_F(RoundDispatchTest, ARoundEndAnswerOfAnEarlierEpochIsNotShown) {
  // The ports report epoch 5. A snapshot of epoch 5 is delivered, one of epoch 4 is not, although
  // the service answers both.
  for (const std::uint32_t epoch : {5u, 4u}) {
    SCOPED_TRACE(epoch);
    ports_->report_epoch = 5;
    rig_.service.enqueue({.status = 200, .body = test::service_answer(6)});
    // The ports keep their list across both passes, so the check uses the growth: 1 for the first
    // pass and 0 for the second.
    const std::size_t before = ports_->delivered_rounds().size();
    auto snapshot = test::round_end_snapshot(31, 6, now_ms());
    snapshot.report_epoch = epoch;
    run(std::move(snapshot));
    EXPECT_EQ(ports_->delivered_rounds().size() - before, epoch == 5 ? 1u : 0u);
  }
}

// A close held for a death-time dispatch is given up by that dispatch's end
// without an answer, whether the end comes after the hold or just before it
// (the watch loop saw the gate still held, the dispatch ended, then the hold).
TEST_F(RoundDispatchTest, ACloseHeldForADispatchThatEndsWithoutAnAnswerIsGivenUp) {
  // The callback turns down any parked answer, so the close has nothing to settle with and has to
  // be held for the dispatch with this id.
  const auto hold_for = [](std::uint64_t id) {
    auto settled = FeedbackSlots::instance().settle_round_close([](const ParkedAnswer&) { return false; },
                                                                HeldRoundClose{"loss", 6, 0, "4-4", true},
                                                                HeldCloseWait{id, 6, 2, false});
    ASSERT_TRUE(settled.held);
  };
  for (const bool ends_first : {false, true}) {
    SCOPED_TRACE(ends_first ? "dispatch ended just before the hold" : "dispatch ends after the hold");
    FeedbackSlots::instance().clear();
    // Giving up an id before anything is held for it must be remembered. Otherwise the later hold
    // would wait for a dispatch that has already ended.
    if (ends_first) FeedbackSlots::instance().give_up_close(41);
    hold_for(41);
    if (!ends_first) {
      EXPECT_FALSE(FeedbackSlots::instance().take_orphaned_close()) << "its dispatch may still answer";
      FeedbackSlots::instance().give_up_close(40);
      EXPECT_FALSE(FeedbackSlots::instance().take_orphaned_close()) << "another dispatch's end changes nothing";
      FeedbackSlots::instance().give_up_close(41);
    }
    // Taking the orphan hands over the close with its wait details and also empties the held slot,
    // so the close can be used once.
    const auto orphan = FeedbackSlots::instance().take_orphaned_close();
    ASSERT_TRUE(orphan);
    EXPECT_EQ(orphan->wait.closed_round, 6u);
    EXPECT_EQ(orphan->close.result, "loss");
    EXPECT_FALSE(FeedbackSlots::instance().held_close());
  }
}

// The steps build on each other: the parked entry and the list of delivered rounds carry over from
// one block to the next, so their order matters.
TEST_F(RoundDispatchTest, ParkingAndItsReleases) {
  log::LogCapture logs;
  // Two deaths in a row: parking the second delivers the first as displaced.
  park_death_answer(test::parked(1, 5, now_ms()), *ports_);
  EXPECT_TRUE(ports_->emitted().empty());
  park_death_answer(test::parked(2, 6, now_ms()), *ports_);
  EXPECT_EQ(ports_->delivered_rounds(), std::vector<std::uint32_t>{5});
  EXPECT_TRUE(logs.contains("yol=displaced"));
  EXPECT_EQ(ports_->emitted()[0].payload["result"], "unknown") << "keeps the result it was parked with";

  // Its own id finds its own entry and leaves it.
  deliver_displaced_prefetch(*ports_, 2);
  EXPECT_TRUE(FeedbackSlots::instance().has_parked());

  // A held close for another round: the answer is parked, the close stays.
  FeedbackSlots::instance().hold_round_close({"win", 7, 0, "5-3", false});
  park_death_answer(test::parked(3, 6, now_ms()), *ports_);
  EXPECT_TRUE(logs.contains("banner/round mismatch (ai=r6 banner=r7) — holding anyway"));
  ASSERT_TRUE(FeedbackSlots::instance().held_close().has_value());
  EXPECT_EQ(FeedbackSlots::instance().held_close()->round, 7);
  EXPECT_EQ(ports_->delivered_rounds(), (std::vector<std::uint32_t>{5, 6})) << "the round-6 entry of id 2 displaced";

  // A close without banner for the answer's round delivers it with its labels.
  FeedbackSlots::instance().hold_round_close({"loss", 8, 0, "5-4", false});
  park_death_answer(test::parked(4, 8, now_ms()), *ports_);
  // The round-6 answer of id 3 adds no second 6 to the list: an answer that finds its close goes
  // straight out without displacing the one already parked.
  EXPECT_EQ(ports_->delivered_rounds(), (std::vector<std::uint32_t>{5, 6, 8}));
  EXPECT_EQ(ports_->emitted().back().payload["result"], "loss");
  EXPECT_TRUE(logs.contains("yol=prefetch_ttl"));
}

// Two conditions must both hold before a parked round-5 answer is released: it is more than 90,000
// ms old, and the round counter has moved on. Age alone is not enough, since the player may still
// be in that round.
TEST_F(RoundDispatchTest, ParkedAnswerExpiresOnlyWhenOldAndOvertaken) {
  struct Case {
    const char* name;
    std::int64_t age_ms;
    std::uint32_t counter;
    bool delivered;
  };
  // The limit is strict: 90,000 ms stays and 90,001 ms goes. At 200,000 ms the answer still stays
  // while the counter reads 5, its own round.
  const Case cases[] = {
      {"89 s old, counter at 7: stays", 89'000, 7, false},
      {"90.001 s old, counter at 7: goes", 90'001, 7, true},
      {"90 s old, counter at 7: stays", 90'000, 7, false},
      {"200 s old, counter still at 5: stays", 200'000, 5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::DispatchRecordsReset fresh;
    auto ports = std::make_shared<FakeDispatchPorts>();
    log::LogCapture logs;
    (void)FeedbackSlots::instance().park_or_release(test::parked(9, 5, now_ms() - c.age_ms));
    detection::detection_statics().round_count = c.counter;

    deliver_expired_prefetch(*ports);

    EXPECT_EQ(ports->delivered_rounds().size(), c.delivered ? 1u : 0u);
    EXPECT_EQ(FeedbackSlots::instance().has_parked(), !c.delivered);
    EXPECT_EQ(logs.contains("[PREFETCH:9] ⚠ TTL doldu (round=5"), c.delivered);
  }
}

// A stamp of 0 means that no start time is known. The log then shows a dash and no event is
// recorded, which keeps a meaningless delay out of the figures.
TEST_F(RoundDispatchTest, CardWithoutTimeStampHasNoLatency) {
  log::LogCapture logs;
  deliver_round_feedback(test::card(3), 12, *ports_, 0, "fallback");
  EXPECT_TRUE(logs.contains("yol=fallback gecikme=- —"));
  EXPECT_TRUE(services::take_all_events().empty());

  // The event value is capped at 600,000 ms, while the log line keeps the real 700,000 ms.
  deliver_round_feedback(test::card(4), 13, *ports_, now_ms() - 700'000, "round_end");
  const auto events = services::take_all_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].value, 600'000u) << "capped";
  EXPECT_EQ(events[0].route, "round_end");
  EXPECT_TRUE(logs.contains("gecikme=700000 ms"));
}

// A skipped request is silent towards the user, but it must leave the failed-round note from which
// the placeholder card is made. A request that is sent and answered leaves no note.
TEST_F(RoundDispatchTest, SkippedRequests) {
  struct Case {
    const char* name;
    std::uint32_t width;
    bool claim_passed;
    bool expiry_known;
    std::optional<std::int64_t> seconds_left;
    bool requested;
    bool marker;
  };
  // The frame limit lies above 99 pixels, and the other rows use 160. A passed login claim stops
  // the request when the expiry is known. When it is not, the seconds left decide: 30 sends and 0
  // skips.
  const Case cases[] = {
      {"99-px frame sends nothing and leaves the placeholder note", 99, false, true, std::nullopt, false, true},
      {"expired login skips the request", 160, true, true, std::nullopt, false, true},
      {"passed claim, no login expiry, seconds left: sent", 160, true, false, 30, true, false},
      {"passed claim, no login expiry, no seconds left: skipped", 160, true, false, 0, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::DispatchRecordsReset fresh;
    test::ServiceRig rig;
    rig.service.set_default_reply({.status = 200, .body = test::service_answer(4)});
    // Each row has its own service, so the shared ports must be pointed at it; the previous row's
    // service is gone by now.
    ports_->endpoint = rig.endpoint();
    ports_->claim_passed = c.claim_passed;
    ports_->expiry_known = c.expiry_known;
    ports_->seconds_left = c.seconds_left;
    auto snapshot = test::round_end_snapshot(5, 4, now_ms());
    snapshot.frame = test::grey_frame(c.width, 120);

    run(std::move(snapshot));

    EXPECT_EQ(rig.service.request_count(), c.requested ? 1u : 0u);
    EXPECT_EQ(DispatchMarks::instance().failed_round().has_value(), c.marker);
    EXPECT_TRUE(ports_->notified().empty()) << "no notice, no teardown";
  }
}

// The failed-round note is left after each of these errors, but the notice is not: a 401 for a
// token that has since been replaced says nothing about the current login, so the user is not
// told.
TEST_F(RoundDispatchTest, FailedRequests) {
  struct Case {
    const char* name;
    orvek::test::StubReply reply;
    bool stale;
    std::vector<std::string> notified;
  };
  const Case cases[] = {
      {"service error: notice and marker", {.status = 500, .body = "{}"}, false, {"http_500"}},
      {"401 of a replaced token: no notice", {.status = 401, .body = "{}"}, true, {}},
      {"401 of the current token: the notice", {.status = 401, .body = "{}"}, false, {"auth_expired"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::DispatchRecordsReset fresh;
    test::ServiceRig rig;
    rig.service.set_default_reply(c.reply);
    auto ports = std::make_shared<FakeDispatchPorts>();
    ports->endpoint = rig.endpoint();
    ports->stale_401 = c.stale;
    // run() builds its job from the member, so the new ports must be put there. A fresh object
    // also starts each row with a blank list of notices.
    ports_ = ports;

    run(test::round_end_snapshot(8, 3, 1'234));

    EXPECT_EQ(ports->notified(), c.notified);
    const auto marker = DispatchMarks::instance().failed_round();
    ASSERT_TRUE(marker.has_value());
    // A round-end note is keyed by the round number alone, here 3. A death's note also carries the
    // death sequence in the upper 32 bits.
    EXPECT_EQ(marker->key, 3u);
    EXPECT_EQ(marker->since_ms, 1'234u);
    EXPECT_TRUE(ports->emitted().empty());
  }
}

// The canned wording is no advice: nothing is shown, and the round is noted
// for its placeholder card as after a failed call.
TEST_F(RoundDispatchTest, CannedAnswersShowNothingAndLeaveThePlaceholderNote) {
  // The phrase comes in mixed case inside an otherwise valid 200 answer, so the text itself has to
  // be recognised, not the status.
  rig_.service.enqueue({.status = 200, .body = test::service_answer(4, "Analiz YAPILAMADI")});
  run(test::round_end_snapshot(5, 4, 1'234));
  EXPECT_TRUE(ports_->emitted().empty());
  const auto note = DispatchMarks::instance().failed_round();
  ASSERT_TRUE(note.has_value());
  EXPECT_EQ(note->round(), 4u);
  EXPECT_EQ(note->dispatch_id, 5u);
  EXPECT_TRUE(note->round_closed) << "a round-end dispatch: its round has closed";
  EXPECT_EQ(note->score, "4-3");
  EXPECT_EQ(note->result, "win");
  EXPECT_EQ(note->since_ms, 1'234u);
}

// The request can say planted, not planted or nothing. Nothing is the right answer when too few
// scans, or scans too far apart, could have missed the plant banner.
TEST_F(RoundDispatchTest, SpikeStateSentWithTheRound) {
  struct Case {
    const char* name;
    bool latched;
    std::uint32_t scans;
    std::uint64_t max_gap_ms;
    bool timer_evidence;
    const char* switch_value;
    std::optional<bool> sent;
  };
  // The limits are 12 scans and a gap of 2,500 ms: exactly those values are enough to say "not
  // planted", while 11 scans or 2,501 ms are not. A banner latch says "planted" with no scans at
  // all.
  const Case cases[] = {
      {"banner latch", true, 0, 0, false, nullptr, true},
      {"12 even scans", false, 12, 2'500, false, nullptr, false},
      {"11 scans say nothing", false, 11, 100, false, nullptr, std::nullopt},
      {"a gap of 2501 ms says nothing", false, 20, 2'501, false, nullptr, std::nullopt},
      {"timer read at this death, switch on", false, 0, 0, true, "1", false},
      {"timer read at this death, switch off", false, 0, 0, true, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::DispatchRecordsReset fresh;
    services::ScopedTestEnv env;
    if (c.switch_value) env->set("ORVEK_SPIKE_TIMER_EVIDENCE", c.switch_value);
    test::ServiceRig rig;
    rig.service.set_default_reply({.status = 200, .body = test::service_answer(4)});
    ports_->endpoint = rig.endpoint();
    auto& banners = detection::BannerNotes::instance();
    banners.spike_planted = c.latched;
    banners.banner_probe_count = c.scans;
    banners.banner_probe_max_gap_ms = c.max_gap_ms;
    detection::detection_statics().death_seq = 2;
    // The recorded death sequence equals the current one, 2, which ties the timer reading to this
    // death. It then counts as evidence of no plant, but just with the switch set to "1".
    if (c.timer_evidence) {
      detection::round_stage_state().live_timer_at_death = 41;
      detection::round_stage_state().death_seq_at_death = 2;
    }

    run(test::round_end_snapshot(6, 4, now_ms()));

    ASSERT_EQ(rig.service.request_count(), 1u);
    const auto body = core::Json::parse(rig.service.requests()[0].body);
    if (c.sent) {
      // The default is the opposite of the expected value, so a missing key fails the check
      // instead of passing as false.
      EXPECT_EQ(body.value("spikePlanted", !*c.sent), *c.sent);
    } else {
      EXPECT_FALSE(body.contains("spikePlanted"));
    }
  }
}

// A health the HUD reader never read this round is unknown: the request
// leaves it out, so the service never reads the player as dying at 0 HP.
TEST_F(RoundDispatchTest, DeathRequestSendsTheHealthOnlyWhenItWasRead) {
  struct Case {
    const char* name;
    // -1 marks a health that was never read. It must stay distinct from 0, which would be a real
    // reading.
    std::int32_t hp_at_death;
    std::optional<int> sent;
  };
  const Case cases[] = {
      {"never read this round", -1, std::nullopt},
      {"read at 55", 55, 55},
      {"a read above 255 is capped", 300, 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::DispatchRecordsReset fresh;
    test::ServiceRig rig;
    rig.service.set_default_reply({.status = 200, .body = test::service_answer(5)});
    ports_->endpoint = rig.endpoint();
    detection::detection_statics().death_seq = 2;
    detection::round_stage_state().hp_at_death = c.hp_at_death;
    detection::round_stage_state().hp_sample_age_at_death = 2;
    ASSERT_TRUE(services::AiCallGate::instance().try_take(51, rig.clock->wall_clock_ms()));

    // Stamped from this row's own rig, as is the gate above, so that both times come from the same
    // clock.
    run(test::death_snapshot(51, 5, static_cast<std::uint64_t>(rig.clock->wall_clock_ms())));

    ASSERT_EQ(rig.service.request_count(), 1u);
    const auto body = core::Json::parse(rig.service.requests()[0].body);
    ASSERT_EQ(body["died"], true);
    if (c.sent) {
      EXPECT_EQ(body.value("healthAtDeath", -1), *c.sent);
      EXPECT_EQ(body.value("hpSampleAgeSec", -1), 12) << "two samples of 6 s";
    } else {
      // The sample age is set to 2 in this row too, but without a health it has nothing to
      // describe and is left out with it.
      EXPECT_FALSE(body.contains("healthAtDeath")) << body.dump();
      EXPECT_FALSE(body.contains("hpSampleAgeSec"));
    }
  }
}

// Text counts as canned when it holds a listed phrase, in any letter case, or when it is a short
// error word on its own.
TEST(AiFailureText, CannedWording) {
  struct Case {
    const char* text;
    bool canned;
  };
  // The upper-case row has the dotted capital İ, which needs Turkish-aware case folding to match.
  // The "unable to analyze" row shows that a listed phrase counts even in a long sentence, while
  // the word "error" in a 31-byte sentence does not. Blank text is not canned.
  const Case cases[] = {
      {"Analiz yapılamadı", true},
      {"ANALİZ YAPILAMADI", true},
      {"YAPILAMADI", true},
      {"Error", true},
      {"Hata", true},
      {"An error in your crosshair hold", false},  // 31 bytes, no listed phrase
      {"Your positioning looked fine, but unable to analyze the utility usage", true},
      {"Hold the corner", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_ai_failure_text(c.text), c.canned);
  }
  // The first argument is the phrase and is compared as it stands, so "Err" does not match "an
  // error". Callers have to pass phrases and text in the same case.
  EXPECT_TRUE(contains_phrase("err", "an error"));
  EXPECT_FALSE(contains_phrase("Err", "an error"));
}

// A dispatch whose request the service holds is stopped and joined at the
// program's end: the request is abandoned, the thread gone before the
// statics it reads, its gate released and its round marked as failed.
TEST_F(RoundDispatchTest, ADispatchInFlightIsStoppedAndJoinedAtTheEnd) {
  // The reply is held back for 60 seconds while the stop must finish within 1 second, so just
  // waiting for the answer would fail the test.
  rig_.service.set_default_reply({.status = 200, .body = test::service_answer(6), .delay = std::chrono::seconds(60)});
  ASSERT_TRUE(services::AiCallGate::instance().try_take(41, rig_.clock->wall_clock_ms()));
  ASSERT_TRUE(spawn_round_dispatch(test::death_snapshot(41, 6, now_ms()), ports_));
  // Waiting until the service has the request makes sure that the stop meets a call in flight and
  // not a thread that has yet to send.
  ASSERT_TRUE(test_support::wait_until([this] { return rig_.service.request_count() == 1; }, std::chrono::seconds(20)));
  EXPECT_EQ(DispatchThreadStarter::instance().live_count(), 1u);

  const auto began = std::chrono::steady_clock::now();
  DispatchThreadStarter::instance().stop_and_join_all();
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(1));

  EXPECT_EQ(DispatchThreadStarter::instance().live_count(), 0u);
  EXPECT_FALSE(services::AiCallGate::instance().is_held());
  EXPECT_TRUE(ports_->delivered_rounds().empty());
}

TEST_F(RoundDispatchTest, ThreadThatCannotStartReleasesItsGate) {
  log::LogCapture logs;
  // The replacement reports that no thread was started and drops the body, so the cleanup inside
  // the dispatch never runs. spawn_round_dispatch must release the gate and note the round itself.
  DispatchThreadStarter::instance().replace_for_test([](DispatchThreadStarter::Body) { return false; });
  ASSERT_TRUE(services::AiCallGate::instance().try_take(77, 1));

  EXPECT_FALSE(spawn_round_dispatch(test::death_snapshot(77, 9, 5'000), ports_));

  EXPECT_FALSE(services::AiCallGate::instance().is_held());
  const auto marker = DispatchMarks::instance().failed_round();
  ASSERT_TRUE(marker.has_value());
  // Death sequence 2 and round 9 make the key 2 x 4,294,967,296 + 9 = 8,589,934,601.
  EXPECT_EQ(marker->key, (std::uint64_t{2} << 32) | 9u);
  EXPECT_EQ(rig_.service.request_count(), 0u);
}

// The thread's main function is called directly on the test thread, so an exception that escaped
// it would fail this test instead of ending the process.
TEST_F(RoundDispatchTest, PanicInsideTheDispatchIsCaughtAndReleasesTheGate) {
  log::LogCapture logs;
  ports_->throw_on_watching = true;
  ASSERT_TRUE(services::AiCallGate::instance().try_take(55, 1));

  dispatch_thread_main(job_for(test::death_snapshot(55, 4, 9'000)));

  EXPECT_FALSE(services::AiCallGate::instance().is_held());
  EXPECT_TRUE(DispatchMarks::instance().failed_round().has_value());
  EXPECT_TRUE(logs.contains("[DISPATCH-PANIC] dispatch 55 (round 4) panikledi"));
  EXPECT_EQ(services::AiCallGate::instance().generation(), 1u);
}

// The marker has the same layout as a death key, with the sequence above and a corrected round
// below. Just a matching sequence may relabel the answer and use the marker up.
TEST_F(RoundDispatchTest, RetroMarkerRelabelsOnlyItsOwnDeath) {
  struct Case {
    const char* name;
    std::uint64_t marker;
    std::uint32_t answer_round;
    std::uint64_t marker_after;
  };
  // The service answers for round 6 in both rows. Sequence 2 matches the current death, so the
  // answer becomes round 7 and the marker returns to 0. Sequence 5 belongs to another death, so
  // the round stays 6 and the marker is kept.
  const Case cases[] = {
      {"marker of this death", (std::uint64_t{2} << 32) | 7u, 7, 0},
      {"marker of another death", (std::uint64_t{5} << 32) | 7u, 6, (std::uint64_t{5} << 32) | 7u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::DispatchRecordsReset fresh;
    test::ServiceRig rig;
    rig.service.enqueue({.status = 200, .body = test::service_answer(6)});
    ports_->endpoint = rig.endpoint();
    DispatchMarks::instance().retro_marker = c.marker;

    run(test::death_snapshot(3, 6, now_ms()));

    // No close is held, so the death answer is parked and not shown; its final round number is
    // read from that entry.
    const auto entry = FeedbackSlots::instance().take_parked();
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->feedback.round, c.answer_round);
    EXPECT_EQ(DispatchMarks::instance().retro_marker.load(), c.marker_after);
  }
}

}  // namespace
}  // namespace orvek::coach
