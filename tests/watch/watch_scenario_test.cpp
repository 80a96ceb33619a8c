// Whole matches through the real watch loop: scripted detection results
// drive the loop on the test clock, finalisation and the report thread run
// as the program runs them (its report ports over a real queue file), and
// the report goes to a stub service on loopback.

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "../app/neighbour_fakes.h"
#include "coach/report_request.h"
#include "coach/service_rig.h"
#include "core/log_backend.h"
#include "detection/match_context.h"
#include "ocr/lobby_evidence.h"
#include "screens/round_banner.h"
#include "services/ai_call_gate.h"
#include "services/report_retry.h"
#include "services/report_store.h"
#include "services/report_store_fixture.h"
#include "services/report_tracking.h"
#include "services/test_env.h"
#include "services/token_claims.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "watch/exit_queue.h"
#include "watch/finalize_match.h"
#include "watch/match_identity.h"
#include "watch/program_report_ports.h"
#include "watch/suspended_match.h"
#include "watch/watch_loop.h"
#include "watch/watch_threads.h"
#include "watch_fakes.h"

namespace orvek::watch {
namespace {

using detection::GameState;
using services::store_test::RawDb;

constexpr std::string_view kScenarioToken =
    "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1c2VyLTEiLCJleHAiOjQxMDI0NDQwMDB9.c2lnbmF0dXJl";
constexpr const char* kSavedAnswer =
    R"({"summary":"s","mistake":"m","tendencies":"t","adjustment":"a","bestRound":"3","decisionScore":"7",)"
    R"("savedAnalysisId":"an-1","persisted":true})";

/// The scripted ports of the loop with the program's finalisation and the
/// real queue behind them.
class ScenarioPorts final : public testing::FakeWatchPorts {
 public:
  ScenarioPorts(ProgramReportPorts& report, services::PendingMatchStore& store) : report_(report), store_(store) {}

  /// A script that never lets the loop leave fails the test instead of hanging it.
  std::uint64_t begin_tick() override {
    const std::uint64_t n = FakeWatchPorts::begin_tick();
    if (n > kTickCap) give_up.request_stop();
    return n;
  }
  FinalizeOutcome finalize_match(app::AppHandle& app, FinalizeRequest request) override {
    return watch::finalize_match(app, std::move(request), report_);
  }
  std::string queue_owner_hash() override { return services::user_hash_from_token(app::auth_session().token()); }
  Result<std::int64_t> enqueue_pending_match(std::string_view owner, std::string_view id,
                                             std::string_view payload) override {
    return store_.enqueue_pending_match(owner, id, payload);
  }

  static constexpr std::uint64_t kTickCap = 2'000;
  std::stop_source give_up;

 private:
  ProgramReportPorts& report_;
  services::PendingMatchStore& store_;
};

/// One tick of the script: what the detection step answers, and the report
/// row the round stages would have recorded when the tick closes a round.
struct ScenarioStep {
  detection::DetectionTickResult result;
  std::optional<coach::RoundFeedback> row;
};

/// A confirmed competitive match: buy phase, then `rounds` rounds each
/// played live and closed, the player's side winning those `won` names.
std::vector<ScenarioStep> scenario_rounds(std::uint32_t rounds, const std::function<bool(std::uint32_t)>& won_round) {
  std::vector<ScenarioStep> steps;
  steps.push_back({testing::in_match_tick(GameState::BuyPhase, 0, "0 - 0"), std::nullopt});
  std::uint32_t ours = 0;
  std::uint32_t theirs = 0;
  for (std::uint32_t r = 1; r <= rounds; ++r) {
    const bool won = won_round(r);
    (won ? ours : theirs) += 1;
    const std::string score = fmt::format("{} - {}", ours, theirs);
    steps.push_back({testing::in_match_tick(GameState::LiveRound, r - 1, score), std::nullopt});
    auto closed = testing::in_match_tick(GameState::PostRound, r, score);
    closed.previous_phase = GameState::LiveRound;
    closed.round_ended = true;
    closed.round_won = won ? detection::kRoundWon : detection::kRoundLost;
    coach::RoundFeedback row = new_report_round(r, score, closed.round_won);
    row.result = won ? "win" : "loss";
    steps.push_back({closed, row});
  }
  return steps;
}

class WatchScenarioTest : public ::testing::Test {
 protected:
  WatchScenarioTest() {
    reset();
    switches->set("ORVEK_SERVICE_URL", rig.service.base_url());
  }
  ~WatchScenarioTest() override {
    WatchThreads::reports().stop_and_join_all();
    WatchThreads::flushes().stop_and_join_all();
    reset();
  }
  static void reset() {
    testing::reset_watch_world();
    suspended_match_slot().reset_for_test();
    VictoryScreenClaim::instance().reset_for_test();
    screens::BannerFlags::instance().reset_for_test();
    ocr::clear_lobby_sightings();
    services::telemetry_user().reset_for_test();
    services::reports_in_flight().reset_for_test();
  }

  void SetUp() override {
    ASSERT_TRUE(store.open_persistence(temp.path() / "orvek.db"));
    ASSERT_TRUE(app::auth_session().update_auth_token(kScenarioToken));
    (void)detection::write_match_context([](detection::MatchContext& c) { c.mode = "competitive"; });
  }

  /// Runs a watch of generation 1 over `steps` until the loop leaves. Once
  /// they are used up the game closes (`then_game_closes`), or else the
  /// program's exit stops the loop.
  void watch(std::vector<ScenarioStep> steps, bool then_game_closes = false, bool leave_reports_running = false) {
    session_state().watch_gen.store(1);
    session_state().watching.store(true);
    ports.give_up = std::stop_source{};
    ports.ticks_begun = 0;
    std::deque<ScenarioStep> script(steps.begin(), steps.end());
    for (const ScenarioStep& step : script) ports.results.push_back(step.result);
    ports.on_detect = [&] {
      if (script.empty()) return;
      ScenarioStep step = std::move(script.front());
      script.pop_front();
      // What the detection step and the round stages leave behind for this tick.
      detection::detection_statics().match_confirmed.store(step.result.in_match);
      detection::detection_statics().round_count.store(step.result.round);
      if (step.row) report_round_list().push_round_record(std::move(*step.row));
      if (!script.empty()) return;
      if (then_game_closes) {
        ports.game_running = false;
      } else {
        ports.give_up.request_stop();
      }
    };
    WatchLoop loop(WatchLoopContext{&app, 1}, display, ports);
    loop.run(ports.give_up.get_token());
    ports.on_detect = nullptr;  // it refers to this call's script
    ASSERT_LE(ports.ticks_begun, ScenarioPorts::kTickCap) << "the loop did not leave by itself";
    // The report thread posts on its own; it ends after one answer.
    if (leave_reports_running) return;
    WatchThreads::reports().join_all();
    WatchThreads::flushes().join_all();
  }

  /// The next start's retry pass, run `passes` times over a fresh store on the same file.
  void next_start_retry_pass(int passes) {
    services::PendingMatchStore restarted{[](std::string_view) {}};
    ASSERT_TRUE(restarted.open_persistence(temp.path() / "orvek.db"));
    coach::MatchReportClient client([this] { return coach::ReportCallEnv{rig.endpoint(), false, true}; });
    services::ReportsInFlight in_flight;
    services::FailureNotices notices;
    services::RetryServices hooks;
    hooks.access_token = [] { return std::string(kScenarioToken); };
    hooks.ui_language = [] { return std::string("en"); };
    hooks.record_error_code = [](std::string_view) {};
    hooks.emit_to = [](std::string_view, std::string_view, const core::Json&) {};
    hooks.write_line = [](std::string_view) {};
    services::ReportRetry retry(restarted, client, in_flight, notices, std::move(hooks));
    services::RetryTickState tick;
    for (int i = 0; i < passes; ++i) retry.run_tick(tick);
  }

  /// The bodies of the match reports the service received, in order.
  std::vector<core::Json> posted_reports() {
    std::vector<core::Json> out;
    for (const auto& request : rig.service.requests()) {
      if (request.path == coach::kMatchReportPath) out.push_back(core::Json::parse(request.body));
    }
    return out;
  }

  std::int64_t queued_rows() { return raw().integer("SELECT COUNT(*) FROM pending_matches").value_or(-1); }
  RawDb& raw() {
    if (!raw_) raw_.emplace(temp.path() / "orvek.db");
    return *raw_;
  }

  coach::test::ServiceRig rig;
  services::ScopedTestEnv switches;
  log::LogCapture logs;
  app::testing::CallLog calls;
  app::testing::RecordingAppHandle app{calls};
  app::testing::FakeDisplay display{calls};
  app::testing::FakeWatchSession watch_session{calls};
  app::testing::FakeDetection detection_control{calls};
  app::testing::FakeCapture capture_control{calls};
  app::testing::FakeContexts contexts{calls};
  app::Neighbours neighbours{watch_session, detection_control, capture_control, display, contexts};
  test::TempDir temp;
  services::PendingMatchStore store{[](std::string_view) {}};
  ProgramReportPorts report_ports{{.display = display,
                                   .neighbours = neighbours,
                                   .auth = app::auth_session(),
                                   .store = store,
                                   .report_env = [this] { return coach::ReportCallEnv{rig.endpoint(), false, false}; },
                                   .ui_match_context = [] { return coach::UiMatchContext{}; }}};
  ScenarioPorts ports{report_ports, store};
  std::optional<RawDb> raw_;
};

TEST_F(WatchScenarioTest, AMatchThatEndsIsReportedOnceWithItsRoundsAndTheWatchStops) {
  struct Case {
    const char* name;
    bool random_source_fails;
    test::StubReply answer;
    std::int64_t rows_left;  // queued for the retry pass
  };
  const Case cases[] = {
      {"saved", false, {.status = 200, .body = kSavedAnswer}, 0},
      // No id from the random source and no service: the match waits in the queue.
      {"random source fails and the service is down", true, {.status = 503, .body = "{}"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    SetUp();
    raw().exec("DELETE FROM pending_matches");
    if (c.random_source_fails) RandomSource::instance().fail_for_test();
    const std::size_t posts_before = posted_reports().size();
    const std::size_t events_before = app.events_named(c.rows_left == 0 ? "match-report" : "match-report-failed").size();
    rig.service.enqueue(c.answer);
    std::vector<ScenarioStep> steps = scenario_rounds(13, [](std::uint32_t) { return true; });
    auto end = testing::in_match_tick(GameState::MatchEnded, 13, "13 - 0");
    end.previous_phase = GameState::PostRound;
    end.round_won = detection::kRoundWon;
    steps.push_back({end, std::nullopt});

    watch(std::move(steps));

    const auto posts = posted_reports();
    ASSERT_EQ(posts.size() - posts_before, 1u) << "one report for the match";
    const core::Json& body = posts.back();
    EXPECT_EQ(body["rounds"].size(), 13u);
    EXPECT_EQ(body["rounds"].back()["score"], "13 - 0");
    EXPECT_EQ(body["matchComplete"], true);
    EXPECT_EQ(body["endReason"], "end_screen");
    ASSERT_TRUE(body.contains("matchId"));
    EXPECT_EQ(body["matchId"].get<std::string>().size(), 36u);
    EXPECT_FALSE(session_state().watching.load()) << "the match end stops the watch";
    EXPECT_EQ(testing::stopped_events().back().first, "match_end");
    EXPECT_EQ(queued_rows(), c.rows_left);
    if (c.rows_left > 0) {
      EXPECT_EQ(raw().text("SELECT match_id FROM pending_matches").value_or(""), body["matchId"]);
    }
    EXPECT_EQ(app.events_named(c.rows_left == 0 ? "match-report" : "match-report-failed").size() - events_before, 1u);
  }
}

/// A competitive match of 13 rounds won, ended on the victory screen.
std::vector<ScenarioStep> thirteen_rounds_won() {
  std::vector<ScenarioStep> steps = scenario_rounds(13, [](std::uint32_t) { return true; });
  auto end = testing::in_match_tick(GameState::MatchEnded, 13, "13 - 0");
  end.previous_phase = GameState::PostRound;
  end.round_won = detection::kRoundWon;
  steps.push_back({end, std::nullopt});
  return steps;
}

// The player quits while the report is on its way: the exit stops the post
// at once, and the report waits in the queue for the next start.
TEST_F(WatchScenarioTest, AQuitRightAfterAMatchStopsTheReportPostAndTheNextStartSendsIt) {
  rig.service.enqueue({.status = 200, .body = kSavedAnswer, .delay = std::chrono::milliseconds(60'000)});
  rig.service.set_default_reply({.status = 200, .body = kSavedAnswer});
  watch(thirteen_rounds_won(), /*then_game_closes=*/false, /*leave_reports_running=*/true);
  // A generous ceiling for a loaded machine; the post is answered only after a minute.
  test_support::wait_until([&] { return !posted_reports().empty(); }, std::chrono::seconds(60));
  ASSERT_EQ(posted_reports().size(), 1u);

  const auto begin = std::chrono::steady_clock::now();
  WatchThreads::reports().stop_and_join_all();  // what the program's exit does with its report threads
  const auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_LT(took, std::chrono::seconds(3)) << "the exit does not wait for the service";

  EXPECT_EQ(queued_rows(), 1);
  EXPECT_EQ(raw().integer("SELECT COALESCE(claim_until_ms, 0) FROM pending_matches").value_or(-1), 0)
      << "the lease is given back";
  EXPECT_EQ(raw().text("SELECT sync_status FROM pending_matches").value_or(""), "pending");
  EXPECT_TRUE(app.events_named("match-report").empty());
  EXPECT_TRUE(app.events_named("match-report-failed").empty()) << "the closing page is told nothing";
  EXPECT_TRUE(logs.contains("program kapanıyor — rapor gönderimi kesildi; kuyrukta=true"));

  next_start_retry_pass(1);
  const auto posts = posted_reports();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[1]["matchId"], posts[0]["matchId"]);
  EXPECT_EQ(queued_rows(), 0) << "the next start sent it";
}

// The exit's stop reaches the watch thread while it closes the match with an
// AI call still in flight: neither the match end nor finalisation waits for it.
TEST_F(WatchScenarioTest, AStopAtTheMatchEndDoesNotWaitForTheAiCallInFlight) {
  rig.service.enqueue({.status = 200, .body = kSavedAnswer});
  ASSERT_TRUE(services::AiCallGate::instance().try_take(77, core::wall_clock_ms()));
  // The script's last tick, the match end, asks the loop to stop as the exit would.
  watch(thirteen_rounds_won());
  EXPECT_TRUE(logs.contains("[MATCHEND] in-flight final-round AI still running after 0ms — proceeding without it"));
  EXPECT_TRUE(logs.contains("[FINALIZE] in-flight final-round AI still running after 0ms — proceeding without it"));
  EXPECT_EQ(posted_reports().size(), 1u) << "the match is still reported";
  EXPECT_FALSE(session_state().watching.load());
}

// The report thread could not be started: the report waits in the queue, and
// the page, already told "match-report-failed", must not read "report pending".
TEST_F(WatchScenarioTest, AReportWhoseThreadCannotStartIsQueuedAndNotAnnouncedAsPending) {
  WatchThreads::reports().refuse_starts_for_test();
  watch(thirteen_rounds_won());
  WatchThreads::reports().reset_for_test();
  EXPECT_TRUE(posted_reports().empty());
  EXPECT_EQ(queued_rows(), 1);
  ASSERT_EQ(app.events_named("match-report-failed").size(), 1u);
  const auto statuses = app.events_named("status-update");
  ASSERT_FALSE(statuses.empty());
  const core::Json& finished = statuses.back().payload;
  EXPECT_EQ(finished.value("status", ""), "finished");
  EXPECT_EQ(finished.value("reportPending", true), false);
}

TEST_F(WatchScenarioTest, AGameClosedAtTheLastRoundIsReportedAsLeftAndTheWatchStops) {
  rig.service.enqueue({.status = 200, .body = kSavedAnswer});
  // 12 - 10 in a competitive match: one round from the end counts as over.
  watch(scenario_rounds(22, [](std::uint32_t r) { return r % 2 == 1 || r == 22; }), /*then_game_closes=*/true);
  EXPECT_TRUE(logs.contains("[FINALIZE] Valorant kapandı — maç-sonu otomatik algılanmamıştı, 22 round raporlanıyor"));
  const auto posts = posted_reports();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0]["rounds"].size(), 22u);
  EXPECT_EQ(posts[0]["endReason"], "valorant_exit");
  EXPECT_FALSE(session_state().watching.load());
  EXPECT_EQ(testing::stopped_events().back().first, "game_closed");
  EXPECT_EQ(queued_rows(), 0);
}

TEST_F(WatchScenarioTest, AGameClosedMidMatchIsSuspendedAndReportedUnfinishedAfterTwelveMinutes) {
  rig.service.enqueue({.status = 200, .body = kSavedAnswer});
  const std::int64_t started = core::monotonic_ms();
  // 6 - 6 is no evidence of an end: the match waits for the player's return.
  watch(scenario_rounds(12, [](std::uint32_t r) { return r % 2 == 0; }), /*then_game_closes=*/true);
  EXPECT_TRUE(logs.contains("maç askıda"));
  EXPECT_GE(core::monotonic_ms() - started, kReturnTimeoutMs) << "reported only once the 12 minutes were up";
  const auto posts = posted_reports();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0]["rounds"].size(), 12u);
  EXPECT_EQ(posts[0]["matchComplete"], false);
  EXPECT_EQ(posts[0]["endReason"], "valorant_exit");
  EXPECT_FALSE(suspended_match_slot().has_pending_match());
  EXPECT_FALSE(session_state().watching.load());
  const auto finished = app.events_named("status-update");
  ASSERT_FALSE(finished.empty());
  EXPECT_EQ(finished.back().payload.value("status", ""), "finished");
  EXPECT_EQ(finished.back().payload.value("reportPending", false), true);
}

TEST_F(WatchScenarioTest, AMatchInProgressAtExitIsQueuedAndTheNextStartSendsItOnce) {
  rig.service.set_default_reply({.status = 200, .body = kSavedAnswer});
  // The player quits the program after five rounds; the loop's stop path ends the watch.
  watch(scenario_rounds(5, [](std::uint32_t r) { return r % 2 == 0; }), /*then_game_closes=*/false);
  ASSERT_TRUE(session_state().watching.load()) << "the scripted ticks ran out; the loop left on its stop";
  const std::string match_id = MatchReportState::instance().match_id();
  ASSERT_EQ(match_id.size(), 36u);
  EXPECT_TRUE(posted_reports().empty());

  queue_match_on_exit(ports, app::auth_session().token());
  ASSERT_EQ(queued_rows(), 1);
  EXPECT_EQ(raw().text("SELECT match_id FROM pending_matches").value_or(""), match_id);

  next_start_retry_pass(3);
  const auto posts = posted_reports();
  ASSERT_EQ(posts.size(), 1u) << "sent once";
  EXPECT_EQ(posts[0]["matchId"], match_id);
  EXPECT_EQ(posts[0]["rounds"].size(), 5u);
  EXPECT_EQ(posts[0]["matchComplete"], false);
  EXPECT_EQ(queued_rows(), 0) << "the saved report leaves the queue";
}

}  // namespace
}  // namespace orvek::watch
