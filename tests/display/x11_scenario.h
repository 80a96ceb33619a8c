#pragma once
// What the display scenarios on a private X server share. Each runs in a
// child process (a death test) that ends with _Exit once it has its answer:
// tearing a web view down while its web process goes away with the X server
// can stall inside WebKit, which is no part of what is tested.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "wait_until.h"

namespace orvek::display::testing {

/// The windows and the web views work on their own time; screen reads are costly.
inline bool within(std::chrono::seconds limit, const std::function<bool()>& done) {
  return wait_until(done, limit, std::chrono::milliseconds(20));
}

/// Ends the child: the failures of the running test reach the parent's
/// report through standard error, and the exit code says whether there were any.
[[noreturn]] inline void end_scenario_child() {
  const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
  for (int i = 0; i < result->total_part_count(); ++i) {
    const ::testing::TestPartResult& part = result->GetTestPartResult(i);
    if (part.failed()) std::fprintf(stderr, "%s:%d: %s\n", part.file_name(), part.line_number(), part.message());
  }
  std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

/// Runs `scenario` in a child process and expects it to pass there.
inline void expect_scenario_passes_in_child(const std::function<void()>& scenario) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        scenario();
        end_scenario_child();
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace orvek::display::testing
