#pragma once
// What the health figures and the machine description need to know about
// this process and this machine: memory, CPU times, graphics adapters,
// processors, power, displays, and the priority of the watch thread.
//
// Every reading may fail; callers write "?" or "-" for what they could not
// read, so nothing here is worth failing a watch over.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/result.h"
#include "platform/frame_grabber.h"
#include "platform/window_id.h"

namespace orvek::platform {

/// This process's memory, in bytes.
struct ProcessMemory {
  std::uint64_t working_set = 0;
  std::uint64_t peak_working_set = 0;
  /// Memory that belongs to this process alone (not shared, not file-backed).
  std::uint64_t private_bytes = 0;

  friend bool operator==(const ProcessMemory&, const ProcessMemory&) = default;
};

/// Machine-wide CPU time since boot, all cores together, 100-ns units. Kernel
/// time includes idle time, so busy = kernel + user - idle.
struct SystemCpuTimes {
  std::uint64_t idle = 0;
  std::uint64_t kernel = 0;
  std::uint64_t user = 0;

  friend bool operator==(const SystemCpuTimes&, const SystemCpuTimes&) = default;
};

struct GraphicsAdapter {
  /// PCI vendor id (0x10DE, 0x1002, 0x8086, ...); 0 when it has none.
  std::uint32_t vendor_id = 0;
  /// Rendering in software, or a display device without a graphics processor.
  bool is_software = false;

  friend bool operator==(const GraphicsAdapter&, const GraphicsAdapter&) = default;
};

struct PowerStatus {
  enum class Source : std::uint8_t { battery, mains, unknown };
  enum class Battery : std::uint8_t { none, present, unknown };
  Source source = Source::unknown;
  Battery battery = Battery::unknown;
  /// As the system reports it; may be absent or above 100 when the charge is unknown.
  std::optional<std::uint32_t> battery_percent;

  friend bool operator==(const PowerStatus&, const PowerStatus&) = default;
};

/// What restoring the process priority found.
enum class PriorityRestore : std::uint8_t {
  /// It had been lowered and is normal again.
  restored,
  /// It was never lowered; nothing to do.
  unchanged,
};

class SystemSensors {
 public:
  SystemSensors() = default;
  virtual ~SystemSensors() = default;
  SystemSensors(const SystemSensors&) = delete;
  SystemSensors& operator=(const SystemSensors&) = delete;

  /// Any thread. Errors: "memory_query_failed".
  [[nodiscard]] virtual Result<ProcessMemory> process_memory() = 0;

  /// CPU time (user plus kernel) of the calling thread, 100-ns units; nothing
  /// when it cannot be read. Cheap enough for every tick.
  [[nodiscard]] virtual std::optional<std::uint64_t> thread_cpu_time() = 0;
  /// The same for this whole process.
  [[nodiscard]] virtual std::optional<std::uint64_t> process_cpu_time() = 0;

  /// Any thread. Errors: "cpu_times_failed".
  [[nodiscard]] virtual Result<SystemCpuTimes> system_cpu_times() = 0;

  /// The graphics adapters in the system's order. Any thread.
  /// Errors: "adapters_failed" (the list cannot be read at all).
  [[nodiscard]] virtual Result<std::vector<GraphicsAdapter>> graphics_adapters() = 0;

  /// Logical processors that are online; 0 when unknown.
  [[nodiscard]] virtual std::uint32_t logical_processor_count() = 0;
  /// Physical processor cores; 0 when unknown.
  [[nodiscard]] virtual std::uint32_t physical_core_count() = 0;
  /// Physical memory the system can use. Errors: "memory_query_failed".
  [[nodiscard]] virtual Result<std::uint64_t> physical_memory_bytes() = 0;
  /// Memory installed in the machine, KiB (more than the usable amount by what
  /// the firmware keeps). Errors: "memory_query_failed".
  [[nodiscard]] virtual Result<std::uint64_t> installed_memory_kib() = 0;
  /// Errors: "power_query_failed".
  [[nodiscard]] virtual Result<PowerStatus> power_status() = 0;

  /// Lowers the calling thread to below-normal priority, so the game keeps the
  /// processor when both want it. Errors: "priority_failed".
  [[nodiscard]] virtual Status lower_current_thread_priority() = 0;
  /// Lowers the whole process to below normal. Errors: "priority_failed",
  /// "priority_unsupported" (this system could not raise it again).
  [[nodiscard]] virtual Status lower_process_priority() = 0;
  /// Returns the process to normal priority. Errors: "priority_failed" (it
  /// stays lowered).
  [[nodiscard]] virtual Result<PriorityRestore> restore_process_priority() = 0;
};

class DisplaySensors {
 public:
  DisplaySensors() = default;
  virtual ~DisplaySensors() = default;
  DisplaySensors(const DisplaySensors&) = delete;
  DisplaySensors& operator=(const DisplaySensors&) = delete;

  /// Dots per inch the desktop renders `window` at (96 is unscaled). Any thread.
  /// Errors: "window_gone", "display_query_failed".
  [[nodiscard]] virtual Result<std::uint32_t> window_dpi(WindowId window) = 0;
  /// Monitors attached to the desktop. Errors: "display_query_failed".
  [[nodiscard]] virtual Result<std::int32_t> monitor_count() = 0;
  /// The monitor nearest to `window`; none when the window is gone.
  /// Errors: "display_query_failed".
  [[nodiscard]] virtual Result<std::optional<MonitorId>> monitor_of_window(WindowId window) = 0;
  /// Refresh rate in whole Hz of the monitor that shows `window`.
  /// Errors: "window_gone", "display_query_failed".
  [[nodiscard]] virtual Result<std::uint32_t> refresh_rate_of_window(WindowId window) = 0;
  /// Refresh rate in whole Hz of the primary monitor. Errors: "display_query_failed".
  [[nodiscard]] virtual Result<std::uint32_t> primary_refresh_rate() = 0;
};

}  // namespace orvek::platform
