// A match queued without being finalised (a forced restart, the program's
// exit) waits for none of its AI calls: whichever way the died round's call
// stands then (failed with its note unread, still in flight at its close or
// at the round-end request, already answered), the queued body holds each
// round exactly once, flagged aiFailed where there was no answer, and a call
// that answers afterwards adds no second card or row.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/app_exit.h"
#include "app/session_markers.h"
#include "platform/file_access.h"
#include "game_end_rig.h"
#include "held_dispatch_rig.h"
#include "services/ai_call_gate.h"
#include "services/report_store.h"
#include "services/telemetry_file.h"
#include "services/telemetry_test_support.h"
#include "services/telemetry_upload.h"
#include "shell/shell.h"
#include "watch/round_stages.h"
#include "watch/watch_session.h"

namespace orvek::watch {
namespace {

using detection::GameState;

constexpr std::uint32_t kQueuedDeathRound = 4;

enum class CallStands { failed_unread, in_flight_at_its_close, in_flight_as_round_end_request, answered };
enum class QueuePath { restart, exit };

struct StandingCall {
  const char* name;
  CallStands stands;
};
struct QueuePathCase {
  const char* name;
  QueuePath path;
};

class QueuedUnansweredTest : public testing::GameEndRig,
                             public ::testing::WithParamInterface<std::tuple<StandingCall, QueuePathCase>> {
 protected:
  QueuedUnansweredTest() {
    match_of(kQueuedDeathRound - 1, "2 - 1");
    (void)app::auth_session().update_auth_token(testing::kToken);
    ports.rounds = &dispatch_ports;
    session.attach_ports(ports);
    stages.start_session();
  }

  static detection::DetectionTickResult live(bool died) {
    detection::DetectionTickResult result = testing::in_match_tick(GameState::LiveRound, kQueuedDeathRound - 1, "2 - 1");
    result.died = died;
    return result;
  }
  static detection::DetectionTickResult closed() {
    detection::DetectionTickResult result = testing::in_match_tick(GameState::PostRound, kQueuedDeathRound, "2 - 2");
    result.previous_phase = GameState::LiveRound;
    result.round_ended = true;
    result.died = true;
    result.round_won = detection::kRoundLost;
    result.labels.close_source = "lost";
    return result;
  }
  void tick(const detection::DetectionTickResult& result) { (void)stages.in_match(result, frame); }

  /// The player dies in round 4 and the round closes; the call stands as given.
  void play(CallStands stands) {
    tick(live(false));
    detection::detection_statics().death_seq.store(1);
    auto& gate = services::AiCallGate::instance();
    const bool busy = stands == CallStands::in_flight_as_round_end_request;
    // Another round's call holds the gate at the death: the round goes at its close instead.
    if (busy) {
      ASSERT_TRUE(gate.try_take(999, static_cast<std::int64_t>(unix_now_ms())));
    }
    tick(live(true));
    if (busy) {
      ASSERT_TRUE(gate.release(999));
    }
    if (stands == CallStands::failed_unread) {
      surfaces->service.reply = services::HttpResponse{500, "{}", {}};
    }
    if (stands == CallStands::answered) dispatch_ports.end_calls();
    tick(closed());
    // No tick after it: the note the failed call leaves is still unread.
    if (stands == CallStands::failed_unread) dispatch_ports.end_calls();
  }

  void queue(QueuePath path) {
    if (path == QueuePath::restart) {
      ASSERT_TRUE(start_watching(restart_env, testing::kToken, true));
      return;
    }
    app::ExitHandler({.watch = session,
                      .detection = neighbours.detection,
                      .display = neighbours.display,
                      .markers = markers,
                      .auth = app::auth_session(),
                      .uploader = uploader,
                      .pending_events = pending_events,
                      .report_store = store})
        .on_app_exit(shell::RunEvent{shell::RunEventKind::exit_requested, 0});
  }

  /// The rows of `round` in the one queued body, and whether the last of them is flagged aiFailed.
  [[nodiscard]] std::pair<std::size_t, bool> queued_rows_of(std::uint32_t round) const {
    if (ports.queued.size() != 1) return {0, false};
    const core::Json body = core::Json::parse(ports.queued[0].payload);
    std::pair<std::size_t, bool> found{0, false};
    for (const auto& row : body.at("rounds")) {
      if (row.value("round", 0u) != round) continue;
      ++found.first;
      found.second = row.value("aiFailed", false);
    }
    return found;
  }

  [[nodiscard]] static std::size_t rows_in_memory_of(std::uint32_t round) {
    std::size_t n = 0;
    for (const auto& row : report_round_list().copy()) n += row.round == round ? 1 : 0;
    return n;
  }

  std::shared_ptr<testing::MatchSurfaces> surfaces = std::make_shared<testing::MatchSurfaces>();
  testing::HeldDispatchPorts dispatch_ports{surfaces};
  coach::UiMatchContext ui;
  RoundStages stages{app, dispatch_ports, [this] { return ui; }};
  std::shared_ptr<const capture::CaptureFrame> frame =
      std::make_shared<const capture::CaptureFrame>(testing::flat_frame(160, 120));

  WatchEnv restart_env = env_with([](WatchLoopContext) { return Status{}; });
  WatchSessionControl session;
  app::testing::FakeNeighbourSet neighbours;
  test::FakeProcessInfo process;
  app::SessionMarkers markers{process, files, "1.2.3", [this] { return temp.path(); }};
  std::unique_ptr<platform::FileAccess> local_files = platform::make_local_file_access();
  services::PendingEventsFile pending_events{*local_files, [this] { return temp.path(); }, [](std::string_view) {},
                                             [] { return std::string("1.2.3"); }};
  services::TelemetryUploader uploader{surfaces->service, [](std::string_view) {},
                                       services::testing_support::stub_upload_config("http://127.0.0.1:9")};
  services::PendingMatchStore store{[](std::string_view) {}};
};

TEST_P(QueuedUnansweredTest, TheQueuedBodyHoldsEachRoundOnceAndALateAnswerAddsNothing) {
  const auto& [call, path] = GetParam();
  play(call.stands);
  const bool answered = call.stands == CallStands::answered;
  const std::size_t cards_before = surfaces->cards_of(kQueuedDeathRound).size();
  ASSERT_EQ(cards_before, answered ? 1u : 0u) << "nothing showed for the round before the queue";

  queue(path.path);

  ASSERT_EQ(ports.queued.size(), 1u) << "the match was queued";
  for (std::uint32_t round = 1; round < kQueuedDeathRound; ++round) {
    EXPECT_EQ(queued_rows_of(round).first, 1u) << "round " << round;
  }
  const auto [rows, ai_failed] = queued_rows_of(kQueuedDeathRound);
  EXPECT_EQ(rows, 1u) << "the died round is in the body once";
  EXPECT_EQ(ai_failed, !answered);
  // A restart's windows live on and see the placeholder; the exit's are going and see nothing new.
  const std::size_t cards_after = path.path == QueuePath::restart || answered ? 1u : 0u;
  EXPECT_EQ(surfaces->cards_of(kQueuedDeathRound).size(), cards_after);

  // The call in flight answers after all.
  surfaces->service.reply = services::HttpResponse{200, testing::kAnswer, {}};
  dispatch_ports.end_calls();
  EXPECT_EQ(surfaces->cards_of(kQueuedDeathRound).size(), cards_after) << "no second card";
  EXPECT_LE(rows_in_memory_of(kQueuedDeathRound), 1u) << "no second row";
  EXPECT_TRUE(coach::DispatchMarks::instance().failed_rounds().empty()) << "no note left behind";
  EXPECT_FALSE(coach::FeedbackSlots::instance().has_parked()) << "no answer parked for a later match";
}

constexpr StandingCall kStandingCalls[] = {
    {"failed_unread", CallStands::failed_unread},
    {"in_flight_at_its_close", CallStands::in_flight_at_its_close},
    {"in_flight_as_round_end_request", CallStands::in_flight_as_round_end_request},
    {"answered", CallStands::answered},
};
constexpr QueuePathCase kQueuePaths[] = {
    {"restart", QueuePath::restart},
    {"exit", QueuePath::exit},
};

INSTANTIATE_TEST_SUITE_P(Table, QueuedUnansweredTest,
                         ::testing::Combine(::testing::ValuesIn(kStandingCalls), ::testing::ValuesIn(kQueuePaths)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace orvek::watch
