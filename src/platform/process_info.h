#pragma once
// What the app core needs to know about processes: its own identity, and
// whether a process id from an old marker still belongs to a running copy of
// the program.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "core/result.h"

namespace orvek::platform {

class ProcessInfo {
 public:
  ProcessInfo() = default;
  virtual ~ProcessInfo() = default;
  ProcessInfo(const ProcessInfo&) = delete;
  ProcessInfo& operator=(const ProcessInfo&) = delete;

  /// This process's id. Any thread.
  [[nodiscard]] virtual std::uint32_t current_pid() const noexcept = 0;

  /// Full path of this process's executable. "exe_path_unavailable".
  [[nodiscard]] virtual Result<std::filesystem::path> executable_path() const = 0;

  /// Full executable path of process `pid` while it runs. "process_not_running"
  /// when there is no such process or it has ended (a zombie has ended);
  /// "process_query_failed" when it exists but cannot be inspected (for
  /// example it belongs to another user).
  [[nodiscard]] virtual Result<std::filesystem::path> running_image_path(std::uint32_t pid) const = 0;

  /// When process `pid` started, in the system's own unit: only equality
  /// means something, and it tells a process from a later one that was given
  /// the same id. Errors as running_image_path.
  [[nodiscard]] virtual Result<std::uint64_t> start_time(std::uint32_t pid) const = 0;
};

/// The processes of this machine.
[[nodiscard]] std::unique_ptr<ProcessInfo> make_local_process_info();

}  // namespace orvek::platform
