#include "commands/command_surface.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/app_fakes.h"
#include "app/app_state.h"
#include "app/dispatch_call.h"
#include "app/dispatcher.h"
#include "app/neighbour_fakes.h"
#include "app/session_markers.h"
#include "app/task_runner.h"
#include "capture/game_files.h"
#include "capture/lang_origin.h"
#include "capture/window_sensor.h"
#include "command_fakes.h"
#include "core/log_backend.h"
#include "platform/file_access.h"
#include "platform/known_folders.h"
#include "services/http_client.h"
#include "services/telemetry_file.h"
#include "services/telemetry_flusher.h"
#include "support/temp_dir.h"

namespace orvek::commands {
namespace {

using core::Json;

class NoKnownFolders final : public platform::KnownFolders {
 public:
  std::optional<std::filesystem::path> path(platform::KnownFolder) const override { return std::nullopt; }
};

// The whole command surface behind a dispatcher, as the program wires it,
// with the watch session scripted.
class CommandSurfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app::app_state().reset_for_test();
    context_stores().reset_for_test();
  }
  void TearDown() override {
    tasks_.shutdown();
    app::app_state().reset_for_test();
    context_stores().reset_for_test();
  }

  app::testing::SentCall send(const std::string& command, Json args = Json::object()) {
    return app::testing::send_call(dispatcher_, command, std::move(args));
  }
  static shell::Reply ok(Json value) { return {true, std::move(value), ""}; }
  static shell::Reply refused(std::string text) { return {false, nullptr, std::move(text)}; }

  test::TempDir dir_;
  std::unique_ptr<platform::FileAccess> files_ = platform::make_local_file_access();
  NoKnownFolders folders_;
  capture::GameFiles game_{*files_, folders_};
  app::testing::FakeNeighbourSet set_;
  app::AppCommands app_core_{set_.neighbours, game_, [] { return false; }};
  testing::ScriptedSession session_;
  testing::ScriptedWatch watch_;
  capture::LangOriginRecorder lang_origin_{*files_, [this] { return dir_.path(); }, "1.0.23"};
  testing::RecordingOpener opener_;
  capture::WindowSensor presence_;
  test::FakeProcessInfo process_;
  test::FakeRawFiles raw_files_;
  app::SessionMarkers markers_{process_, raw_files_, "1.0.23", [this] { return dir_.path(); }};
  std::unique_ptr<services::HttpClient> http_ = services::make_curl_http_client();
  services::TelemetryUploader uploader_{*http_, [](std::string_view) {}, {}};
  services::PendingEventsFile pending_{*files_, [this] { return dir_.path(); }, [](std::string_view) {},
                                       [] { return std::string("1.0.23"); }};
  services::TelemetryFlusher flusher_{uploader_, pending_, [] { return std::string(); }, [](std::string_view) {}};
  UtilityCommands utility_{{.opener = opener_,
                            .presence = presence_,
                            .markers = markers_,
                            .raw_files = raw_files_,
                            .flusher = flusher_,
                            .data_dir = [this] { return dir_.path(); },
                            .access_token = [] { return std::string(); },
                            .domains = [] { return OpenUrlDomains{"orvek.example", ""}; },
                            .app_version = "1.0.23"}};
  CommandSurface surface_{{.app_core = app_core_,
                           .session = session_,
                           .watch = watch_,
                           .contexts = context_stores(),
                           .lang_origin = lang_origin_,
                           .utility = utility_}};
  app::TaskRunner tasks_;
  app::CommandDispatcher dispatcher_{surface_, set_.app, tasks_};
};

TEST_F(CommandSurfaceTest, WatchCommandsReplyWhatTheirBodiesReturn) {
  EXPECT_EQ(send("start_watching", {{"authToken", "a.b.c"}}).reply, ok("Watching started"));
  EXPECT_EQ(send("start_watching", {{"authToken", "a.b.c"}, {"force", true}}).reply, ok("Watching started"));
  watch_.start_reply = fail("already_watching", "already_watching");
  EXPECT_EQ(send("start_watching", {{"authToken", "a.b.c"}, {"force", false}}).reply, refused("already_watching"));
  EXPECT_EQ(send("stop_watching", {{"reason", nullptr}}).reply, ok("Watching stopped"));
  watch_.stop_reply = std::string("Stale stop ignored");
  EXPECT_EQ(send("stop_watching", {{"reason", "button"}}).reply, ok("Stale stop ignored"));

  watch_.end_reply = EndMatchOutcome{EndMatchOutcome::Action::forced, 6, true, ""};
  EXPECT_EQ(send("end_match_now").reply, ok({{"action", "forced"}, {"rounds", 6}, {"willReport", true}}));
  watch_.end_reply = EndMatchOutcome{EndMatchOutcome::Action::ignored, 0, false, "watch_stopped"};
  EXPECT_EQ(send("end_match_now").reply, ok({{"action", "ignored"}, {"reason", "watch_stopped"}, {"rounds", 0}}));

  EXPECT_EQ(watch_.calls, (std::vector<std::string>{"start a.b.c", "start a.b.c force", "start a.b.c",
                                                    "stop <none>", "stop button", "end", "end"}));
}

TEST_F(CommandSurfaceTest, ABodyThatThrowsFailsWithTheLifecycleTextAndWatchStatusStillAnswers) {
  struct ThrowingWatch final : WatchControl {
    Result<std::string> start_watching(app::AppHandle&, std::string, bool) override {
      throw std::runtime_error("boom");
    }
    Result<std::string> stop_watching(app::AppHandle&, std::optional<std::string>) override { return "x"; }
    Result<EndMatchOutcome> end_match_now(app::AppHandle&) override { return EndMatchOutcome{}; }
    std::optional<PendingMatchView> pending_match() const override { return std::nullopt; }
    std::string last_status_msg() const override { return {}; }
  } throwing;
  CommandSurface surface({app_core_, session_, throwing, context_stores(), lang_origin_, utility_});
  app::CommandDispatcher dispatcher(surface, set_.app, tasks_);
  const auto sent = app::testing::send_call(dispatcher, "start_watching", {{"authToken", "a.b.c"}});
  EXPECT_FALSE(sent.reply.ok);
  EXPECT_EQ(sent.reply.error.rfind("izleme yaşam döngüsü görevi çöktü: ", 0), 0u) << sent.reply.error;
  EXPECT_TRUE(app::testing::send_call(dispatcher, "watch_status", Json::object()).reply.ok);
}

TEST_F(CommandSurfaceTest, TheStandInWatchSessionRefusesRatherThanPretending) {
  UnbuiltWatchControl unbuilt;
  CommandSurface surface({app_core_, session_, unbuilt, context_stores(), lang_origin_, utility_});
  app::CommandDispatcher dispatcher(surface, set_.app, tasks_);
  for (const char* command : {"start_watching", "stop_watching", "end_match_now"}) {
    SCOPED_TRACE(command);
    const auto sent = app::testing::send_call(dispatcher, command, {{"authToken", "a.b.c"}});
    EXPECT_EQ(sent.reply, refused(std::string(command) + " is not available yet"));
  }
  EXPECT_EQ(app::testing::send_call(dispatcher, "watch_status", Json::object()).reply.value["watching"], false);
}

TEST_F(CommandSurfaceTest, LanguagesAreEnglishOnlyForExactlyEn) {
  struct Case {
    const char* lang;
    bool english;
  };
  const Case cases[] = {{"en", true}, {"EN", false}, {"en-US", false}, {"", false}, {"tr", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang);
    EXPECT_EQ(send("set_ui_lang", {{"lang", c.lang}, {"source", "settings"}}).reply, ok(nullptr));
    EXPECT_EQ(send("set_feedback_lang", {{"lang", c.lang}}).reply, ok(nullptr));
    EXPECT_EQ(app::app_state().ui_english.load(), c.english);
    EXPECT_EQ(app::app_state().feedback_english.load(), c.english);
  }
}

TEST_F(CommandSurfaceTest, ContextCommandsStoreWhatTheAiRequestsRead) {
  const Json context = {{"map", "Bind"}, {"agent", "Sage"}, {"rank", "Gold"}, {"enemyComp", {"Jett"}}};
  EXPECT_EQ(send("update_match_context", context).reply, ok("Match context updated"));
  EXPECT_EQ(context_stores().clone_ui_match_context(), (UiMatchContext{"Bind", "Sage", "Gold", "", "", {"Jett"}}));
  EXPECT_EQ(send("update_pattern_context", {{"context", "peeks early"}}).reply, ok("Pattern context updated"));
  EXPECT_EQ(context_stores().clone_pattern_context(), "peeks early");
}

TEST_F(CommandSurfaceTest, UtilityCommandsAnswerThroughTheDispatcher) {
  EXPECT_EQ(send("open_url", {{"url", "https://orvek.example/"}}).reply, ok("opened"));
  EXPECT_EQ(send("open_url", {{"url", "https://evil.test\\.orvek.example/"}}).reply, refused("URL not allowed"));
  EXPECT_EQ(send("report_ui_state").reply, ok(nullptr));
  EXPECT_EQ(send("report_ui_error", {{"code", "Render"}}).reply, refused("invalid ui error code"));
  EXPECT_EQ(send("telemetry_update_aborted").reply, ok(false));
  EXPECT_EQ(opener_.opened(), (std::vector<std::string>{"https://orvek.example/"}));
}

TEST_F(CommandSurfaceTest, NoCommandWritesATokenIntoTheLog) {
  const std::string token = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJwbGF5ZXItc2VjcmV0In0.c2lnbmF0dXJlLXNlY3JldA";
  const std::string odd = "not-a-jwt-but-secret-value";
  log::LogCapture log;
  const log::Level level = log::level();
  log::set_level(log::Level::trace);
  (void)send("start_watching", {{"authToken", token}});
  (void)send("start_watching", {{"authToken", token}, {"force", "yes"}});
  watch_.start_reply = fail("already_watching", "already_watching");
  (void)send("start_watching", {{"authToken", token}});
  (void)send("update_auth_token", {{"token", odd}});
  (void)send("update_auth_token", {{"token", token + token}});
  (void)send("open_url", {{"url", "https://evil.test/cb#access_token=" + token}});
  log::set_level(level);
  for (const std::string& line : log.lines()) {
    EXPECT_EQ(line.find("c2lnbmF0dXJlLXNlY3JldA"), std::string::npos) << line;
    EXPECT_EQ(line.find("secret-value"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace orvek::commands
