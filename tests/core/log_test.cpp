/*
 * Checks how a tag becomes a line's prefix, how messages are formatted and filtered by level, and
 * that a LogCapture collects lines only while it exists.
 */
#include "core/log.h"

#include <gtest/gtest.h>

#include "core/log_backend.h"

namespace orvek::log {
namespace {

TEST(LogTest, TagBecomesBracketedUpperCasePrefix) {
  struct Case {
    const char* tag;
    const char* message;
    const char* expected;
  };
  const Case cases[] = {
      {"watch", "tick", "[WATCH] tick"},
      {"AUTH-EXP", "armed", "[AUTH-EXP] armed"},
      {"a2-retry", "pass", "[A2-RETRY] pass"},
      {"", "untagged", "untagged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(tagged(c.tag, c.message), c.expected);
  }
}

TEST(LogTest, CaptureSeesFormattedLinesAndLevelFilters) {
  LogCapture capture;
  const Level before = level();
  info("watch", "tick {} took {} ms", 3, 12);
  set_level(Level::warn);
  info("watch", "hidden");
  warn("watch", "shown");
  // The level is shared by the whole process. It is restored before the assertions because a
  // failing ASSERT_EQ leaves the test at once.
  set_level(before);
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[WATCH] tick 3 took 12 ms");
  EXPECT_EQ(lines[1], "[WATCH] shown");
}

TEST(LogTest, CaptureStopsWhenDestroyed) {
  LogCapture outer;
  {
    LogCapture inner;
    info("x", "both");
    EXPECT_EQ(inner.count("both"), 1u);
  }
  info("x", "outer only");
  // Both captures received the first line, and ending the inner one did not detach the outer.
  EXPECT_EQ(outer.lines().size(), 2u);
}

}  // namespace
}  // namespace orvek::log
