#pragma once
// The system sensors from the kernel's files: memory from /proc/self/status,
// machine CPU from /proc/stat, processors, memory blocks, graphics cards and
// power supplies from /sys, CPU time from the CPU-time clocks, and thread
// priority through the nice value. The roots are options so tests can lay
// out a tree of their own.
//
// Linux keeps a nice value per thread, and an unprivileged process may lower
// it but never raise it again. So only the watch thread is lowered; the
// process as a whole keeps its priority, and a restore reports what it finds.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/system_sensors.h"

namespace orvek::platform::linux_os {

/// The "cpu" line of /proc/stat in 100-ns units: idle and I/O wait count as
/// idle, and idle is counted into kernel time as the portable code expects.
[[nodiscard]] std::optional<SystemCpuTimes> parse_cpu_times(std::string_view proc_stat, std::int64_t ticks_per_second);

/// The kB figure of `key` in a /proc/self/status or /proc/meminfo text ("VmRSS:  1234 kB").
[[nodiscard]] std::optional<std::uint64_t> parse_kib_field(std::string_view text, std::string_view key);

/// How many processors a kernel CPU list names ("0-3,6,8-9" -> 7).
[[nodiscard]] std::optional<std::uint32_t> count_cpu_list(std::string_view list);

/// Display devices that render nothing themselves (firmware framebuffers and
/// virtual test devices).
[[nodiscard]] bool is_software_display_driver(std::string_view driver) noexcept;

class LinuxSystemSensors final : public SystemSensors {
 public:
  struct Options {
    std::filesystem::path proc_root = "/proc";
    std::filesystem::path sys_root = "/sys";
    /// 0: the kernel's rate.
    std::int64_t ticks_per_second = 0;
  };

  LinuxSystemSensors();
  explicit LinuxSystemSensors(Options options);

  [[nodiscard]] Result<ProcessMemory> process_memory() override;
  [[nodiscard]] std::optional<std::uint64_t> thread_cpu_time() override;
  [[nodiscard]] std::optional<std::uint64_t> process_cpu_time() override;
  [[nodiscard]] Result<SystemCpuTimes> system_cpu_times() override;
  [[nodiscard]] Result<std::vector<GraphicsAdapter>> graphics_adapters() override;
  [[nodiscard]] std::uint32_t logical_processor_count() override;
  [[nodiscard]] std::uint32_t physical_core_count() override;
  [[nodiscard]] Result<std::uint64_t> physical_memory_bytes() override;
  [[nodiscard]] Result<std::uint64_t> installed_memory_kib() override;
  [[nodiscard]] Result<PowerStatus> power_status() override;
  [[nodiscard]] Status lower_current_thread_priority() override;
  [[nodiscard]] Status lower_process_priority() override;
  [[nodiscard]] Result<PriorityRestore> restore_process_priority() override;

 private:
  Options options_;
  std::int64_t ticks_per_second_;
  /// The main thread's nice value when the sensors were made.
  int normal_nice_;
};

}  // namespace orvek::platform::linux_os
