#pragma once
// Reading the kernel's per-process files under /proc (or a copy of that tree
// laid out by a test), and turning their clock ticks into the system's
// file-time scale that the portable code compares.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvek::platform::linux_os {

/// The fields of /proc/<pid>/stat that the probes use.
struct ProcStat {
  std::string comm;  // the kernel's short name, at most 15 bytes
  char state = '?';
  std::uint64_t parent_pid = 0;
  std::uint64_t user_ticks = 0;
  std::uint64_t system_ticks = 0;
  std::uint64_t start_ticks = 0;  // since boot
};

/// Parses one stat line; nothing when it is cut short or malformed. The short
/// name may itself hold blanks and parentheses, so it ends at the last ')'.
[[nodiscard]] std::optional<ProcStat> parse_proc_stat(std::string_view text);

/// The base name of the first command-line argument ("/opt/x/VALORANT.exe" ->
/// "VALORANT.exe"); "" when there is none. Both '/' and '\' end a folder, since
/// programs run through a Windows compatibility layer carry Windows paths.
[[nodiscard]] std::string image_name_from_cmdline(std::string_view cmdline);

enum class ReadOutcome { Ok, Missing, Failed };

/// The whole of a small file (a /proc file reports no size, so it is read to its end).
[[nodiscard]] ReadOutcome read_small_file(const std::filesystem::path& path, std::string& out);

/// Converts kernel ticks to 100-ns units since 1601, the scale of ProcessRecord.
class ProcTimeScale {
 public:
  ProcTimeScale(std::int64_t boot_time_unix_s, std::int64_t ticks_per_second);

  /// Reads the boot time from <proc_root>/stat (0, the Unix epoch, when it
  /// cannot be read: the times then stay comparable with one another).
  [[nodiscard]] static ProcTimeScale read(const std::filesystem::path& proc_root, std::int64_t ticks_per_second);

  [[nodiscard]] std::int64_t ticks_to_100ns(std::uint64_t ticks) const noexcept;
  [[nodiscard]] std::int64_t start_to_filetime(std::uint64_t start_ticks) const noexcept;

 private:
  std::int64_t boot_filetime_;
  std::int64_t ticks_per_second_;
};

/// The kernel's tick rate for the times in stat files.
[[nodiscard]] std::int64_t kernel_ticks_per_second() noexcept;

}  // namespace orvek::platform::linux_os
