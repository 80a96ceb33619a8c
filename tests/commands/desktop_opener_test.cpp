/*
 * Tests how the desktop opener builds its xdg-open command and how it words a failure. A scripted
 * runner stands in for real process launches: it records each command and returns a prepared
 * result, which travels through HiddenCommands to the opener. One test reads the recorded command,
 * the other the error made from the result.
 */
#include "commands/desktop_opener.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace orvek::commands {
namespace {

class ScriptedRunner final : public platform::CommandRunner {
 public:
  // Success with no output unless a test replaces it.
  Result<platform::CommandOutput> answer = platform::CommandOutput{0, 0, "", "", std::nullopt};
  std::vector<platform::Command> runs;

  Result<platform::CommandOutput> run(const platform::Command& command) override {
    runs.push_back(command);
    return answer;
  }
};

TEST(DesktopOpenerTest, TheTargetIsOneArgumentOfTheOpenerNeverAShellLine) {
  ScriptedRunner runner;
  capture::HiddenCommands commands(runner, [] { return false; });
  DesktopOpener opener(commands);
  // A shell would act on &, ; and $(...), so getting the whole text back as a single argument
  // shows that nothing split or expanded it.
  const std::string url = "https://orvek.example/a?b=1&c=$(reboot);d";
  ASSERT_TRUE(opener.open(url));
  ASSERT_EQ(runner.runs.size(), 1u);
  EXPECT_EQ(runner.runs[0].program, "xdg-open");
  EXPECT_EQ(runner.runs[0].args, std::vector<std::string>{url});
  EXPECT_EQ(runner.runs[0].time_limit, kOpenerTimeLimit);
}

TEST(DesktopOpenerTest, TheOpenersOwnFailureBecomesThePagesText) {
  struct Case {
    const char* name;
    Result<platform::CommandOutput> answer;
    std::string text;
  };
  // A run that failed to finish passes on its detail, or its code when it has no detail. A
  // finished one names the exit code or signal and adds the command's own words, trimmed, if there
  // are any.
  const Case cases[] = {
      {"not installed", fail("command_start_failed", "xdg-open: No such file or directory"),
       "xdg-open: No such file or directory"},
      {"timed out", fail("command_timed_out"), "command_timed_out"},
      {"exit code with its words", platform::CommandOutput{3, 0, "", "  no method available\n", std::nullopt},
       "xdg-open exited with code 3: no method available"},
      {"exit code, silent", platform::CommandOutput{4, 0, "", "", std::nullopt}, "xdg-open exited with code 4"},
      {"ended by a signal", platform::CommandOutput{-1, 9, "", "", std::nullopt}, "xdg-open ended by signal 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRunner runner;
    runner.answer = c.answer;
    capture::HiddenCommands commands(runner, [] { return false; });
    const Status opened = DesktopOpener(commands).open("/home/player/.local/share/app.orvek.desktop");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), (Error{"open_failed", c.text}));
  }
}

}  // namespace
}  // namespace orvek::commands
