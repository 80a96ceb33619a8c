#pragma once
// Child programs through posix_spawn: an argument vector, never a shell;
// standard input from /dev/null; both output streams read to their end while
// the child runs, so a child that fills one pipe never stalls; each child in a
// process group of its own, so the time limit also ends what it started.

#include "platform/command_runner.h"
#include "platform/linux/proc_files.h"

namespace orvek::platform::linux_os {

class PosixCommandRunner final : public CommandRunner {
 public:
  PosixCommandRunner();

  [[nodiscard]] Result<CommandOutput> run(const Command& command) override;

 private:
  ProcTimeScale scale_;
};

}  // namespace orvek::platform::linux_os
