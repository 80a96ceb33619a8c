/*
 * Checks the setting of environment variables and the running of a function on a new thread with a
 * chosen name and stack size. The thread tests write to locals through reference captures and read
 * them after the call, which works only because the call returns after the body has ended.
 * Failures, a body that throws included, come back as a status with a code.
 */
#include "platform/linux/process_setup_linux.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>
#include <stdexcept>

#include "core/thread.h"

namespace orvek::platform::linux_os {
namespace {

TEST(ProcessSetupTest, SetsAnEnvironmentVariableForTheProcess) {
  LinuxProcessSetup setup;
  ASSERT_TRUE(setup.set_environment_variable("ORVEK_TEST_BACKGROUND", "00000000").has_value());
  EXPECT_STREQ(std::getenv("ORVEK_TEST_BACKGROUND"), "00000000");
  ::unsetenv("ORVEK_TEST_BACKGROUND");
  // An equals sign separates name and value in the environment, so setenv refuses it within a
  // name.
  const Status refused = setup.set_environment_variable("BAD=NAME", "x");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "env_set_failed");
}

TEST(ProcessSetupTest, RunsTheBodyOnANamedThreadWithTheAskedStack) {
  LinuxProcessSetup setup;
  constexpr std::size_t kStack = 8u * 1024 * 1024;
  std::size_t stack = 0;
  std::string name;
  bool other_thread = false;
  const pthread_t caller = pthread_self();
  // The name is 15 characters long, the most Linux keeps for a thread, so it comes back uncut.
  const Status ran = setup.run_on_thread_with_stack("orvek-shell-ctx", kStack, [&] {
    other_thread = pthread_equal(pthread_self(), caller) == 0;
    name = core::current_thread_name();
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
  });
  ASSERT_TRUE(ran.has_value());
  EXPECT_TRUE(other_thread);
  EXPECT_EQ(name, "orvek-shell-ctx");
  // The system may round a stack up, so the size asked for is a lower bound.
  EXPECT_GE(stack, kStack);
}

TEST(ProcessSetupTest, ABodyThatThrowsIsReportedAsAFailedThread) {
  LinuxProcessSetup setup;
  // The count is shared by the whole process, so the test compares it with its value before the
  // call.
  const std::uint64_t panics = core::thread_panic_count();
  const Status ran =
      setup.run_on_thread_with_stack("orvek-shell-ctx", 1u << 20, [] { throw std::runtime_error("boom"); });
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error().code, "thread_body_failed");
  EXPECT_EQ(core::thread_panic_count(), panics + 1);
}

TEST(ProcessSetupTest, AStackTheSystemRefusesStartsNoThread) {
  LinuxProcessSetup setup;
  bool ran = false;
  // One byte is below the smallest stack pthreads accepts, so the failure comes before a thread
  // exists and the body must not run.
  const Status refused = setup.run_on_thread_with_stack("orvek-shell-ctx", 1, [&] { ran = true; });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "thread_create_failed");
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace orvek::platform::linux_os
