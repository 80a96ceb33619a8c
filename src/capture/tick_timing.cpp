/*
 * Measures what one watch tick costs and words the start-of-watch probe note. start_tick_baseline
 * fills a thread-local record, and later CPU readings have it subtracted from them, so it has to
 * run first and on the same thread that samples. The capture and processing counters are only
 * zeroed and printed here.
 */
#include "capture/tick_timing.h"

#include <fmt/format.h>

#include "services/env_reader.h"

namespace orvek::capture {

TickCpuBaseline& tick_cpu_baseline() noexcept {
  thread_local TickCpuBaseline baseline;
  return baseline;
}

std::uint64_t current_thread_cpu_time(platform::SystemSensors& sensors) {
  return sensors.thread_cpu_time().value_or(0);
}

std::uint64_t current_process_cpu_time(platform::SystemSensors& sensors) {
  return sensors.process_cpu_time().value_or(0);
}

void start_tick_baseline(platform::SystemSensors& sensors) {
  TickCpuBaseline& baseline = tick_cpu_baseline();
  baseline.capture_ms = 0;
  baseline.processing_ms = 0;
  baseline.thread_cpu = current_thread_cpu_time(sensors);
  baseline.process_cpu = current_process_cpu_time(sensors);
}

std::uint64_t cpu_ms_since(std::uint64_t baseline, std::uint64_t now) noexcept {
  // Testing the order first keeps the unsigned subtraction from wrapping. 10,000 units of 100 ns
  // make one millisecond and the remainder is dropped, so a difference of 19,999 gives 1.
  return now < baseline ? 0 : (now - baseline) / 10'000;
}

std::string sample_thread_and_process_times(platform::SystemSensors& sensors) {
  const TickCpuBaseline& baseline = tick_cpu_baseline();
  const std::uint64_t thread_ms = cpu_ms_since(baseline.thread_cpu, current_thread_cpu_time(sensors));
  const std::uint64_t process_ms = cpu_ms_since(baseline.process_cpu, current_process_cpu_time(sensors));
  return fmt::format(" cap={}ms proc={}ms cpu={}ms pcpu={}ms", baseline.capture_ms, baseline.processing_ms,
                     thread_ms, process_ms);
}

bool replace_if_changed(std::string& field, std::string_view next) {
  if (field == next) return false;
  field.assign(next);
  return true;
}

std::optional<std::string> perf_probe_label(services::PerfProbeMode mode, bool eager_dxgi,
                                            std::optional<std::string_view> raw, std::int64_t utc_ms) {
  const bool is_off = mode == services::PerfProbeMode::Off;
  // Text counts as unrecognised only when the mode came out Off although the variable holds valid,
  // non-blank UTF-8. Dereferencing `raw` further down relies on this test having found a value.
  const bool unrecognised =
      is_off && raw && services::is_valid_utf8(*raw) && !services::trim_white_space(*raw).empty();
  if (is_off && eager_dxgi && !unrecognised) return std::nullopt;
  std::string line = fmt::format("[PERF-MARK] probe={} eager_dxgi={} utc_ms={}", services::perf_probe_mode_name(mode),
                                 eager_dxgi ? "on" : "off", utc_ms);
  if (unrecognised) {
    line += fmt::format(" — ORVEK_PERF_PROBE='{}' TANINMADI (capture-only|score-off|idle), prob kapalı", *raw);
  }
  return line;
}

}  // namespace orvek::capture
