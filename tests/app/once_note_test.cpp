/*
 * Runs a OnceNote at debug and at warning level, with four threads asking each note at the same
 * time, and counts the captured lines.
 */
#include "app/once_note.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/log_backend.h"
#include "core/log_capture.h"

namespace orvek::app {
namespace {

TEST(OnceNote, EachNoteSaysItsLineOnceAtItsLevel) {
  // The level is process-wide: it is lowered so the debug line is not filtered out, and put back
  // at the end for later tests.
  const log::Level previous = log::level();
  log::set_level(log::Level::debug);
  log::LogCapture logs;
  const struct {
    const char* name;
    bool warn;
    const char* line;
  } cases[] = {
      {"debug", false, "[WIDGET] widget window lookup not available"},
      {"warning", true, "[EXIT-QUEUE] exit queue not available"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OnceNote note;
    // Asked from several threads at once, as a port is: still one line.
    std::vector<std::thread> askers;
    for (int i = 0; i < 4; ++i) {
      // Captures note and c by reference, which holds only because all threads are joined before
      // this round of the loop ends.
      askers.emplace_back([&] {
        const std::string tag = c.warn ? "exit-queue" : "widget";
        const std::string what = c.warn ? "exit queue not available" : "widget window lookup not available";
        if (c.warn) {
          note.warn(tag, what);
        } else {
          note.debug(tag, what);
        }
      });
    }
    for (std::thread& asker : askers) asker.join();
    EXPECT_EQ(logs.count(c.line), 1u);
  }
  EXPECT_EQ(logs.lines().size(), 2u) << "a second note has a line of its own";
  log::set_level(previous);
}

}  // namespace
}  // namespace orvek::app
