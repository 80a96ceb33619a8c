/*
 * Checks what happens when the main window is asked to close: exit, or minimise once while a watch
 * is running. Each test passes a close request to the handler with fake app and watch objects,
 * then looks at whether the request was prevented and what the fakes logged, in order. The handler
 * remembers the generation of the watch it last minimised for, so a second close in the same watch
 * exits, while a new watch gets its own first close. That memory and the app state are
 * process-wide and must be reset between cases.
 */
#include "app/close_rules.h"

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "core/log_capture.h"
#include "neighbour_fakes.h"
#include "shell/shell.h"

namespace orvek::app {
namespace {

using testing::FakeNeighbourSet;
using Entries = std::vector<std::string>;

constexpr const char* kMinimisedLine =
    "[CLOSE] izleme sürerken X — pencere küçültüldü, uygulama kapanmadı (bu oturumda ikinci X çıkar)";

class CloseRulesTest : public ::testing::Test {
 protected:
  // Reset on both sides, so a test neither inherits a remembered generation or language from an
  // earlier one nor leaves its own behind.
  CloseRulesTest() { reset(); }
  ~CloseRulesTest() override { reset(); }
  static void reset() {
    close_minimized_gen().reset_for_test();
    app_state().reset_for_test();
  }

  /// One close request of `label`; true when the window was kept open.
  bool close(std::string_view label = "main") {
    shell::CloseRequest request{std::string(label)};
    on_main_window_close(request, fakes_.app, fakes_.watch);
    return request.is_prevented();
  }
  // Empties the log as it reads it, so each check covers only what happened since the last call.
  // The events recorded by the fake app are kept.
  Entries take_log() {
    Entries entries = fakes_.log.entries();
    fakes_.log.clear();
    return entries;
  }

  FakeNeighbourSet fakes_;
  log::LogCapture capture_;
};

TEST_F(CloseRulesTest, NotWatchingACloseExitsAtOnce) {
  EXPECT_FALSE(close());
  EXPECT_EQ(take_log(), (Entries{"exit:0"}));
  EXPECT_TRUE(fakes_.app.events_named("error-toast").empty());
  // Zero means no generation is remembered: a close outside a watch must not use up the minimise
  // of a later one.
  EXPECT_EQ(close_minimized_gen().load(), 0u);
}

TEST_F(CloseRulesTest, FirstCloseOfAWatchMinimisesAndTellsOnceTheSecondExits) {
  fakes_.watch.start_watch();
  EXPECT_TRUE(close());
  EXPECT_EQ(take_log(), (Entries{"minimise:main", "emit:error-toast"}));
  EXPECT_EQ(capture_.count(kMinimisedLine), 1u);
  const auto toasts = fakes_.app.events_named("error-toast");
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].window, "*");
  EXPECT_EQ(toasts[0].payload["code"], "close_minimized");
  EXPECT_EQ(toasts[0].payload["severity"], "info");
  EXPECT_TRUE(toasts[0].payload["retry_after"].is_null());
  EXPECT_EQ(close_minimized_gen().load(), fakes_.watch.gen);

  EXPECT_FALSE(close());
  EXPECT_EQ(take_log(), (Entries{"exit:0"}));
  // Still the one toast from the first close, as take_log() does not clear recorded events. The
  // second close sent none.
  EXPECT_EQ(fakes_.app.events_named("error-toast").size(), 1u);
}

TEST_F(CloseRulesTest, WhatTheRuleDoesAfterTheWatchChanges) {
  struct Case {
    const char* name;
    bool new_watch_started;  // after the stop that follows the first close
    Entries second_close;
  };
  const Case cases[] = {
      {"a new watch arms the rule again", true, {"minimise:main", "emit:error-toast"}},
      {"a stopped watch exits", false, {"exit:0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the remembered generation and app state only; fakes_ carries over from one case to
    // the next.
    reset();
    fakes_.watch.start_watch();
    EXPECT_TRUE(close());
    (void)take_log();
    (void)fakes_.watch.stop_watch_with_reason(StopReason::user_stop);
    // A restart gives the watch a new generation, which no longer matches the one remembered at
    // the first close, so the window is minimised again.
    if (c.new_watch_started) fakes_.watch.start_watch();
    (void)take_log();
    close();
    EXPECT_EQ(take_log(), c.second_close);
  }
}

TEST_F(CloseRulesTest, NoticeIsInTheUiLanguage) {
  struct Case {
    const char* name;
    bool english;
    const char* title;
    const char* message;
  };
  const Case cases[] = {
      {"English", true, "ORVEK Minimized",
       "ORVEK keeps watching in the background — press Stop first to close it. To close anyway, press X again."},
      {"anything else is Turkish", false, "ORVEK Küçültüldü",
       "ORVEK arka planda izlemeye devam ediyor — kapatmak için önce Durdur'a bas. Yine de kapatmak istersen X'e "
       "tekrar bas."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNeighbourSet fakes;
    // The fresh watch of each case may reach the same generation as the one before it. Without
    // this reset its first close could be taken for a second one and exit.
    reset();
    // Must follow reset(), which would put the language back to its default.
    app_state().ui_english = c.english;
    fakes.watch.start_watch();
    shell::CloseRequest request{"main"};
    on_main_window_close(request, fakes.app, fakes.watch);
    const auto toasts = fakes.app.events_named("error-toast");
    ASSERT_EQ(toasts.size(), 1u);
    // Compares the whole payload with the toast builder's result; the two checks below then pin
    // the wording itself, which the builder alone could change unnoticed.
    EXPECT_EQ(toasts[0].payload, error_toast_json(close_minimized_toast(c.english)));
    EXPECT_EQ(toasts[0].payload["title"], c.title);
    EXPECT_EQ(toasts[0].payload["message"], c.message);
  }
}

TEST_F(CloseRulesTest, OtherWindowsAreNotTouched) {
  fakes_.watch.start_watch();
  // The label must match "main" exactly, including case and trailing space. A watch is running, so
  // a loose match would show up as a prevented close.
  for (const char* label : {"overlay", "Main", "main "}) {
    SCOPED_TRACE(label);
    EXPECT_FALSE(close(label));
  }
  EXPECT_TRUE(take_log().empty());
  EXPECT_EQ(close_minimized_gen().load(), 0u);
}

// If a failed minimise left the rule unspent, each further X would be held back again and the
// window could not be closed during the watch.
TEST_F(CloseRulesTest, AFailedMinimiseOrNoticeStillSpendsTheRule) {
  struct Case {
    const char* name;
    bool fail_minimise;
    bool fail_emit;
  };
  const Case cases[] = {{"minimise fails", true, false}, {"notice fails", false, true}, {"both fail", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNeighbourSet fakes;
    reset();
    fakes.app.fail_minimise = c.fail_minimise;
    fakes.app.fail_emit = c.fail_emit;
    fakes.watch.start_watch();
    shell::CloseRequest first{"main"};
    on_main_window_close(first, fakes.app, fakes.watch);
    EXPECT_TRUE(first.is_prevented()) << "the window stays open";
    // Removes what the first close logged, so the exit below can only come from the second.
    fakes.log.clear();
    shell::CloseRequest second{"main"};
    on_main_window_close(second, fakes.app, fakes.watch);
    EXPECT_FALSE(second.is_prevented());
    EXPECT_EQ(fakes.log.entries(), (Entries{"exit:0"}));
  }
}

}  // namespace
}  // namespace orvek::app
