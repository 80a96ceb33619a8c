#pragma once
// The system CPU sensor of the health snapshot: once a minute it compares a
// fresh sample of the machine with the one the previous run (or the watch
// start) left behind, and answers where the CPU went. Its text goes only to
// the local debug log.
//
// Locks: the previous-sample slot, the web-view registry and the breakdown
// slot, each held briefly and never two at once (the registry is copied
// before the breakdown slot is written).

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "capture/cpu_figures.h"
#include "capture/hidden_commands.h"
#include "capture/webview_processes.h"
#include "core/guarded.h"
#include "platform/process_probe.h"
#include "platform/system_sensors.h"

namespace orvek::capture {

class CpuSensor {
 public:
  struct Options {
    /// This program's process id, the root of its process tree.
    std::uint64_t own_pid = 0;
    /// Whether this system's web views run in processes the snapshot flags as
    /// web-view processes. Where they do not, the web-view figures cannot be
    /// told apart from other children and are written as unknown.
    bool webview_processes_measurable = false;
  };

  CpuSensor(platform::SystemSensors& sensors, platform::ProcessProbe& processes, HiddenCommands& children,
            WebViewRegistry& registry, Options options);
  CpuSensor(const CpuSensor&) = delete;
  CpuSensor& operator=(const CpuSensor&) = delete;

  /// Reads the clocks, the machine's CPU times, this process's CPU time and
  /// the process list; each part may fail on its own.
  [[nodiscard]] SystemCpuSample sample_system_cpu();

  /// One sensor run against the previous sample (which it then replaces);
  /// refreshes the web-view breakdown. `tick_cpu_ms_sum` and `tick_ms_sum`
  /// are the program's CPU and wall time inside its ticks. Watch thread.
  [[nodiscard]] std::string sample_cpu_sensor(std::uint64_t tick_cpu_ms_sum, std::uint64_t tick_ms_sum);

  /// The breakdown of the last run as text, leaving the slot empty.
  [[nodiscard]] std::optional<std::string> take_wv2_breakdown();

  /// At a watch start: logs the legend, drops stale child records and a stale
  /// breakdown, takes the baseline sample and allows a saturation detail at once.
  void start_watch();

  /// The line that explains the sensor's fields.
  [[nodiscard]] static std::string legend();

  void reset_for_test();
  void poison_previous_for_test() { previous_.poison_for_test(); }
  void poison_breakdown_for_test() { breakdown_.poison_for_test(); }

 private:
  /// Whether this run may add the saturation detail (at most once per 50 s).
  [[nodiscard]] bool claim_detail(std::uint64_t now_ms);
  void refresh_breakdown(const SystemCpuSample& previous, const SystemCpuSample& current);

  platform::SystemSensors& sensors_;
  platform::ProcessProbe& processes_;
  HiddenCommands& children_;
  WebViewRegistry& registry_;
  const Options options_;

  core::Guarded<std::optional<SystemCpuSample>> previous_;
  /// App-clock ms of the last saturation detail; 0 = none this watch.
  std::atomic<std::uint64_t> last_detail_ms_{0};
  core::Guarded<std::optional<WebViewBreakdown>> breakdown_;
};

}  // namespace orvek::capture
