/*
 * Runs finalize_match over ports that record what they are asked, then checks the outcome, the
 * report job and the shared match state left behind. The rows, the match id, the end-screen claim
 * and the session's latch, phase and generation live in process-wide objects, so a test stages
 * them first and then makes the call. A job's rows show how finalisation repaired, corrected or
 * extended the score, while the latch, phase and id show whether a later call may still report.
 * Tests that loop over cases call reset() at the start of each pass, because one pass would
 * otherwise leak into the next.
 */
#include "watch/finalize_match.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "../app/neighbour_fakes.h"
#include "coach/feedback_delivery.h"
#include "coach/round_dispatch.h"
#include "core/log_backend.h"
#include "core/test_clock.h"
#include "services/test_env.h"
#include "watch/match_identity.h"
#include "watch/report_rounds.h"
#include "watch/round_book.h"
#include "watch_fakes.h"

namespace orvek::watch {
namespace {

// The answer auth_token() gives by default. A test clears ports.token to play a player who is not
// logged in.
constexpr const char* kFinalizeToken = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJwbGF5ZXIifQ.c2ln";

// Records what finalisation asked; dispatch and queue succeed unless told otherwise.
class FakeFinalizePorts final : public FinalizePorts {
 public:
  // The reason is copied into a string, so the record stays valid after the caller's view has
  // gone.
  void request_auth_refresh(app::AppHandle&, std::string_view reason) override { refreshes.emplace_back(reason); }
  void wait_ai_call_idle(std::string_view tag, std::stop_token) override {
    waits.emplace_back(tag);
    // Runs inside the wait, which lets a test change shared state in the middle of a finalize
    // call. An unset hook is skipped because calling an empty std::function throws.
    if (during_wait) during_wait();
  }
  bool ai_call_in_progress() override { return call_in_progress; }
  void deliver_round_feedback(coach::RoundFeedback feedback, std::uint64_t, std::uint64_t) override {
    delivered.push_back(std::move(feedback));
  }
  std::string auth_token() override { return token; }
  std::string last_known_account_hash() override { return last_hash; }
  coach::UiMatchContext ui_match_context() override { return ui; }
  std::string app_version() override { return "1.2.3"; }
  bool dispatch_report(app::AppHandle&, ReportJob job) override {
    // The job is recorded before the answer is given, so it appears in jobs even when
    // dispatch_starts is false. The outcome, not the size of jobs, tells whether the thread
    // started.
    jobs.push_back(std::move(job));
    return dispatch_starts;
  }
  // Copies the job and answers with a fixed success, so what reaches the queue can be checked
  // after the caller's job is gone.
  Result<QueuedReport> queue_report(const ReportJob& job) override {
    queued.push_back(job);
    return QueuedReport{7, 0};
  }

  std::string token = kFinalizeToken;
  std::string last_hash;
  std::function<void()> during_wait;
  bool dispatch_starts = true;
  bool call_in_progress = false;
  coach::UiMatchContext ui;
  std::vector<std::string> refreshes;
  std::vector<std::string> waits;
  std::vector<coach::RoundFeedback> delivered;
  std::vector<ReportJob> jobs;
  std::vector<ReportJob> queued;
};

// The result defaults to "win" whatever the score says, even for "7 - 13". Finalisation writes
// "won" or "lost" when an end screen settles a row, so those spellings in a job show that the row
// was rewritten.
coach::RoundFeedback row(std::uint32_t round, const char* score, const char* result = "win") {
  coach::RoundFeedback feedback = new_report_round(round, score, 2);
  feedback.result = result;
  return feedback;
}

class FinalizeMatchTest : public ::testing::Test {
 protected:
  // The singletons outlive the fixture, so they are reset before the test, against leftovers, and
  // again after it, so that nothing is handed on.
  FinalizeMatchTest() { reset(); }
  ~FinalizeMatchTest() override { reset(); }

  // Touches process-wide records and no fixture members. The ports, the summary and the captured
  // logs keep their contents across passes of a loop, so a test clears the ones it checks for
  // exact values.
  static void reset() {
    testing::reset_watch_world();
    VictoryScreenClaim::instance().reset_for_test();
    coach::FeedbackSlots::instance().reset_for_test();
    coach::DispatchMarks::instance().reset_for_test();
    round_book().reset_for_test();
  }

  /// A confirmed live match of `mode` with these rows and the match id "m-1".
  void live_match(std::vector<coach::RoundFeedback> rows, const char* mode = "competitive") {
    detection::detection_statics().match_confirmed.store(true);
    // Rows are pushed onto whatever the list already holds, so a test that stages a second match
    // calls reset() first.
    for (auto& r : rows) report_round_list().push_round_record(r);
    MatchReportState::instance().set_match_id("m-1");
    // Mode and origin are set here, but the score and live_score stay as they were. A test that
    // depends on them sets them itself, or inherits the values of its previous pass.
    summary.mode = mode;
    summary.from_live_state = true;
  }

  FinalizeOutcome finalize(FinalizeRequest request = {}) {
    // The fixture's summary is copied in at the moment of the call, and just when the request
    // brings none. Changes to summary after the call therefore do not reach the report.
    if (!request.summary) request.summary = summary;
    return finalize_match(app, std::move(request), ports);
  }

  core::ScopedTestClock clock;
  services::ScopedTestEnv switches;
  log::LogCapture logs;
  // app is built from calls, and members are built in the order they are declared, so calls has to
  // stay above app.
  app::testing::CallLog calls;
  app::testing::RecordingAppHandle app{calls};
  FakeFinalizePorts ports;
  MatchSummary summary;
};

TEST_F(FinalizeMatchTest, OutcomeTable) {
  struct Case {
    const char* name;
    std::vector<coach::RoundFeedback> rows;
    const char* mode;
    // The end screen gives one more round to the side it names: defeat turns 5 - 12 into 5 - 13
    // and victory turns 7 - 13 into 8 - 13. The second stays incomplete because the claim
    // contradicts the leader. A victory at 6 - 4 cannot be a next-round win, so that row is left
    // untouched.
    EndScreenClaim claim;
    // Matters most in the repair case: the unreadable row after 6 - 5 becomes 6 - 6, the summary's
    // score. Counting the row's own "win" on top of 6 - 5 would have given 7 - 5.
    const char* summary_score;
    FinalizeOutcome outcome;
    bool complete;
    const char* last_score;  // the newest row's score handed to the report thread
    const char* last_result;
  };
  // The same score can be complete in one mode and not in another. 13 - 12 leaves a competitive
  // match open, since 14 - 12 is what closes it there, while unrated accepts 13 - 12 as final.
  const std::vector<Case> cases = {
      {"too few rounds: none collected", {}, "competitive", EndScreenClaim::none, "?-?", FinalizeOutcome::NotFinalized,
       false, "", ""},
      {"complete 13-11", {row(23, "12 - 11"), row(24, "13 - 11")}, "competitive", EndScreenClaim::none, "13 - 11",
       FinalizeOutcome::Dispatched, true, "13 - 11", "win"},
      {"13-12 is not over", {row(25, "13 - 12")}, "competitive", EndScreenClaim::none, "13 - 12",
       FinalizeOutcome::Dispatched, false, "13 - 12", "win"},
      {"14-12 overtime", {row(26, "14 - 12")}, "premier", EndScreenClaim::none, "14 - 12",
       FinalizeOutcome::Dispatched, true, "14 - 12", "win"},
      {"unrated 13-12", {row(25, "13 - 12")}, "unrated", EndScreenClaim::none, "13 - 12",
       FinalizeOutcome::Dispatched, true, "13 - 12", "win"},
      {"swiftplay 5-3", {row(8, "5 - 3")}, "swiftplay", EndScreenClaim::none, "5 - 3", FinalizeOutcome::Dispatched,
       true, "5 - 3", "win"},
      {"spike rush 4-2", {row(6, "4 - 2")}, "spike_rush", EndScreenClaim::none, "4 - 2",
       FinalizeOutcome::Dispatched, true, "4 - 2", "win"},
      {"unfinished 7-5", {row(12, "7 - 5")}, "competitive", EndScreenClaim::none, "7 - 5",
       FinalizeOutcome::Dispatched, false, "7 - 5", "win"},
      {"repaired: unreadable last score filled", {row(11, "6 - 5"), row(12, "?-?")}, "competitive",
       EndScreenClaim::none, "6 - 6", FinalizeOutcome::Dispatched, false, "6 - 6", "win"},
      {"defeat screen settles the last row", {row(17, "5 - 12", "unknown")}, "competitive", EndScreenClaim::defeat,
       "5 - 12", FinalizeOutcome::Dispatched, true, "5 - 13", "lost"},
      {"victory claim against the tracked leader", {row(20, "7 - 13")}, "competitive", EndScreenClaim::victory,
       "7 - 13", FinalizeOutcome::Dispatched, false, "8 - 13", "won"},
      {"victory claim with total 10 is a desync", {row(10, "6 - 4")}, "competitive", EndScreenClaim::victory,
       "6 - 4", FinalizeOutcome::Dispatched, false, "6 - 4", "win"},
      {"deathmatch is skipped", {row(1, "1 - 0")}, "deathmatch", EndScreenClaim::none, "1 - 0",
       FinalizeOutcome::SkippedRoundless, false, "", ""},
      {"Gauntlet in any case is skipped", {row(1, "1 - 0")}, "GauntLet", EndScreenClaim::none, "1 - 0",
       FinalizeOutcome::SkippedRoundless, false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    // reset() does not reach the ports, and the check for exactly one job would count those of
    // earlier cases.
    ports.jobs.clear();
    live_match(c.rows, c.mode);
    summary.score = c.summary_score;
    // Stored after reset(), which wipes the claim, and before the call, which reads it on entry.
    VictoryScreenClaim::instance().store(c.claim);

    EXPECT_EQ(finalize(), c.outcome);
    // A claim is used up by the call: the defeat case and both victory cases read none afterwards,
    // even the desync one where the claim changed no score. Left in place, it could settle the
    // last row of the next match.
    EXPECT_EQ(VictoryScreenClaim::instance().read(), c.rows.empty() ? c.claim : EndScreenClaim::none);
    if (c.outcome != FinalizeOutcome::Dispatched) {
      EXPECT_TRUE(ports.jobs.empty());
      if (c.outcome == FinalizeOutcome::SkippedRoundless) {
        // A mode without rounds is closed for good: its phase becomes skipped and its id is
        // dropped, so the next match cannot inherit it.
        EXPECT_EQ(session_state().report_phase.load(), static_cast<std::uint8_t>(ReportPhase::skipped));
        EXPECT_TRUE(MatchReportState::instance().match_id().empty());
      } else {
        // With no rows the latch is open again, so a later finalisation that does have rows can
        // still report.
        EXPECT_FALSE(session_state().report_latch.load());
      }
      continue;
    }
    // Has to be an ASSERT, since front() on an empty vector is undefined.
    ASSERT_EQ(ports.jobs.size(), 1u);
    const ReportJob& job = ports.jobs.front();
    EXPECT_EQ(job.match_complete, c.complete);
    EXPECT_EQ(job.rows.back().score, c.last_score);
    EXPECT_EQ(job.rows.back().result, c.last_result);
    EXPECT_EQ(job.match_id, "m-1");
    EXPECT_EQ(job.token, kFinalizeToken);
    // The id has moved into the job by now, and clearing the shared one makes the next match start
    // without it.
    EXPECT_TRUE(MatchReportState::instance().match_id().empty());
    // Dispatched means handed to the report thread, not delivered, so the phase stops at pending.
    EXPECT_EQ(session_state().report_phase.load(), static_cast<std::uint8_t>(ReportPhase::pending));
    EXPECT_EQ(report_round_list().size(), c.rows.size()) << "finalisation works on a copy";
  }
}

// Covers two ways in which the last score is replaced: by a steady live reading, and by a fill
// from an earlier row. Both reports go out as incomplete, the second although 13 - 11 counts as
// complete when it is read directly, as in OutcomeTable.
TEST_F(FinalizeMatchTest, DriftAndStaleAnchorKeepATerminalScoreIncomplete) {
  // Newest row 9 - 7 (total 16), live reading 12 - 9 seen 6 times: the reading wins.
  live_match({row(15, "8 - 7"), row(16, "9 - 7")});
  summary.score = "9 - 7";
  // The reading totals 21 rounds against 16 in the newest row, a gap of five, which is what raises
  // the drift warning checked below.
  summary.live_score = LiveScore{12, 9, 6};
  ASSERT_EQ(finalize(), FinalizeOutcome::Dispatched);
  EXPECT_EQ(ports.jobs.at(0).rows.back().score, "12 - 9");
  EXPECT_FALSE(ports.jobs.at(0).match_complete);
  EXPECT_TRUE(logs.contains("DRIFT-SUSPECT"));
  EXPECT_TRUE(logs.contains("score corrected '9 - 7' → '12 - 9'"));

  struct Case {
    std::uint32_t streak;
    const char* newest;
    const char* expect;
  };
  // A streak of 4 is enough to replace 9 - 7 and a streak of 2 is not. 7 - 9 has the same total of
  // 16, but 12 - 9 would hand the lead to the other side, so the row is kept even at 4.
  for (const Case& c : {Case{4, "9 - 7", "12 - 9"}, Case{4, "7 - 9", "7 - 9"}, Case{2, "9 - 7", "9 - 7"}}) {
    SCOPED_TRACE(std::to_string(c.streak) + " " + c.newest);
    reset();
    ports.jobs.clear();
    live_match({row(16, c.newest)});
    summary.score = c.newest;
    summary.live_score = LiveScore{12, 9, c.streak};
    ASSERT_EQ(finalize(), FinalizeOutcome::Dispatched);
    EXPECT_EQ(ports.jobs.at(0).rows.back().score, c.expect);
  }

  // A terminal score reached through a fill anchor from before a detection reset.
  reset();
  ports.jobs.clear();
  auto old_anchor = row(23, "13 - 11");
  live_match({});
  // The generations are set by hand: 1 on the readable row and 2 on the unreadable newest one.
  // That difference is what makes the fill anchor older than the detection reset.
  report_round_list().edit([&](auto& rows) {
    old_anchor.match_generation = 1;
    rows.push_back(old_anchor);
    auto newest = row(24, "?-?");
    newest.match_generation = 2;
    rows.push_back(newest);
  });
  // With the summary unreadable too, the earlier row is what remains to fill from. live_score
  // still holds 12 - 9 with a streak of 2 from the loop above, too short to win.
  summary.score = "?-?";
  ASSERT_EQ(finalize(), FinalizeOutcome::Dispatched);
  EXPECT_EQ(ports.jobs.at(0).rows.back().score, "13 - 11");
  EXPECT_FALSE(ports.jobs.at(0).match_complete);
  EXPECT_TRUE(logs.contains("(F90b)"));
}

TEST_F(FinalizeMatchTest, VictoryScreenAppendsOnlyARoundThatEndedLive) {
  // Both passes use the same rows, claim and request apart from ended_from_live, so any difference
  // in the job comes from that flag.
  for (const bool from_live : {true, false}) {
    SCOPED_TRACE(from_live);
    reset();
    ports.jobs.clear();
    logs.clear();
    live_match({row(21, "11 - 10"), row(22, "12 - 10")});
    summary.score = "12 - 10";
    // The appended round has no detected row behind it, so its side is taken from the page's
    // context.
    ports.ui.side = "attacking";
    VictoryScreenClaim::instance().store(EndScreenClaim::victory);
    FinalizeRequest request;
    // One past the newest row, 22. The victory then makes 12 - 10 into 13 - 10, whose total of 23
    // agrees with this round number.
    request.final_round = 23;
    request.final_round_died = true;
    request.ended_from_live = from_live;
    ASSERT_EQ(finalize(request), FinalizeOutcome::Dispatched);
    const auto& rows = ports.jobs.at(0).rows;
    if (from_live) {
      ASSERT_EQ(rows.size(), 3u);
      EXPECT_EQ(rows.back().round, 23u);
      EXPECT_EQ(rows.back().score, "13 - 10");
      EXPECT_EQ(rows.back().result, "won");
      EXPECT_TRUE(rows.back().died);
      EXPECT_EQ(rows.back().side, "attacking");
      EXPECT_TRUE(ports.jobs.at(0).match_complete);
    } else {
      // The claim alone adds no round when the match did not end from live play; the refusal is
      // logged instead.
      EXPECT_EQ(rows.size(), 2u);
      EXPECT_TRUE(logs.contains("(FD01 inceleme #7)"));
    }
  }
}

TEST_F(FinalizeMatchTest, AReportWhoseThreadDidNotStartIsQueuedNotDispatched) {
  for (const bool starts : {true, false}) {
    SCOPED_TRACE(starts ? "thread started" : "thread refused");
    reset();
    live_match({row(13, "13 - 0")});
    summary.score = "13 - 0";
    ports.dispatch_starts = starts;
    // The ports record the job in both passes, so it is the outcome that tells a started thread
    // from a refused one.
    EXPECT_EQ(finalize(), starts ? FinalizeOutcome::Dispatched : FinalizeOutcome::Queued);
    EXPECT_TRUE(MatchReportState::instance().match_id().empty()) << "the next match gets its own id either way";
  }
}

// A watch started while finalisation waited for the AI call owns the shared
// records now: its rows, its id and its latch are not this match's.
TEST_F(FinalizeMatchTest, ASessionStartedDuringTheWaitIsNotFinalised) {
  for (const bool detached : {false, true}) {
    SCOPED_TRACE(detached ? "a suspended match the loop resolves" : "the live match");
    reset();
    logs.clear();
    live_match({row(12, "12 - 10"), row(13, "13 - 10")});
    session_state().watch_gen.store(3);
    // Fires between entry and the end of the wait: finalisation has noted generation 3 by then and
    // finds 4 when it carries on.
    ports.during_wait = [] { session_state().watch_gen.store(4); };
    FinalizeRequest request;
    request.detached = detached;
    // A detached match is checked against the generation named in the request. The live pass
    // leaves this unset and still logs 3, so there the number comes from watch_gen.
    if (detached) request.loop_gen = 3;
    EXPECT_EQ(finalize(std::move(request)), FinalizeOutcome::NotFinalized);
    EXPECT_TRUE(ports.jobs.empty());
    EXPECT_FALSE(session_state().report_latch.load());
    // Unlike after a dispatch, the id stays, because by now it belongs to the new session. The
    // latch above is open for the same reason.
    EXPECT_EQ(MatchReportState::instance().match_id(), "m-1");
    EXPECT_TRUE(logs.contains("bekleme sırasında yeni izleme oturumu başladı (gen=3 → 4)"));
  }
}

TEST_F(FinalizeMatchTest, LatchLetsOneFinalisationReport) {
  live_match({row(13, "13 - 0")});
  summary.score = "13 - 0";
  ASSERT_EQ(finalize(), FinalizeOutcome::Dispatched);
  // The first call cleared the id, so it is put back to make the second call look like a repeat
  // for the same match. The refusal then comes from the latch, not from a missing id.
  MatchReportState::instance().set_match_id("m-1");
  session_state().report_phase.store(static_cast<std::uint8_t>(ReportPhase::sent));
  EXPECT_EQ(finalize(), FinalizeOutcome::NotFinalized);
  EXPECT_TRUE(logs.contains("skip — report already sent for this match (latch)"));
  // A refused call must not pull a finished report back to pending.
  EXPECT_EQ(session_state().report_phase.load(), static_cast<std::uint8_t>(ReportPhase::sent));
  EXPECT_EQ(ports.jobs.size(), 1u);
}

TEST_F(FinalizeMatchTest, UnconfirmedMatchIsSkippedUnlessAllowed) {
  live_match({row(3, "2 - 1")});
  // Has to follow live_match(), which sets the flag to true.
  detection::detection_statics().match_confirmed.store(false);
  EXPECT_EQ(finalize(), FinalizeOutcome::NotFinalized);
  // The refusal comes before the token refresh, so an unconfirmed match costs no request.
  EXPECT_TRUE(ports.refreshes.empty());
  FinalizeRequest request;
  request.allow_unconfirmed = true;
  request.detached = true;
  // A generation other than 0, so that the 0 expected in the detached job cannot be the session's
  // own value.
  session_state().watch_gen.store(9);
  EXPECT_EQ(finalize(request), FinalizeOutcome::Dispatched);
  EXPECT_EQ(ports.refreshes, std::vector<std::string>{"pre_report"});
  // Exactly one entry after two calls: the refused one did not wait for the AI call either.
  EXPECT_EQ(ports.waits, std::vector<std::string>{"FINALIZE"});
  EXPECT_EQ(ports.jobs.at(0).watch_gen, 0u) << "a detached report belongs to no session";
}

TEST_F(FinalizeMatchTest, WithoutATokenTheReportIsQueuedUnderTheLastAccount) {
  struct Case {
    const char* name;
    const char* last_hash;
    bool queued;
  };
  // A report can be queued when there is an account hash to file it under. "anon" is turned away
  // just like an empty hash, because neither names an owner.
  for (const Case& c : {Case{"known account", "0123456789abcdef", true}, Case{"no account", "", false},
                        Case{"anonymous", "anon", false}}) {
    SCOPED_TRACE(c.name);
    reset();
    ports.queued.clear();
    logs.clear();
    live_match({row(13, "13 - 5")});
    // Undoes the id set by live_match(), so the queued job shows whether finalisation issues one
    // itself.
    MatchReportState::instance().clear_match_id();
    summary.score = "13 - 5";
    ports.token.clear();
    ports.last_hash = c.last_hash;

    // A missing login answers NotFinalized even when the report was queued. The Queued outcome is
    // kept for a report whose thread did not start.
    EXPECT_EQ(finalize(), FinalizeOutcome::NotFinalized);
    EXPECT_FALSE(session_state().report_latch.load()) << "a later finalisation with a login may still send it";
    EXPECT_TRUE(ports.jobs.empty());
    ASSERT_EQ(ports.queued.size(), c.queued ? 1u : 0u);
    if (c.queued) {
      EXPECT_EQ(ports.queued[0].owner_hash, c.last_hash);
      EXPECT_TRUE(ports.queued[0].match_complete);
      EXPECT_FALSE(ports.queued[0].match_id.empty()) << "a report id is issued when the match had none";
      // The issued id also stays in the shared state, so a later finalisation of this match finds
      // the same id.
      EXPECT_EQ(ports.queued[0].match_id, MatchReportState::instance().match_id());
    } else {
      EXPECT_TRUE(logs.contains("kaydedilemedi"));
    }
  }
}

// A report without an id could not be queued, so a failed post would lose
// the match: an id is issued even when the random source gives nothing.
TEST_F(FinalizeMatchTest, AMatchWithoutAnIdGetsOneForItsReport) {
  // Checks the version digit 4 and the variant digit 8, 9, a or b as well as the length, so the
  // fallback id has to be a well-formed version 4 UUID too.
  const std::regex uuid_v4{"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"};
  struct Case {
    const char* name;
    bool random_fails;
    bool signed_in;
  };
  // The case without a login has to stay last: it clears ports.token, nothing restores it, and a
  // signed-in case after it would run without a token.
  const Case cases[] = {{"random source, signed in", false, true},
                        {"random source fails, signed in", true, true},
                        {"random source fails, no login", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    // Clears a failure staged by the previous case before this one decides whether to stage its
    // own.
    RandomSource::instance().reset_for_test();
    if (c.random_fails) RandomSource::instance().fail_for_test();
    ports.jobs.clear();
    ports.queued.clear();
    logs.clear();
    live_match({row(13, "13 - 2")});
    MatchReportState::instance().clear_match_id();
    if (!c.signed_in) {
      ports.token.clear();
      ports.last_hash = "0123456789abcdef";
    }

    const FinalizeOutcome outcome = finalize();

    const std::vector<ReportJob>& out = c.signed_in ? ports.jobs : ports.queued;
    ASSERT_EQ(out.size(), 1u) << "handed on to be posted or queued";
    EXPECT_EQ(outcome, c.signed_in ? FinalizeOutcome::Dispatched : FinalizeOutcome::NotFinalized);
    EXPECT_TRUE(std::regex_match(out[0].match_id, uuid_v4)) << out[0].match_id;
    // The fallback line appears exactly when the random source fails, and it names the id the job
    // carries.
    EXPECT_EQ(logs.contains("rapor için yedek kimlik: " + out[0].match_id), c.random_fails);
  }
  // The random source is process-wide, so a staged failure would otherwise reach later tests.
  RandomSource::instance().reset_for_test();
}

// An answer held for round 10 has no score of its own and receives the summary's 6 - 4 on
// delivery. The round close held with 7 - 4 is dropped and does not influence that score.
TEST_F(FinalizeMatchTest, HeldAnswerGoesOutWithTheFinalScoreAndTheBannerHoldIsDropped) {
  live_match({row(9, "5 - 4")});
  summary.score = "6 - 4";
  coach::ParkedAnswer parked;
  parked.feedback = row(10, "?-?");
  parked.dispatch_id = 3;
  parked.round = 10;
  (void)coach::FeedbackSlots::instance().park_or_release(parked);
  coach::FeedbackSlots::instance().hold_round_close({"win", 11, 0, "7 - 4", true});
  ASSERT_EQ(finalize(), FinalizeOutcome::Dispatched);
  ASSERT_EQ(ports.delivered.size(), 1u);
  EXPECT_EQ(ports.delivered[0].score, "6 - 4");
  EXPECT_FALSE(coach::FeedbackSlots::instance().held_close().has_value());
}

TEST_F(FinalizeMatchTest, ClaimChangedAfterEntryKeepsTheEntryClaim) {
  // The claim is read on entry; a writer that changes it later cannot sway the report.
  class ChangingPorts final : public FinalizePorts {
   public:
    explicit ChangingPorts(FakeFinalizePorts& inner) : inner_(inner) {}
    void request_auth_refresh(app::AppHandle& a, std::string_view r) override { inner_.request_auth_refresh(a, r); }
    // Stands in for the late writer by storing a victory during the wait. It does not forward, so
    // ports.waits stays empty in this test.
    void wait_ai_call_idle(std::string_view, std::stop_token) override {
      VictoryScreenClaim::instance().store(EndScreenClaim::victory);
    }
    bool ai_call_in_progress() override { return false; }
    void deliver_round_feedback(coach::RoundFeedback, std::uint64_t, std::uint64_t) override {}
    std::string auth_token() override { return kFinalizeToken; }
    std::string last_known_account_hash() override { return {}; }
    coach::UiMatchContext ui_match_context() override { return {}; }
    std::string app_version() override { return "1"; }
    // Forwarded so that the job lands in ports.jobs, where the test looks for it.
    bool dispatch_report(app::AppHandle& a, ReportJob job) override { return inner_.dispatch_report(a, job); }
    Result<QueuedReport> queue_report(const ReportJob& job) override { return inner_.queue_report(job); }

   private:
    FakeFinalizePorts& inner_;
  } changing(ports);
  live_match({row(20, "12 - 8")});
  summary.score = "12 - 8";
  FinalizeRequest request;
  // The finalize() helper is tied to the fixture's ports, so this test calls finalize_match
  // directly and fills in the summary itself.
  request.summary = summary;
  ASSERT_EQ(finalize_match(app, request, changing), FinalizeOutcome::Dispatched);
  EXPECT_TRUE(logs.contains("; Y20)"));
  EXPECT_EQ(ports.jobs.at(0).rows.back().score, "12 - 8") << "no end-screen override from a late claim";
}

// The shared list is empty here, which in OutcomeTable ends as NotFinalized, so a dispatched
// report proves that the request's rows were used.
TEST_F(FinalizeMatchTest, SuppliedRowsAreReportedInsteadOfTheList) {
  live_match({});
  FinalizeRequest request;
  request.rows = std::vector<coach::RoundFeedback>{row(13, "13 - 9")};
  ASSERT_EQ(finalize(request), FinalizeOutcome::Dispatched);
  EXPECT_EQ(ports.jobs.at(0).rows.size(), 1u);
}

}  // namespace
}  // namespace orvek::watch
