#pragma once
// Short-lived helper programs, run to completion without a console window and
// without a shell: the program and its arguments are passed as they are, so no
// argument can change what is run.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace orvek::platform {

/// A child that is still running when its time limit ends is killed (with the
/// processes it started) and reaped.
inline constexpr std::chrono::milliseconds kDefaultCommandTimeLimit{60'000};

struct Command {
  /// A path, or a bare name looked up in PATH.
  std::string program;
  std::vector<std::string> args;
  std::chrono::milliseconds time_limit = kDefaultCommandTimeLimit;
  /// Also report the finished child's CPU use (CommandOutput::cpu).
  bool measure_cpu = false;
  /// Bytes the child reads on its standard input, which ends after them;
  /// nothing: standard input is empty. A child that stops reading early
  /// loses the rest, which is no failure of the run.
  std::optional<std::string> standard_input = std::nullopt;
};

/// CPU use of a finished child, on the scales of ProcessRecord (100-ns units;
/// creation counted from 1601), so it can be matched with process lists.
struct ChildCpu {
  std::uint64_t pid = 0;
  std::uint64_t create_time = 0;
  std::uint64_t cpu_time = 0;

  friend bool operator==(const ChildCpu&, const ChildCpu&) = default;
};

struct CommandOutput {
  /// The child's exit code, or -1 when a signal ended it.
  int exit_code = -1;
  /// The signal that ended the child, 0 when it exited.
  int signal = 0;
  std::string standard_output;
  std::string standard_error;
  /// Only with Command::measure_cpu, and only when the figures could be read.
  std::optional<ChildCpu> cpu;
};

class CommandRunner {
 public:
  CommandRunner() = default;
  virtual ~CommandRunner() = default;
  CommandRunner(const CommandRunner&) = delete;
  CommandRunner& operator=(const CommandRunner&) = delete;

  /// Runs `command` on the calling thread with its standard input (empty
  /// unless given) and both output streams captured in full; blocks until the child has ended and
  /// been reaped. Any thread; runs may overlap.
  /// Errors: "command_start_failed" (not found, not executable, no resources),
  /// "command_timed_out" (killed at its time limit), "command_wait_failed".
  [[nodiscard]] virtual Result<CommandOutput> run(const Command& command) = 0;
};

}  // namespace orvek::platform
