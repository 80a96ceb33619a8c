#pragma once
// The operating system's process table, as the game checks and the CPU
// sensor see it. A process's image name is the file name of its program
// ("VALORANT.exe"), never a whole path; comparing names is left to callers.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace orvek::platform {

/// Creation and CPU times use the system's file-time scale: 100-ns units,
/// creation counted from 1 January 1601 (UTC).
struct ProcessRecord {
  std::uint64_t pid = 0;
  std::uint64_t parent_pid = 0;
  std::int64_t create_time = 0;
  /// User plus kernel time.
  std::int64_t cpu_time = 0;
  /// As the system reports it (not trimmed, not lower-cased); may be empty.
  std::string image_name;
};

class ProcessProbe {
 public:
  ProcessProbe() = default;
  virtual ~ProcessProbe() = default;
  ProcessProbe(const ProcessProbe&) = delete;
  ProcessProbe& operator=(const ProcessProbe&) = delete;

  /// Every process of the machine, in the order the system lists them. A
  /// process that ends during the walk is simply missing. Any thread.
  /// Errors: "process_list_failed" when the table cannot be read at all.
  [[nodiscard]] virtual Result<std::vector<ProcessRecord>> list_processes() = 0;

  /// The image name of one process. Any thread.
  /// Errors: "process_not_found" (no such process, or it ended),
  /// "process_query_failed" (it exists but cannot be read).
  [[nodiscard]] virtual Result<std::string> image_name(std::uint64_t pid) = 0;

  /// User plus kernel time of this program's own process, 100-ns units. Any thread.
  /// Errors: "process_query_failed".
  [[nodiscard]] virtual Result<std::int64_t> own_cpu_time() = 0;

  /// Forcibly ends every process whose image name equals `image_name`
  /// (ASCII case-insensitive, whole name), never this program's own process,
  /// and answers how many were told to end. Processes this user may not end
  /// are skipped. Any thread.
  /// Errors: "process_list_failed".
  [[nodiscard]] virtual Result<std::uint32_t> kill_processes_named(std::string_view image_name) = 0;
};

}  // namespace orvek::platform
