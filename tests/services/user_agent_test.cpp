/*
 * Checks the program version, which starts as the configured one and can be replaced at run time,
 * and the user agent text built from it.
 */
#include "services/user_agent.h"

#include <gtest/gtest.h>

#include "core/version.h"

namespace orvek::services {
namespace {

class UserAgentTest : public ::testing::Test {
 protected:
  // The version outlives a single test, so a published "1.2.3" would otherwise leak into the next
  // one.
  void TearDown() override { reset_program_version_for_test(); }
};

TEST_F(UserAgentTest, ConfiguredVersionUntilTheAppCorePublishesItsOwn) {
  reset_program_version_for_test();
  EXPECT_EQ(program_version(), core::kConfiguredVersion);
  EXPECT_EQ(user_agent_text(), "orvek-desktop/" + std::string(core::kConfiguredVersion) + " (windows)");

  set_program_version("1.2.3");
  EXPECT_EQ(program_version(), "1.2.3");
  EXPECT_EQ(user_agent_text(), "orvek-desktop/1.2.3 (windows)");
}

TEST_F(UserAgentTest, TextIsTheSameOnEveryPlatform) {
  EXPECT_EQ(user_agent_for("1.0.23"), "orvek-desktop/1.0.23 (windows)");
  // An empty version leaves the slash in place.
  EXPECT_EQ(user_agent_for(""), "orvek-desktop/ (windows)");
}

}  // namespace
}  // namespace orvek::services
