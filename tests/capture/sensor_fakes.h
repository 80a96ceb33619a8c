/*
 * Stands in for the machine behind the sensor interfaces: an override hands back a field, a map
 * lookup or a fixed failure, so a test decides what the code under test sees. Nothing is cached,
 * so a field changed between two calls shows up in the next one. Lookups by window differ for an
 * unknown id: DPI and refresh rate fail, the monitor comes back empty and the status comes back as
 * a default value. Lowering the thread priority and restoring the process priority are also
 * counted.
 */
#pragma once
// Scriptable system, display and window sensors for the health and rig tests.
// Plain fields: the tests set them before the code under test reads them.

#include <map>
#include <optional>
#include <vector>

#include "platform/system_sensors.h"
#include "platform/window_finder.h"

namespace orvek::test {

// Left untouched, the usage readings succeed with zeros, while memory size and power fail until a
// test supplies them.
class FakeSystemSensors final : public platform::SystemSensors {
 public:
  Result<platform::ProcessMemory> memory = platform::ProcessMemory{};
  // Empty means the time could not be read, which is not the same as a reading of 0.
  std::optional<std::uint64_t> thread_cpu = 0;
  std::optional<std::uint64_t> process_cpu = 0;
  Result<platform::SystemCpuTimes> cpu_times = platform::SystemCpuTimes{};
  Result<std::vector<platform::GraphicsAdapter>> adapters = std::vector<platform::GraphicsAdapter>{};
  std::uint32_t logical = 0;
  std::uint32_t cores = 0;
  Result<std::uint64_t> ram = fail("memory_query_failed");
  Result<std::uint64_t> installed_kib = fail("memory_query_failed");
  Result<platform::PowerStatus> power = fail("power_query_failed");
  Status lower_thread = {};
  // Fails by default, so a plain test already runs with a process priority that cannot be lowered.
  Status lower_process = fail("priority_unsupported");
  Result<platform::PriorityRestore> restore = platform::PriorityRestore::unchanged;
  int thread_lowered = 0;
  int restores = 0;

  Result<platform::ProcessMemory> process_memory() override { return memory; }
  std::optional<std::uint64_t> thread_cpu_time() override { return thread_cpu; }
  std::optional<std::uint64_t> process_cpu_time() override { return process_cpu; }
  Result<platform::SystemCpuTimes> system_cpu_times() override { return cpu_times; }
  Result<std::vector<platform::GraphicsAdapter>> graphics_adapters() override { return adapters; }
  std::uint32_t logical_processor_count() override { return logical; }
  std::uint32_t physical_core_count() override { return cores; }
  Result<std::uint64_t> physical_memory_bytes() override { return ram; }
  Result<std::uint64_t> installed_memory_kib() override { return installed_kib; }
  Result<platform::PowerStatus> power_status() override { return power; }
  // The count goes up before the scripted status is returned, so a refused attempt counts too.
  Status lower_current_thread_priority() override {
    ++thread_lowered;
    return lower_thread;
  }
  Status lower_process_priority() override { return lower_process; }
  // Counts calls whatever the outcome, so a test can prove that no restore was tried.
  Result<platform::PriorityRestore> restore_process_priority() override {
    ++restores;
    return restore;
  }
};

class FakeDisplaySensors final : public platform::DisplaySensors {
 public:
  /// Per window; a window not listed is gone.
  std::map<platform::WindowId, std::uint32_t> dpi;
  std::map<platform::WindowId, platform::MonitorId> monitor;
  std::map<platform::WindowId, std::uint32_t> window_refresh;
  Result<std::int32_t> monitors = 1;
  Result<std::uint32_t> primary_refresh = fail("display_query_failed");

  Result<std::uint32_t> window_dpi(platform::WindowId window) override {
    const auto found = dpi.find(window);
    if (found == dpi.end()) return fail("window_gone");
    return found->second;
  }
  Result<std::int32_t> monitor_count() override { return monitors; }
  Result<std::optional<platform::MonitorId>> monitor_of_window(platform::WindowId window) override {
    const auto found = monitor.find(window);
    // Having no monitor is a successful answer holding an empty optional, not an error as in
    // window_dpi.
    if (found == monitor.end()) return std::optional<platform::MonitorId>();
    return std::optional<platform::MonitorId>(found->second);
  }
  Result<std::uint32_t> refresh_rate_of_window(platform::WindowId window) override {
    const auto found = window_refresh.find(window);
    if (found == window_refresh.end()) return fail("window_gone");
    return found->second;
  }
  Result<std::uint32_t> primary_refresh_rate() override { return primary_refresh; }
};

/// Windows by id with their state, and which one has the focus.
class FakeWindowStates final : public platform::WindowFinder {
 public:
  std::map<platform::WindowId, platform::WindowStatus> windows;
  // 0 is still returned as a success; a test that wants a focused window sets this to a key of
  // `windows`.
  platform::WindowId foreground = 0;

  Result<std::vector<platform::TopLevelWindow>> list_windows() override { return fail("window_list_failed"); }
  Result<platform::WindowStatus> window_status(platform::WindowId window) override {
    const auto found = windows.find(window);
    // An unknown id yields a default status as a success, so callers see a state and not an error.
    return found == windows.end() ? platform::WindowStatus{} : found->second;
  }
  Result<platform::WindowId> foreground_window() override { return foreground; }
  Result<platform::Rect> client_rect_on_screen(platform::WindowId) override { return fail("window_query_failed"); }
};

}  // namespace orvek::test
