#pragma once
// The watch's health: about once a minute, and once more when the watch loop
// ends, the counters, memory, CPU and window figures become two lines of the
// debug log and one "watch_health" telemetry event. Also the per-tick
// bookkeeping the watch loop does for it, and the return of the process
// priority when a watch loop ends.
//
// Everything here runs on the watch thread except what the sources and sinks
// reach. The OCR totals, the OCR class slot and the priority lock are
// separate locks, never held together, and no lock is held while a line is
// written or an event is queued.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "capture/cpu_sensor.h"
#include "capture/health_counters.h"
#include "capture/ocr_class_stats.h"
#include "capture/window_sensor.h"
#include "core/guarded.h"
#include "platform/system_sensors.h"

namespace orvek::capture {

inline constexpr std::int64_t kHealthSnapshotEveryMs = 60'000;

/// The round counter and committed score recorded when a watch was stopped.
struct LastStopRecord {
  std::uint32_t round = 0;
  std::string score;
};

struct CardHostState {
  /// The native overlay host window exists.
  bool host_exists = false;
  bool host_visible = false;
  /// The fallback web-view overlay window is shown.
  bool fallback_visible = false;
};

struct CaptureLatencyTake {
  /// Frames measured since the last take, and the largest latency among them.
  std::uint64_t frames = 0;
  std::uint64_t max_ms = 0;
  /// The newest latency, only read.
  std::uint64_t last_ms = 0;
};

/// What the snapshot reads from the subsystems around it. An unset function
/// reads as nothing (zero, empty, "no", "?-?").
struct HealthSources {
  /// Takes the graphics-capture frame count and maximum latency.
  std::function<CaptureLatencyTake()> take_capture_latency;
  /// Writes the runtime log lost since its last reopen.
  std::function<std::uint64_t()> lost_log_writes;
  /// "en", "tr", "xx" or "no".
  std::function<std::string()> ocr_language_class;
  std::function<std::uint32_t()> round_counter;
  /// "A-B" or "?-?".
  std::function<std::string()> committed_score;
  /// Takes (and clears) the last-stop record.
  std::function<std::optional<LastStopRecord>()> take_last_stop;
  std::function<CardHostState()> card_hosts;
  /// The current watch generation.
  std::function<std::uint64_t()> watch_generation;
  /// Whether the system sensor is switched on.
  std::function<bool()> sys_sensor_enabled;
};

/// Where the snapshot goes.
struct HealthSinks {
  /// One line of the per-watch debug log.
  std::function<void(std::string_view)> write_debug_line;
  /// The "watch_health" event: ticks that did OCR work, the other ticks, the
  /// round number and the summary.
  std::function<void(std::uint32_t processed, std::uint32_t skipped, std::uint32_t round, std::string summary)>
      record_watch_health;
};

/// One tick's figures for the end-of-tick accounting.
struct TickAccounting {
  OcrClassStats ocr{};
  bool made_ocr_call = false;
  bool under_ocr_pressure = false;
  std::uint64_t wall_ms = 0;
};

class WatchHealth {
 public:
  WatchHealth(platform::SystemSensors& sensors, CpuSensor& cpu, WindowSensor& window, WindowStateSampler& sampler,
              HealthSources sources, HealthSinks sinks);
  WatchHealth(const WatchHealth&) = delete;
  WatchHealth& operator=(const WatchHealth&) = delete;

  /// At every watch start, before the watch loop runs.
  void reset_watch_health();

  /// Builds and publishes one snapshot for tick number `tick`. A final
  /// snapshot with no tick since the last one publishes nothing. Watch thread.
  void build_health_snapshot(std::uint64_t tick, bool is_final);

  /// The start of a tick: tick number, CPU baselines, window sample, tick
  /// count, and the periodic snapshot when a minute has passed. Returns the
  /// tick number.
  std::uint64_t begin_tick(platform::WindowId game_window);
  /// The end of a tick: OCR totals, OCR and pressure ticks, tick time and CPU.
  void end_tick(const TickAccounting& tick);

  /// The watch loop's start: remembers the OCR class for the final snapshot
  /// and lowers the watch thread's priority (and the process's, where the
  /// system can raise it again).
  void start_watch_loop(std::string ocr_class);
  /// Every way out of the watch loop: the final snapshot while the loop's
  /// generation is still current, then the priority restore.
  void finish_watch_loop(std::uint64_t generation);
  /// Returns the process to normal priority unless a newer watch owns it.
  void restore_process_priority(std::uint64_t generation);

  [[nodiscard]] OcrClassTotals& ocr_totals() noexcept { return ocr_totals_; }
  [[nodiscard]] std::int64_t last_snapshot_ms() const noexcept { return last_snapshot_ms_.load(); }

  void reset_for_test();
  void poison_ocr_class_for_test() { ocr_class_.poison_for_test(); }

 private:
  [[nodiscard]] static std::int64_t app_clock_ms() noexcept;
  [[nodiscard]] std::string current_ocr_class() const;
  [[nodiscard]] std::string card_host_text() const;

  platform::SystemSensors& sensors_;
  CpuSensor& cpu_;
  WindowSensor& window_;
  WindowStateSampler& sampler_;
  const HealthSources sources_;
  const HealthSinks sinks_;

  OcrClassTotals ocr_totals_;
  std::atomic<std::int64_t> last_snapshot_ms_{0};
  core::Guarded<std::string> ocr_class_;
  std::mutex priority_mutex_;
};

}  // namespace orvek::capture
