#pragma once
// Helper programs run to completion without a window, and the CPU time of
// each finished child, kept until the CPU sensor charges it to the program
// (the child no longer exists when the sensor takes its next sample).

#include <cstddef>
#include <functional>
#include <vector>

#include "core/guarded.h"
#include "core/result.h"
#include "platform/command_runner.h"

namespace orvek::capture {

/// (process id, creation time, CPU time) of one finished child.
using ChildCpuRecord = platform::ChildCpu;

/// Records beyond this are dropped until the sensor takes the list.
inline constexpr std::size_t kMaxChildCpuRecords = 256;

/// One per process (built in main, passed by reference).
class HiddenCommands {
 public:
  /// `sensor_enabled` tells whether the system sensor measures child CPU; it
  /// is asked once per command.
  HiddenCommands(platform::CommandRunner& runner, std::function<bool()> sensor_enabled);
  HiddenCommands(const HiddenCommands&) = delete;
  HiddenCommands& operator=(const HiddenCommands&) = delete;

  /// Runs the command on the calling thread until it ends (or is killed at its
  /// time limit) and returns its output. A start or wait failure comes back
  /// unchanged; CPU accounting never fails the command.
  [[nodiscard]] Result<platform::CommandOutput> run_hidden_command(platform::Command command);

  /// Appends one record; also for children that callers started and waited for themselves.
  void record_child_cpu(const ChildCpuRecord& record);

  /// The records in the order the children finished, leaving the list empty.
  [[nodiscard]] std::vector<ChildCpuRecord> take_sensor_log();

  void reset_for_test();
  /// Makes the list read as a failed writer leaves it.
  void poison_for_test();

 private:
  platform::CommandRunner& runner_;
  std::function<bool()> sensor_enabled_;
  core::Guarded<std::vector<ChildCpuRecord>> records_;
};

}  // namespace orvek::capture
