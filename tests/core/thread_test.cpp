/*
 * Checks the guard around thread bodies, which catches whatever a body throws, logs it, counts it
 * and reports it to an optional hook, so that a failing worker does not end the process. It also
 * covers the stop token handed to the body and the two forms of a thread's name, in full for logs
 * and shortened for the operating system.
 */
#include "core/thread.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <vector>

#include "core/log_capture.h"

namespace orvek::core {
namespace {

// The panic count and the hook are process-wide. The hook is removed after each test because it
// may refer to the test's local variables, which are gone by then.
class ThreadTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_thread_panics_for_test(); }
  void TearDown() override { set_thread_panic_hook(nullptr); }
};

TEST_F(ThreadTest, ThrowingBodyIsCaughtLoggedAndCounted) {
  log::LogCapture capture;
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> reports;
  set_thread_panic_hook([&](std::string_view name, std::string_view what) {
    // The hook may run on the thread that threw, so the list is locked here. The checks below read
    // it without the lock, after the join.
    std::lock_guard lock(mutex);
    reports.emplace_back(name, what);
  });

  auto thread = start_thread("orvek-round-dispatch", [](std::stop_token) { throw std::runtime_error("boom"); });
  thread.join();

  EXPECT_EQ(thread_panic_count(), 1u);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].first, "orvek-round-dispatch");
  EXPECT_EQ(reports[0].second, "boom");
  EXPECT_TRUE(capture.contains("[THREAD] orvek-round-dispatch: uncaught exception: boom"));
}

TEST_F(ThreadTest, NonStandardExceptionsAreCaughtToo) {
  // An int does not derive from std::exception, so catching standard exceptions alone would let it
  // escape and terminate the process.
  auto thread = start_thread("orvek-odd", [](std::stop_token) { throw 42; });
  thread.join();
  EXPECT_EQ(thread_panic_count(), 1u);
}

TEST_F(ThreadTest, ThrowingHookDoesNotEscape) {
  set_thread_panic_hook([](std::string_view, std::string_view) { throw std::logic_error("hook"); });
  EXPECT_FALSE(run_thread_body("orvek-x", [] { throw std::runtime_error("body"); }));
  // The count is 1 and not 2: what the hook throws is swallowed and is not counted as another
  // panic.
  EXPECT_EQ(thread_panic_count(), 1u);
}

TEST_F(ThreadTest, FullNameKeptForLogsAndStopReachesTheBody) {
  std::string seen_name;
  bool saw_stop = false;
  {
    auto thread = start_thread("orvek-telemetry-flush", [&](std::stop_token stop) {
      seen_name = current_thread_name();
      while (!stop.stop_requested()) std::this_thread::yield();
      saw_stop = true;
    });
  }  // destruction requests stop and joins
  // The join at the end of the block makes it valid to read what the body wrote. The name is 21
  // bytes long, so it was not cut to the 15 of the system name.
  EXPECT_EQ(seen_name, "orvek-telemetry-flush");
  EXPECT_TRUE(saw_stop);
  EXPECT_EQ(thread_panic_count(), 0u);
}

TEST_F(ThreadTest, OsNameIsCutToFifteenBytesOnACharacterBoundary) {
  struct Case {
    const char* input;
    const char* expected;
  };
  // The third name is exactly 15 bytes and stays whole. In the last, 14 bytes are followed by a
  // two-byte letter, so the whole letter is dropped and the result has 14 bytes.
  const Case cases[] = {
      {"orvek-bridge", "orvek-bridge"},
      {"orvek-dcomp-overlay", "orvek-dcomp-ove"},
      {"orvek-123456789", "orvek-123456789"},
      {"orvek-abcdefgh\xC4\xB1", "orvek-abcdefgh"},  // "ı" would straddle byte 15
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(os_thread_name(c.input), c.expected);
    EXPECT_LE(os_thread_name(c.input).size(), 15u);
  }
  EXPECT_TRUE(detail::set_os_thread_name(os_thread_name("orvek-dcomp-overlay")));
}

}  // namespace
}  // namespace orvek::core
