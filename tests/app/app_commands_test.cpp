/*
 * Sends commands by name through a real dispatcher and compares the whole reply, success value or
 * rejection text. The neighbouring subsystems are fakes that write their calls to one log, while
 * game settings are real files under the fixture's folders. The login session is process-wide, so
 * it is the one piece of state that could leak from test to test.
 */
#include "app/app_commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "../capture/game_tree_fixture.h"
#include "app/auth_session.h"
#include "auth_tokens.h"
#include "dispatch_call.h"
#include "neighbour_fakes.h"

namespace orvek::app {
namespace {

using core::Json;

class AppCommandsTest : public capture::test::GameTreeTest {
 protected:
  // Reset on both sides of a test: a token left by an earlier one would change the replies here,
  // and one left behind would reach the next.
  void SetUp() override { auth_session().reset_for_test(); }
  void TearDown() override { auth_session().reset_for_test(); }

  // Fails the test when the dispatcher does not take the command, so a misspelt name is not
  // mistaken for a rejection.
  shell::Reply send(const std::string& command, Json args = Json::object()) {
    const testing::SentCall sent = testing::send_call(dispatcher_, command, std::move(args));
    EXPECT_TRUE(sent.taken) << command;
    return sent.reply;
  }
  static shell::Reply ok(Json value) { return {true, std::move(value), {}}; }
  static shell::Reply rejected(std::string text) { return {false, nullptr, std::move(text)}; }

  testing::FakeNeighbourSet set_;
  std::atomic<bool> game_running_{false};
  // The lambda reads the flag at each call, so a test can start or end the game between two
  // commands. The members below refer to those above them; keep this order.
  AppCommands commands_{set_.neighbours, game_, [this] { return game_running_.load(); }};
  TaskRunner tasks_;
  CommandDispatcher dispatcher_{commands_, set_.app, tasks_};
};

TEST_F(AppCommandsTest, CommandsOfUnbuiltSubsystemsSayTheyAreNotAvailable) {
  // A command that becomes available moves into this set, and the count below goes down by one.
  const std::set<std::string_view> built{"update_auth_token", "clear_auth", "valorant_display_mode",
                                         "fix_valorant_display_mode", "get_valorant_client_locale", "overlay_ready"};
  // Enough for every command's required keys; the others ignore what they do not read.
  const Json args = {{"url", "https://example.test"}, {"lang", "en"}, {"authToken", "a.b.c"}, {"code", "render"},
                     {"consent", true},  {"context", ""},   {"map", "Haven"},       {"agent", "Viper"},
                     {"rank", "Silver 3"}, {"enemyComp", Json::array()}};
  int refused = 0;
  for (const CommandSpec& spec : command_table()) {
    if (built.contains(spec.name)) continue;
    SCOPED_TRACE(std::string(spec.name));
    EXPECT_EQ(send(std::string(spec.name), args), rejected(std::string(spec.name) + " is not available yet"));
    ++refused;
  }
  // Without the count, a shortened table or a loop that skipped everything would pass.
  EXPECT_EQ(refused, 18);
  EXPECT_TRUE(set_.log.entries().empty()) << "a refused command touches nothing";
}

TEST_F(AppCommandsTest, ThePaintPingReachesTheDisplayAndRepliesNull) {
  for (int i = 0; i < 2; ++i) EXPECT_EQ(send("overlay_ready"), ok(nullptr));
  EXPECT_EQ(set_.log.entries(), (std::vector<std::string>{"overlay_ready", "overlay_ready"}));
}

TEST_F(AppCommandsTest, TokenUpdatesGoToTheLoginSessionWithItsRejectionTexts) {
  const std::string token = testing::token_with_claims(std::nullopt);
  struct Case {
    const char* name;
    std::string token;
    shell::Reply expected;
    std::string stored_after;
  };
  // The rows share one login session and run in order: the last one expects the token stored by
  // the row before it. "abc.def" has two parts, "a..b" has three with an empty middle, and both
  // get the same rejection.
  const Case cases[] = {
      {"empty", "", rejected(std::string(kEmptyTokenRejected)), ""},
      {"not a token", "abc.def", rejected(std::string(kTokenNotJwt)), ""},
      {"accepted", token, ok("Token updated"), token},
      {"a bad one keeps the stored token", "a..b", rejected(std::string(kTokenNotJwt)), token},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(send("update_auth_token", {{"token", c.token}}), c.expected);
    EXPECT_EQ(auth_session().token(), c.stored_after);
  }
}

TEST_F(AppCommandsTest, ClearAuthStopsTheWatchAndWipesTheToken) {
  ASSERT_EQ(send("update_auth_token", {{"token", testing::token_with_claims(std::nullopt)}}), ok("Token updated"));
  set_.watch.start_watch();
  EXPECT_EQ(send("clear_auth"), ok("Auth cleared"));
  EXPECT_EQ(auth_session().token(), "");
  const auto entries = set_.log.entries();
  ASSERT_FALSE(entries.empty());
  // The first entry is what matters: the watch is stopped before any other neighbour is touched.
  // Entries after it are left open.
  EXPECT_EQ(entries.front(), "stop_watch:auth_clear");
  EXPECT_FALSE(set_.watch.watching_flag);
}

TEST_F(AppCommandsTest, DisplayModeIsReadFromTheActiveAccount) {
  struct Case {
    const char* name;
    const char* settings;  // nullptr: no account file
    const char* expected;
  };
  // One key is enough for an answer, and several keys must agree: 0 and 1 together give "unknown"
  // rather than either mode.
  const Case cases[] = {
      {"no account", nullptr, "unknown"},
      {"windowed", "[/Script/ShooterGame.ShooterGameUserSettings]\r\nFullscreenMode=2\r\n", "windowed"},
      {"exclusive",
       "LastConfirmedFullscreenMode=0\r\nPreferredFullscreenMode=0\r\nFullscreenMode=0\r\n", "exclusive"},
      {"keys disagree", "PreferredFullscreenMode=0\r\nFullscreenMode=1\r\n", "unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous row's account file, which the next row would otherwise find.
    std::filesystem::remove_all(config());
    if (c.settings != nullptr) write_account("abc123-eu", c.settings);
    EXPECT_EQ(send("valorant_display_mode"), ok(c.expected));
  }
}

TEST_F(AppCommandsTest, DisplayFixRepliesItsResultOrItsCodeAlone) {
  write_account("abc123-eu", "FullscreenMode=0\r\n");

  game_running_ = true;
  EXPECT_EQ(send("fix_valorant_display_mode"), rejected("FSE_GAME_RUNNING"));
  EXPECT_EQ(read(account_file("abc123-eu")), "FullscreenMode=0\r\n") << "nothing written while the game runs";

  game_running_ = false;
  // The one account file went from mode 0 to 1, hence a count of 1 both in the code and in
  // "changed".
  const Json expected = {{"code", "FSE_FIXED:1"}, {"changed", 1},          {"readonly", Json::array()},
                         {"backupFailed", Json::array()}, {"writeFailed", Json::array()}, {"unreadable", Json::array()}};
  EXPECT_EQ(send("fix_valorant_display_mode"), ok(expected));
  EXPECT_EQ(read(account_file("abc123-eu")), "FullscreenMode=1\r\n");

  // Takes away the base folder itself, while the account file is still on disk, so the code comes
  // from the failed lookup and not from a missing file.
  folders_.local_app_data.reset();
  EXPECT_EQ(send("fix_valorant_display_mode"), rejected("FSE_NO_CONFIG"));
}

TEST_F(AppCommandsTest, ClientLocaleIsTextOrNull) {
  // Asked before the settings file exists: a missing file is a successful null, not a rejection.
  EXPECT_EQ(send("get_valorant_client_locale"), ok(nullptr));
  dir_.write("programdata/Riot Games/Metadata/valorant.live/valorant.live.product_settings.yaml",
             "product_install_full_path: \"C:/Riot Games/VALORANT/live\"\nsettings:\n  locale: \"tr_TR\"\n");
  EXPECT_EQ(send("get_valorant_client_locale"), ok("tr_TR"));
}

}  // namespace
}  // namespace orvek::app
