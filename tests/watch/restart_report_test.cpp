// A forced restart while the old loop is still closing its match: whichever
// way the old loop's finalisation and the restart interleave, the match is
// reported once, either by the restart's queue or by the old loop's report.
// The old loop runs on a thread of its own, so its finalisation's wait for
// the AI call can end exactly inside the restart's pause.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/thread.h"
#include "game_end_rig.h"
#include "hooked_clock.h"
#include "watch/match_end_stage.h"
#include "watch/start_watching.h"

namespace orvek::watch {
namespace {

using namespace std::chrono_literals;

/// Finalisation as the program runs it; its wait for the AI call ends when the test says.
class ReportOnce final : public FinalizePorts {
 public:
  void request_auth_refresh(app::AppHandle&, std::string_view) override {}
  void wait_ai_call_idle(std::string_view, std::stop_token) override {
    waiting.set_value();
    call_ended.get_future().wait();
  }
  bool ai_call_in_progress() override { return false; }
  void deliver_round_feedback(coach::RoundFeedback, std::uint64_t, std::uint64_t) override {}
  std::string auth_token() override { return std::string(testing::kToken); }
  std::string last_known_account_hash() override { return "owner-hash"; }
  coach::UiMatchContext ui_match_context() override { return {}; }
  std::string app_version() override { return "1.2.3"; }
  bool dispatch_report(app::AppHandle&, ReportJob job) override {
    std::lock_guard lock(mutex_);
    ids.push_back(job.match_id);
    return true;
  }
  Result<QueuedReport> queue_report(const ReportJob&) override { return QueuedReport{1, 0}; }

  [[nodiscard]] std::vector<std::string> dispatched() const {
    std::lock_guard lock(mutex_);
    return ids;
  }

  std::promise<void> waiting;     // the finalisation reached its wait
  std::promise<void> call_ended;  // the AI call it waits for ended

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> ids;
};

enum class CallEnds { before_the_restart, in_the_restart_pause, after_the_new_session_began };

class RestartReportTest : public testing::GameEndRig,
                          public ::testing::WithParamInterface<std::pair<const char*, CallEnds>> {
 protected:
  RestartReportTest() {
    match_of(4, "3 - 1");
    (void)app::auth_session().update_auth_token(testing::kToken);
    old_loop_ports.owner = "owner-hash";
  }

  static detection::DetectionTickResult match_ended() {
    detection::DetectionTickResult result = testing::in_match_tick(detection::GameState::MatchEnded, 4, "3 - 1");
    result.previous_phase = detection::GameState::PostRound;
    result.round_won = detection::kRoundUnknown;
    return result;
  }

  /// The old loop of generation 1 at its match end, on its own thread.
  std::jthread old_loop() {
    return core::start_thread("orvek-test-old", [this](std::stop_token) {
      (void)MatchEndStage(app, old_loop_ports, nullptr, 1).run(match_ended());
    });
  }

  Result<std::string> restart() {
    WatchEnv env{app, display, app::auth_session(), debug, old_loop_ports, [this] { return temp.path(); },
                 [](WatchLoopContext) { return Status{}; }};
    return start_watching(env, testing::kToken, true);
  }

  /// The reports of match "m-1": queued by the restart, or dispatched by the old loop.
  [[nodiscard]] std::size_t reports() const {
    std::size_t n = report.dispatched().size();
    for (const auto& row : old_loop_ports.queued) n += row.match_id == "m-1" ? 1 : 0;
    return n;
  }

  /// Installed before the old loop's thread reads the clock.
  testing::HookedClock paused{*clock};
  ReportOnce report;
  testing::FinalizingWatchPorts old_loop_ports{report};
};

TEST_P(RestartReportTest, TheMatchIsReportedOnce) {
  const CallEnds when = GetParam().second;
  std::future<void> waiting = report.waiting.get_future();
  std::jthread loop = old_loop();
  waiting.wait();  // the old loop's finalisation waits for the AI call

  if (when == CallEnds::before_the_restart) {
    report.call_ended.set_value();
    loop.join();
    ASSERT_TRUE(restart());
  } else if (when == CallEnds::in_the_restart_pause) {
    // The restart's pause: the call ends and the old loop runs to its end before the new session begins.
    paused.on_next_sleep(
        [&] {
          report.call_ended.set_value();
          loop.join();
        },
        1s);
    ASSERT_TRUE(restart());
  } else {
    ASSERT_TRUE(restart());
    report.call_ended.set_value();
    loop.join();
  }

  EXPECT_EQ(reports(), 1u);
  EXPECT_EQ(session_state().watch_gen.load(), 2u);
  EXPECT_FALSE(session_state().report_latch.load()) << "the new session starts with a free latch";
}

INSTANTIATE_TEST_SUITE_P(Interleavings, RestartReportTest,
                         ::testing::Values(std::pair{"before_the_restart", CallEnds::before_the_restart},
                                           std::pair{"in_the_restart_pause", CallEnds::in_the_restart_pause},
                                           std::pair{"after_the_new_session_began",
                                                     CallEnds::after_the_new_session_began}),
                         [](const auto& info) { return std::string(info.param.first); });

}  // namespace
}  // namespace orvek::watch
