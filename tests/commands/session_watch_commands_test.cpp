// The watch commands through the dispatcher over the watch session's own
// start and stop, with the session's ports scripted: what the page sees of a
// start, a stale stop button, a stop, and watch_status around them.
#include "commands/session_watch_control.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/dispatch_call.h"
#include "app/dispatcher.h"
#include "app/task_runner.h"
#include "commands/watch_status.h"
#include "watch/session_state.h"
#include "watch/watch_loop.h"
#include "watch/watch_rig.h"
#include "watch/watch_session.h"

namespace orvek::commands {
namespace {

using core::Json;
using namespace std::chrono_literals;

// Only the three watch commands and watch_status are answered here.
class WatchOnlyHandlers final : public app::CommandHandlers {
 public:
  // Keeps references only, so the session and the control must outlive the handlers. The fixture
  // declares them first for that reason.
  WatchOnlyHandlers(const app::WatchSession& session, WatchControl& watch) : session_(session), watch_(watch) {}

  app::CommandReply start_watching(app::AppHandle& app, std::string token, std::optional<bool> force) override {
    // A page that leaves out force gets an unforced start.
    auto started = watch_.start_watching(app, std::move(token), force.value_or(false));
    if (!started) return fail(started.error());
    return Json(*started);
  }
  app::CommandReply stop_watching(app::AppHandle& app, std::optional<std::string> reason) override {
    auto stopped = watch_.stop_watching(app, std::move(reason));
    if (!stopped) return fail(stopped.error());
    return Json(*stopped);
  }
  app::CommandReply end_match_now(app::AppHandle& app) override {
    auto ended = watch_.end_match_now(app);
    if (!ended) return fail(ended.error());
    return end_match_outcome_json(*ended);
  }
  app::CommandReply watch_status(std::optional<std::string> nav) override {
    // The namespace is spelled out because this method has the same name and would hide the free
    // function.
    return commands::watch_status(session_, watch_, nav);
  }
  app::CommandReply open_url(std::string) override { return none(); }
  app::CommandReply clear_auth() override { return none(); }
  app::CommandReply set_ui_lang(std::string, std::optional<std::string>) override { return none(); }
  app::CommandReply widget_status() override { return none(); }
  app::CommandReply overlay_ready(app::AppHandle&) override { return none(); }
  app::CommandReply report_ui_state(std::optional<std::string>, std::optional<bool>) override { return none(); }
  app::CommandReply open_log_folder() override { return none(); }
  app::CommandReply report_ui_error(std::string) override { return none(); }
  app::CommandReply reinstall_widget() override { return none(); }
  app::CommandReply set_feedback_lang(std::string, std::optional<std::string>) override { return none(); }
  app::CommandReply update_auth_token(std::string) override { return none(); }
  app::CommandReply check_widget_upgrade() override { return none(); }
  app::CommandReply update_match_context(app::MatchContextArgs) override { return none(); }
  app::CommandReply valorant_display_mode() override { return none(); }
  app::CommandReply force_reinstall_widget(bool) override { return none(); }
  app::CommandReply update_pattern_context(std::string) override { return none(); }
  app::CommandReply telemetry_update_aborted() override { return none(); }
  app::CommandReply fix_valorant_display_mode() override { return none(); }
  app::CommandReply get_valorant_client_locale() override { return none(); }
  app::CommandReply telemetry_mark_update_started() override { return none(); }

 private:
  // Answers with a failure, so a command that reaches the wrong handler shows up in the reply
  // comparison instead of passing as an empty success.
  static app::CommandReply none() { return fail("unexpected", "not part of this test"); }
  const app::WatchSession& session_;
  WatchControl& watch_;
};

class SessionWatchCommandsTest : public watch::testing::WatchRigTest {
 protected:
  // The destructor body runs before the members are destroyed, so the task runner is shut down
  // while the dispatcher, handlers and control it may still be serving exist.
  ~SessionWatchCommandsTest() override { tasks.shutdown(); }

  // Goes through the dispatcher with the page's argument names, such as authToken, so argument
  // parsing and reply building are tested along with the watch control.
  shell::Reply send(const std::string& command, Json args = Json::object()) {
    return app::testing::send_call(dispatcher, command, std::move(args)).reply;
  }

  std::size_t spawned = 0;
  std::optional<watch::WatchLoopContext> loop_context;
  // Instead of running a loop, the callback counts the call, keeps the context and reports
  // success. A watch therefore counts as started with no loop behind it, and a test that needs one
  // builds it from loop_context. Both fields it writes are declared above it and so exist before
  // it can be called.
  watch::WatchEnv env = env_with([this](watch::WatchLoopContext context) {
    ++spawned;
    loop_context = context;
    return Status{};
  });
  watch::WatchSessionControl session;
  // Declaration order matters from here on: control takes env, handlers take session and control,
  // and the dispatcher takes handlers and tasks.
  SessionWatchControl control{env};
  WatchOnlyHandlers handlers{session, control};
  app::TaskRunner tasks;
  app::CommandDispatcher dispatcher{handlers, app, tasks};
};

TEST_F(SessionWatchCommandsTest, StartThenAStaleStopButtonThenAStop) {
  EXPECT_EQ(send("start_watching", {{"authToken", std::string(watch::testing::kToken)}}),
            (shell::Reply{true, "Watching started", ""}));
  EXPECT_EQ(spawned, 1u);
  Json status = send("watch_status", {{"nav", "reload"}}).value;
  EXPECT_EQ(status["watching"], true);
  // The generation is 0 before any watch, so the first successful start makes it 1.
  EXPECT_EQ(status["watchGen"], 1);
  EXPECT_EQ(status["lastStatusMsg"], "");
  // Asking for the status with nav=reload while a watch runs also logs the reload, once for this
  // one request.
  EXPECT_EQ(logs.count("[UI] ana pencere izleme SÜRERKEN yeniden yüklendi (nav=reload)"), 1u);

  // Only 500 ms after the start, a button stop is taken for a stale click: the reply is still ok,
  // but its text differs and the watch keeps running. The second advance brings the total to 1000
  // ms, and the same request then stops the watch.
  clock->advance(500ms);
  EXPECT_EQ(send("stop_watching", {{"reason", "button"}}), (shell::Reply{true, "Stale stop ignored", ""}));
  EXPECT_EQ(send("watch_status").value["watching"], true) << "the watch goes on";

  clock->advance(500ms);
  EXPECT_EQ(send("stop_watching", {{"reason", "button"}}), (shell::Reply{true, "Watching stopped", ""}));
  status = send("watch_status").value;
  EXPECT_EQ(status["watching"], false);
  // Stopping leaves the generation at 1; the number identifies the latest watch and does not say
  // whether it is running.
  EXPECT_EQ(status["watchGen"], 1);

  // The watch is over and left nothing to report.
  EXPECT_EQ(send("end_match_now"),
            (shell::Reply{true, Json{{"action", "ignored"}, {"reason", "no_match"}, {"rounds", 0}}, ""}));
}

// A page reloaded mid-watch ticks "Valorant detected" from the status the
// loop last sent, and a new watch starts with none.
TEST_F(SessionWatchCommandsTest, AReloadedPageReadsTheLoopsLastStatus) {
  ASSERT_EQ(send("start_watching", {{"authToken", std::string(watch::testing::kToken)}}).ok, true);
  ASSERT_TRUE(loop_context.has_value());
  // The loop is driven by hand with the context the start handed over, so what it sends is
  // recorded for the same watch that watch_status reads.
  watch::WatchLoop loop(*loop_context, display, ports);
  loop.start_up();
  // Set after start_up and before the tick, so this one tick is the one that finds the game and
  // sends the status.
  ports.game_running = true;
  (void)loop.tick();
  // Confirms that the loop really sent a status to the page before the stored copy of it is
  // checked.
  ASSERT_FALSE(app.events_named("status-update").empty());
  EXPECT_EQ(send("watch_status", {{"nav", "reload"}}).value["lastStatusMsg"],
            "Valorant bulundu! Maç başlaması bekleniyor...");

  // 1500 ms is past the 1000 ms at which the test above sees a button stop take effect; after 500
  // ms the stop would be ignored and the watch would go on.
  clock->advance(1500ms);
  ASSERT_EQ(send("stop_watching", {{"reason", "button"}}), (shell::Reply{true, "Watching stopped", ""}));
  clock->advance(1500ms);
  ASSERT_EQ(send("start_watching", {{"authToken", std::string(watch::testing::kToken)}}).ok, true);
  EXPECT_EQ(send("watch_status").value["lastStatusMsg"], "") << "a new watch has sent nothing yet";
}

TEST_F(SessionWatchCommandsTest, AnEmptyTokenStartsNothing) {
  EXPECT_EQ(send("start_watching", {{"authToken", ""}}), (shell::Reply{false, nullptr, "Auth token required"}));
  // A missing token must fail as an empty one does. Only the failure is checked here, not its
  // wording.
  EXPECT_EQ(send("start_watching", Json::object()).ok, false);
  EXPECT_EQ(spawned, 0u);
  // The refused starts did not use up a generation either, so the next successful one would still
  // be 1.
  EXPECT_EQ(send("watch_status").value["watchGen"], 0);
}

}  // namespace
}  // namespace orvek::commands
