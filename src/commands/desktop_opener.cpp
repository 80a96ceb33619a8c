/*
 * Runs the opener program with the target as its only argument, waits for the outcome within the
 * time limit, and turns anything but exit code 0 into an "open_failed" error.
 */
#include "commands/desktop_opener.h"

#include <fmt/format.h>

#include "core/text.h"

namespace orvek::commands {

Status DesktopOpener::open(std::string_view target) {
  platform::Command command;
  command.program = program_;
  command.args = {std::string(target)};
  command.time_limit = kOpenerTimeLimit;
  auto output = commands_.run_hidden_command(std::move(command));
  if (!output) {
    const Error& error = output.error();
    // The command gave no output to read, so the error's detail is used, or its code when the
    // detail is empty.
    return fail("open_failed", error.detail.empty() ? error.code : error.detail);
  }
  if (output->exit_code == 0) return {};
  // The opener's own words are what the page shows the player.
  const std::string_view said = core::trim_ascii(core::cut_utf8(output->standard_error, 300));
  // A negative exit code marks an end by signal and is tested first, so its message leaves out the
  // error output. Exit code 3 with "not found" gives "xdg-open exited with code 3: not found".
  if (output->exit_code < 0) return fail("open_failed", fmt::format("{} ended by signal {}", program_, output->signal));
  if (said.empty()) return fail("open_failed", fmt::format("{} exited with code {}", program_, output->exit_code));
  return fail("open_failed", fmt::format("{} exited with code {}: {}", program_, output->exit_code, said));
}

}  // namespace orvek::commands
