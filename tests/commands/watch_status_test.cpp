/*
 * Checks the status JSON that watch_status builds from a session, a watch and the process-wide
 * detection state, and what it logs and counts when a navigation kind is passed in. A test sets
 * fields on the scripted fakes and the singletons, makes the call, then compares the returned
 * JSON, the captured log lines or the counted error codes. With std::nullopt as the navigation the
 * call is a plain status query and leaves no log line.
 */
#include "commands/watch_status.h"

#include <gtest/gtest.h>

#include "app/error_code_counts.h"
#include "command_fakes.h"
#include "core/log_capture.h"
#include "detection/game_state.h"
#include "detection/match_context.h"
#include "ocr/client_menu_sighting.h"
#include "services/telemetry_queue.h"

namespace orvek::commands {
namespace {

using core::Json;

using app::testing::counted_error_codes;

// The four reset stores are process-wide and outlive a test. Resetting before keeps out what
// another suite left behind, and resetting after stops this suite's values from leaking on. The
// fakes and the log capture need no reset, because gtest builds a new fixture object for each
// test.
class WatchStatusTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    detection::DetectionStatics::instance().reset_for_test();
    ocr::ClientMenuSighting::instance().reset_for_test();
    detection::match_context().reset_for_test();
    services::reset_telemetry_for_test();
  }

  testing::ScriptedSession session_;
  testing::ScriptedWatch watch_;
  log::LogCapture log_;
};

TEST_F(WatchStatusTest, BeforeAnyWatchEveryKeyHoldsItsEmptyValueAndNothingIsLogged) {
  const Json status = watch_status(session_, watch_, std::nullopt);
  // The whole object is compared, so an added, renamed or dropped key fails here as well as a
  // wrong value.
  EXPECT_EQ(status, (Json{{"watching", false},  {"watchGen", 0},       {"matchConfirmed", false},
                          {"roundCount", 0},    {"exitPending", nullptr}, {"lastStatusMsg", ""},
                          {"map", ""},          {"agent", ""},         {"side", ""},
                          {"mode", ""},         {"score", "?-?"}}));
  EXPECT_TRUE(log_.lines().empty());
  EXPECT_TRUE(counted_error_codes().empty());
}

TEST_F(WatchStatusTest, DuringAWatchItReportsWhatTheSessionAndTheDetectionHold) {
  session_.is_watching = true;
  session_.generation = 3;
  watch_.status_msg = "Maç izleniyor...";
  auto& statics = detection::DetectionStatics::instance();
  statics.match_confirmed = true;
  statics.round_count = 7;
  detection::write_match_context([](detection::MatchContext& c) {
    c.map = "Ascent";
    c.agent = "Sova";
    c.side = "attack";
    c.mode = "competitive";
    c.committed_score = detection::ScorePair{4, 3};
  });

  Json status = watch_status(session_, watch_, std::nullopt);
  EXPECT_EQ(status["watching"], true);
  EXPECT_EQ(status["watchGen"], 3);
  EXPECT_EQ(status["matchConfirmed"], true);
  EXPECT_EQ(status["roundCount"], 7);
  EXPECT_EQ(status["exitPending"], nullptr);
  EXPECT_EQ(status["lastStatusMsg"], "Maç izleniyor...");
  EXPECT_EQ(status["map"], "Ascent");
  EXPECT_EQ(status["agent"], "Sova");
  EXPECT_EQ(status["side"], "attack");
  EXPECT_EQ(status["mode"], "competitive");
  // Comparing with the formatter ties the status to the same text without fixing its format here.
  // The next check rules out the case where both sides hold the placeholder.
  EXPECT_EQ(status["score"], detection::format_committed_score());
  EXPECT_NE(status["score"], "?-?");

  // The game closed mid-match: the suspended match is shown.
  watch_.pending = PendingMatchView{9, "5-4"};
  status = watch_status(session_, watch_, std::nullopt);
  // The suspended match uses 9 and "5-4" while the live one holds 7 rounds and 4-3, so taking
  // either value from the wrong source would show.
  EXPECT_EQ(status["exitPending"], (Json{{"roundCount", 9}, {"score", "5-4"}}));

  // A damaged match record reads as empty, and the call still answers.
  detection::match_context().poison_for_test();
  status = watch_status(session_, watch_, std::nullopt);
  EXPECT_EQ(status["map"], "");
  EXPECT_EQ(status["score"], "?-?");
  // The key count stays at 11 after the damage, so a reader of the status never has to handle an
  // absent key.
  EXPECT_EQ(status.size(), 11u);
}

TEST_F(WatchStatusTest, NavigationKindsAreComparedExactly) {
  struct Case {
    const char* nav;
    const char* kind;
  };
  // The four lower-case spellings map to themselves. A capital letter, a trailing space, an empty
  // string or another word becomes "other", with no trimming or case folding.
  const Case cases[] = {
      {"key", "key"},           {"reload", "reload"}, {"navigate", "navigate"}, {"back_forward", "back_forward"},
      {"Reload", "other"},      {"", "other"},        {"reload ", "other"},     {"prerender", "other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nav);
    EXPECT_EQ(nav_kind(c.nav), c.kind);
  }
}

TEST_F(WatchStatusTest, AReloadWhileWatchingIsLoggedAndCountedWithItsKind) {
  struct Case {
    const char* name;
    bool watching;
    const char* nav;
    std::vector<std::string> codes;
  };
  // An unknown spelling such as "Reload" still counts as a reload during a watch, under the kind
  // "other". Without a watch no code is counted, whatever the kind.
  const Case cases[] = {
      {"reload while watching", true, "reload", {"ui_reload_during_watch:reload"}},
      {"capital R while watching", true, "Reload", {"ui_reload_during_watch:other"}},
      {"reload while not watching", false, "reload", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one fixture, so lines and codes from the row before would otherwise add to
    // this row's counts.
    services::reset_telemetry_for_test();
    log_.clear();
    session_.is_watching = c.watching;
    session_.generation = c.watching ? 2 : 0;
    (void)watch_status(session_, watch_, std::string(c.nav));
    const std::string kind(nav_kind(c.nav));
    // The mount line is expected in every row, watching or not. Its last three fields are constant
    // because no row sets a match, a round or a pending exit.
    const std::string mount = "[UI] panel mount (nav=" + kind + ") — izleme=" + (c.watching ? "true" : "false") +
                              " gen=" + (c.watching ? "2" : "0") + " onay=false round=0 askı=false";
    EXPECT_EQ(log_.count(mount), 1u);
    EXPECT_EQ(log_.count("[UI] ana pencere izleme SÜRERKEN yeniden yüklendi (nav=" + kind + ")"), c.watching ? 1u : 0u);
    EXPECT_EQ(counted_error_codes(), c.codes);
  }
}

}  // namespace
}  // namespace orvek::commands
