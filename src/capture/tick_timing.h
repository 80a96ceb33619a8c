#pragma once
// Small helpers the watch loop uses to measure one tick: the CPU-time
// baselines taken at its start, the per-tick budget text, the "log only when
// it changed" slot, and the start-of-watch note about the performance probe.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/system_sensors.h"
#include "services/switches.h"

namespace orvek::capture {

/// Per watch thread; set at the start of every tick.
struct TickCpuBaseline {
  /// Added to by the tick's capture and detection work.
  std::uint64_t capture_ms = 0;
  std::uint64_t processing_ms = 0;
  /// 100-ns units, from the two functions below.
  std::uint64_t thread_cpu = 0;
  std::uint64_t process_cpu = 0;
};

/// The calling thread's baseline.
[[nodiscard]] TickCpuBaseline& tick_cpu_baseline() noexcept;

/// 100-ns units; 0 when the time cannot be read.
[[nodiscard]] std::uint64_t current_thread_cpu_time(platform::SystemSensors& sensors);
[[nodiscard]] std::uint64_t current_process_cpu_time(platform::SystemSensors& sensors);

/// Zeroes the tick's two millisecond counters and stores both CPU baselines.
void start_tick_baseline(platform::SystemSensors& sensors);

/// Milliseconds of CPU from `baseline` to `now` (100-ns units); 0 when time went back.
[[nodiscard]] std::uint64_t cpu_ms_since(std::uint64_t baseline, std::uint64_t now) noexcept;

/// " cap=<c>ms proc=<p>ms cpu=<t>ms pcpu=<q>ms": the tick's capture and
/// processing time, and thread and process CPU since the tick's baselines.
[[nodiscard]] std::string sample_thread_and_process_times(platform::SystemSensors& sensors);

/// Stores `next` in `field` and answers true, unless it already holds exactly that.
bool replace_if_changed(std::string& field, std::string_view next);

/// The "[PERF-MARK]" line for the start of a watch, or nothing with the
/// defaults (no probe mode, duplication on, nothing unrecognised). `raw` is
/// the variable's text as set (nothing when not set).
[[nodiscard]] std::optional<std::string> perf_probe_label(services::PerfProbeMode mode, bool eager_dxgi,
                                                          std::optional<std::string_view> raw,
                                                          std::int64_t utc_ms);

}  // namespace orvek::capture
