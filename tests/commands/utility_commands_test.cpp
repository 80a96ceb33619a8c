/*
 * Exercises the page's utility commands: opening links and the log folder, screen reports, UI
 * error codes, and the telemetry and session marker steps around an update. The fixture joins real
 * marker, uploader and flusher objects to a recording opener, a stub HTTP server and a temporary
 * folder, so results are read from replies, log lines, requests and files. Counted errors and
 * update marks live outside the fixture and are reset around each test. Within an update the order
 * counts: the mark removes the marker, and an abort afterwards restores it.
 */
#include "commands/utility_commands.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app_fakes.h"
#include "app/data_files.h"
#include "app/session_markers.h"
#include "capture/window_sensor.h"
#include "app/error_code_counts.h"
#include "command_fakes.h"
#include "core/log_backend.h"
#include "core/test_clock.h"
#include "platform/file_access.h"
#include "services/http_client.h"
#include "services/telemetry_file.h"
#include "services/telemetry_flusher.h"
#include "services/telemetry_queue.h"
#include "services/telemetry_test_support.h"
#include "support/stub_http_server.h"
#include "support/temp_dir.h"

namespace orvek::commands {
namespace {

using core::Json;
using services::testing_support::make_token;

constexpr std::int64_t kWallNowS = 1'700'000'000;

using app::testing::counted_error_codes;

class UtilityCommandsTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, whatever the order of this list, so the objects passed
  // by reference to the uploader, flusher and commands are declared before them. The lambdas read
  // token_ and support_address_ at call time, which lets a test sign out or remove the address
  // midway.
  UtilityCommandsTest()
      : markers_(process_, raw_files_, "1.0.23", [this] { return dir_.path(); }),
        uploader_(*http_, lines_.writer(), services::testing_support::stub_upload_config(service_.base_url())),
        pending_(*files_, [this] { return dir_.path(); }, lines_.writer(), [] { return std::string("1.0.23"); }),
        flusher_(uploader_, pending_, [this] { return token_; }, lines_.writer()),
        commands_({.opener = opener_,
                   .presence = presence_,
                   .markers = markers_,
                   .raw_files = raw_files_,
                   .flusher = flusher_,
                   .data_dir = [this] { return dir_.path(); },
                   .access_token = [this] { return token_; },
                   .domains = [] { return OpenUrlDomains{"orvek.example", "accounts.example"}; },
                   .support_address = [this] { return support_address_; },
                   .app_version = "1.0.23"}) {}

  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  // These three hold state for the whole process. Without the reset, an error code reported in one
  // test would count as a repeat in the next, and an announced update would stay announced.
  static void reset() {
    services::reset_telemetry_for_test();
    reported_ui_errors().reset_for_test();
    update_marks().reset_for_test();
  }

  [[nodiscard]] bool marker_exists() const { return std::filesystem::exists(dir_ / app::files::kSessionMarker); }

  core::ScopedTestClock clock_{core::TestClock::Mode::manual};
  test::TempDir dir_;
  test::FakeProcessInfo process_;
  test::FakeRawFiles raw_files_;
  testing::RecordingOpener opener_;
  capture::WindowSensor presence_;
  app::SessionMarkers markers_;
  test::StubHttpServer service_;
  std::unique_ptr<services::HttpClient> http_ = services::make_curl_http_client();
  std::unique_ptr<platform::FileAccess> files_ = platform::make_local_file_access();
  services::testing_support::PlainLines lines_;
  services::TelemetryUploader uploader_;
  services::PendingEventsFile pending_;
  // Empty means signed out; the tests start that way.
  std::string token_;
  std::string support_address_ = "help@orvek.example";
  services::TelemetryFlusher flusher_;
  UtilityCommands commands_;
  // Declared last, so capturing begins once everything above has been built.
  log::LogCapture log_;

 public:
  // Public because expect_links is a free function and cannot reach the protected members.
  log::LogCapture& log() { return log_; }
  testing::RecordingOpener& opener() { return opener_; }
};

struct LinkCase {
  const char* name;
  std::string url;
  bool opened;
};

// Each address through `open`: an allowed one reaches the opener as it is and
// logs nothing; a refused one never reaches it and logs one warning without
// its query.
void expect_links(UtilityCommandsTest& test, const std::vector<LinkCase>& cases,
                  const std::function<app::CommandReply(std::string_view)>& open) {
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    test.log().clear();
    // The opener keeps its list across cases, so each case is measured against the length it had
    // before the call.
    const std::size_t before = test.opener().opened().size();
    const auto reply = open(c.url);
    if (c.opened) {
      EXPECT_EQ(reply, Json("opened"));
      ASSERT_EQ(test.opener().opened().size(), before + 1);
      EXPECT_EQ(test.opener().opened().back(), c.url);
      EXPECT_TRUE(test.log().lines().empty());
    } else {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error().detail, "URL not allowed");
      EXPECT_EQ(test.opener().opened().size(), before);
      EXPECT_EQ(test.log().count("[IPC] open_url rejected (not whitelisted): " + c.url.substr(0, c.url.find_first_of("?#"))),
                1u);
    }
  }
}

TEST_F(UtilityCommandsTest, AnAllowedAddressIsOpenedARefusedOneNeverReachesTheOpener) {
  expect_links(*this,
               {
                   {"site page", "https://orvek.example/register", true},
                   {"subdomain", "https://www.orvek.example/reset-password", true},
                   {"account page", "https://abc.accounts.example/verify?type=signup", true},
                   {"plain http", "http://orvek.example/", false},
                   {"backslash", "https://evil.test\\.orvek.example/", false},
               },
               [this](std::string_view url) { return commands_.open_url(url); });
}

TEST_F(UtilityCommandsTest, AFollowedLinkOpensOnlyTheSupportMailOrAnAllowedPage) {
  expect_links(*this,
               {
                   {"mail to support", "mailto:help@orvek.example", true},
                   {"mail to someone else", "mailto:someone@evil.test", false},
                   {"mail to support with a copy", "mailto:help@orvek.example?cc=someone@evil.test", false},
                   {"mail to support with a blind copy", "mailto:help@orvek.example?bcc=someone@evil.test", false},
                   {"mail to support and another", "mailto:help@orvek.example,someone@evil.test", false},
                   {"script", "javascript:alert(1)", false},
                   {"local file", "file:///home/user/.config", false},
                   {"site page", "https://orvek.example/register", true},
                   {"other site", "https://evil.test/", false},
               },
               [this](std::string_view url) { return commands_.open_link(url); });

  // The command the pages invoke still opens web pages only.
  EXPECT_FALSE(commands_.open_url("mailto:help@orvek.example"));
  support_address_.clear();  // not configured: the mail link opens nothing
  EXPECT_FALSE(commands_.open_link("mailto:help@orvek.example"));
  // The two are the support mail and the site page from the table. The refused calls after it
  // added nothing.
  EXPECT_EQ(opener_.opened().size(), 2u);
}

TEST_F(UtilityCommandsTest, ARefusedAddressIsLoggedCutAndWithoutItsQuery) {
  // The prefix is 18 characters long, and 482 more make 500, well over the 120 that are logged.
  const std::string long_url = "https://evil.test/" + std::string(482, 'a');
  ASSERT_EQ(long_url.size(), 500u);
  (void)commands_.open_url(long_url);
  EXPECT_EQ(log_.count("[IPC] open_url rejected (not whitelisted): " + long_url.substr(0, 120)), 1u);
  // count matches part of a line, so the check above would also accept an uncut address. One
  // character more must not be found.
  EXPECT_FALSE(log_.contains(long_url.substr(0, 121)));

  log_.clear();
  (void)commands_.open_url("https://evil.test/cb?access_token=eyJsecret#refresh_token=r1");
  EXPECT_EQ(log_.count("[IPC] open_url rejected (not whitelisted): https://evil.test/cb"), 1u);
  // The fragment can carry a token just as the query can, so neither value may appear anywhere in
  // the log.
  EXPECT_FALSE(log_.contains("eyJsecret"));
  EXPECT_FALSE(log_.contains("r1"));
}

TEST_F(UtilityCommandsTest, TheOpenersFailureTextReachesThePageUnchanged) {
  // The text is set once and used by both commands, which shows that the log folder goes through
  // the same opener as the links.
  opener_.failure = "xdg-open exited with code 3: no method available for opening";
  const auto url = commands_.open_url("https://orvek.example/");
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error().detail, "xdg-open exited with code 3: no method available for opening");
  const auto folder = commands_.open_log_folder();
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().detail, *opener_.failure);

  opener_.failure.reset();
  EXPECT_EQ(commands_.open_log_folder(), Json("opened"));
  // The log folder is the data folder itself, passed to the opener as a plain path and not checked
  // against the link rules.
  EXPECT_EQ(opener_.opened().back(), dir_.path().string());
}

TEST_F(UtilityCommandsTest, OnlyTheTenScreenNamesChangeTheScreen) {
  // The clock is manual, so time passes only through these calls: 1 s before the report, 4 s on
  // the settings screen, and 2 s more after the two reports that change nothing.
  clock_->advance(std::chrono::seconds(1));
  EXPECT_EQ(commands_.report_ui_state("settings", true), Json(nullptr));
  clock_->advance(std::chrono::seconds(4));
  // The reply is null here too, so a page cannot tell from it that the name was ignored. Only the
  // sensor text below shows that the settings screen stayed.
  EXPECT_EQ(commands_.report_ui_state("Settings", std::nullopt), Json(nullptr));  // not a screen name
  EXPECT_EQ(commands_.report_ui_state(std::nullopt, std::nullopt), Json(nullptr));
  clock_->advance(std::chrono::seconds(2));
  const std::string text = presence_.take_window_sensor_text();
  EXPECT_NE(text.find("ayarlar:"), std::string::npos) << text;
  EXPECT_EQ(text.find("Settings"), std::string::npos) << text;
}

TEST_F(UtilityCommandsTest, AUiErrorCodeIsCountedOncePerProcess) {
  struct Case {
    const char* code;
    bool valid;
  };
  // The names are compared exactly: a capital letter, a trailing space, no text and a well-formed
  // but unknown name are all refused.
  const Case invalid[] = {{"Render", false}, {"render ", false}, {"", false}, {"unknown_code", false}};
  for (const Case& c : invalid) {
    SCOPED_TRACE(c.code);
    log_.clear();
    const auto reply = commands_.report_ui_error(c.code);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().detail, "invalid ui error code");
    // The log gives the length and not the rejected text: 6 for "Render", 7 for "render " and 0
    // for the empty one.
    EXPECT_EQ(log_.count("[UI-ERROR] geçersiz kod reddedildi (uzunluk " + std::to_string(std::string(c.code).size()) +
                         ")"),
              1u);
  }
  const auto too_long = commands_.report_ui_error(std::string(41, 'a'));
  EXPECT_FALSE(too_long);
  // Refused codes must leave no trace in the counts, or the page could fill telemetry with names
  // of its own.
  EXPECT_TRUE(counted_error_codes().empty());

  log_.clear();
  // The level belongs to the whole process, so it is saved here and put back at the end. The
  // checks in between are EXPECTs, which do not leave the test early and skip that.
  const log::Level level = log::level();
  log::set_level(log::Level::debug);  // the repeat line is a debug line
  EXPECT_EQ(commands_.report_ui_error("render"), Json(nullptr));
  EXPECT_EQ(commands_.report_ui_error("render"), Json(nullptr));
  EXPECT_EQ(commands_.report_ui_error("window_error"), Json(nullptr));
  // Codes are counted with a "ui_" prefix. The second "render" adds nothing, while "window_error"
  // is still counted, because the once-only rule holds for each code separately.
  EXPECT_EQ(counted_error_codes(), (std::vector<std::string>{"ui_render", "ui_window_error"}));
  EXPECT_EQ(log_.count("[UI-ERROR] render"), 2u);  // the warning, then the repeat line
  EXPECT_EQ(log_.count("[UI-ERROR] render (tekrar — telemetri süreçte bir kez)"), 1u);
  log::set_level(level);
}

TEST_F(UtilityCommandsTest, AnAbortWithoutAnAnnouncedUpdateChangesNothing) {
  EXPECT_EQ(commands_.telemetry_update_aborted(), Json(false));
  EXPECT_FALSE(marker_exists());
  // Checking the whole folder and not just the marker shows that the call left no update stamp or
  // pending file behind.
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(UtilityCommandsTest, TheUpdateMarkFlushesSavesAndTheAbortReopensTheMarker) {
  // Puts the folder in the state of a running session, so that the removal by the mark can be
  // seen.
  ASSERT_TRUE(markers_.write_session_marker(dir_ / app::files::kSessionMarker));
  // The token expires 3600 s after the fixed time, and a non-empty token is what makes the flush
  // count as signed in.
  token_ = make_token("player-1", kWallNowS + 3600);
  services::record_error_code("queued_before");
  service_.enqueue({.status = 200});

  // Signed in: the queue (and "update_started") goes to the service.
  EXPECT_EQ(commands_.telemetry_mark_update_started(), Json(2));
  // The two events, "queued_before" and "update_started", travel in a single request; the reply of
  // 2 counts events and not requests.
  ASSERT_EQ(service_.request_count(), 1u);
  EXPECT_EQ(service_.requests()[0].path, "/api/telemetry");
  EXPECT_FALSE(marker_exists()) << "the exit for the update is not an unclean one";
  // Searching backwards from position 0 can match only at the start, so this checks that the stamp
  // begins with the version and a bar, whatever follows.
  EXPECT_EQ(dir_.read(std::string(app::files::kUpdateStamp)).rfind("1.0.23|", 0), 0u);
  EXPECT_EQ(log_.count("[UPDATER] güncelleme başlıyor — telemetri: 2 olay gönderildi, 0 diske"), 1u);
  EXPECT_FALSE(log_.contains(token_));

  // The update did not install: the marker is written again, once.
  EXPECT_EQ(commands_.telemetry_update_aborted(), Json(true));
  EXPECT_TRUE(marker_exists());
  EXPECT_EQ(log_.count("[UPDATER] kurulum başlamadı — oturum işaretçisi yeniden açıldı"), 1u);
  // The first abort used up the announced update, so a repeated call has nothing to restore and
  // answers false.
  EXPECT_EQ(commands_.telemetry_update_aborted(), Json(false));

  // Retried while signed out: nothing is sent, the queue is saved to disk,
  // and "update_started" is not counted again.
  token_.clear();
  // The earlier events were sent, so this is the only one left in the queue.
  services::record_error_code("queued_later");
  // The reply counts events sent, not events saved: one goes to disk here and the answer is still
  // 0. The stub's request count stays at 1 for the same reason.
  EXPECT_EQ(commands_.telemetry_mark_update_started(), Json(0));
  EXPECT_EQ(service_.request_count(), 1u);
  EXPECT_EQ(log_.count("[UPDATER] güncelleme başlıyor (yeniden deneme) — telemetri: 0 olay gönderildi, 1 diske"), 1u);
  const std::string saved = dir_.read(std::string(services::kPendingFileName));
  EXPECT_NE(saved.find("queued_later"), std::string::npos);
  // Its absence from the file shows that the retry did not record the event again, which would
  // have reported one update as two.
  EXPECT_EQ(saved.find("update_started"), std::string::npos);
}

}  // namespace
}  // namespace orvek::commands
