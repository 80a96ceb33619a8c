/*
 * Checks the debug log kept for each watch next to the program log. Starting a session shifts the
 * older files one place back and opens an empty one; a written line goes to the program log and,
 * once a file is open, to that file with a time stamp.
 */
#include "app/debug_log.h"

#include <gtest/gtest.h>

#include "app_fakes.h"
#include "core/log_capture.h"
#include "core/test_clock.h"
#include "support/temp_dir.h"

namespace orvek::app {
namespace {

TEST(DebugLogTest, LineBeforeAnyWatchOnlyReachesTheProgramLog) {
  test::FakeRawFiles files;
  DebugLog debug(files);
  log::LogCapture capture;
  debug.write_line("[HEALTH] cpu=3%");
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"[HEALTH] cpu=3%"});
  EXPECT_FALSE(debug.is_open());
}

TEST(DebugLogTest, EachWatchStartsAnEmptyLogAndKeepsThreeBefore) {
  // The stamp is worked out after all five sessions, so the clock must stand still for it to match
  // their lines.
  core::ScopedTestClock clock;
  test::TempDir temp;
  test::FakeRawFiles files;
  DebugLog debug(files);
  // Five sessions leave four files: the fifth is current, the fourth to second are the kept ones,
  // and the first is gone.
  for (int session = 1; session <= 5; ++session) {
    debug.start_session(temp.path());
    debug.write_line("session " + std::to_string(session));
  }
  const std::string stamp = "[" + std::to_string(core::wall_clock_ms()) + "] ";
  EXPECT_EQ(temp.read("orvek-debug.log"), stamp + "session 5\n");
  EXPECT_EQ(temp.read("orvek-debug.prev.log"), stamp + "session 4\n");
  EXPECT_EQ(temp.read("orvek-debug.prev2.log"), stamp + "session 3\n");
  EXPECT_EQ(temp.read("orvek-debug.prev3.log"), stamp + "session 2\n");
  EXPECT_EQ(test::list_names(temp.path()).size(), 4u);
}

TEST(DebugLogTest, FailedOpenIsLoggedAndTheOpenLogStays) {
  test::TempDir temp;
  test::FakeRawFiles files;
  DebugLog debug(files);
  debug.start_session(temp.path());
  debug.write_line("first");

  log::LogCapture capture;
  // Only the second start fails; the first has already left an open file to fall back on.
  files.fail_opens = true;
  debug.start_session(temp.path());
  EXPECT_EQ(capture.count("[ORVEK] Failed to open debug log: open_failed"), 1u);
  debug.write_line("second");
  // The rotation moved the old file aside; the kept handle still writes to it.
  EXPECT_NE(temp.read("orvek-debug.prev.log").find("] second\n"), std::string::npos);

  // The line is lost to the file alone and still reaches the program log.
  files.fail_writes = true;
  debug.write_line("dropped");
  EXPECT_TRUE(debug.is_open()) << "a failed line keeps the file";
  EXPECT_TRUE(capture.contains("dropped"));
}

}  // namespace
}  // namespace orvek::app
