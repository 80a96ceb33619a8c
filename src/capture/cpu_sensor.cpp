/*
 * Turns pairs of machine samples into one line of CPU figures for the log. start_watch stores a
 * baseline sample; sample_cpu_sensor then takes a fresh sample, swaps it into the previous_ slot
 * and works out its shares from the two. The same pair feeds refresh_breakdown, whose result waits
 * in the breakdown_ slot until take_wv2_breakdown collects it. With no previous sample, only the
 * tick ratio and the sensor's own cost are filled in.
 */
#include "capture/cpu_sensor.h"

#include <chrono>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/log.h"

namespace orvek::capture {

CpuSensor::CpuSensor(platform::SystemSensors& sensors, platform::ProcessProbe& processes, HiddenCommands& children,
                     WebViewRegistry& registry, Options options)
    : sensors_(sensors), processes_(processes), children_(children), registry_(registry), options_(options) {}

SystemCpuSample CpuSensor::sample_system_cpu() {
  SystemCpuSample sample;
  // The monotonic clock gives the elapsed time between samples, while the wall clock is kept on
  // the file-time scale so that process creation times can be compared with it.
  sample.time_ms = static_cast<std::uint64_t>(core::monotonic_ms());
  sample.wall_filetime = filetime_of_unix_ms(core::wall_clock_ms());
  if (const auto times = sensors_.system_cpu_times()) {
    sample.times_valid = true;
    sample.idle = times->idle;
    sample.kernel = times->kernel;
    sample.user = times->user;
  }
  // A negative reading counts as missing, because the cast to unsigned would turn it into an
  // enormous CPU time.
  if (const auto own = sample_own_cpu_time(processes_); own && *own >= 0) {
    sample.own_cpu = static_cast<std::uint64_t>(*own);
  }
  sample.processes = snapshot_processes(processes_);
  return sample;
}

bool CpuSensor::claim_detail(std::uint64_t now_ms) {
  const std::uint64_t last = last_detail_ms_.load();
  // Zero stands for no detail yet, so a claim made at time 0 is stored as 1. After a claim at
  // 100000 ms, 149999 is refused and 150000 is accepted.
  if (last != 0 && now_ms - last < kSaturationDetailEveryMs) return false;
  last_detail_ms_.store(std::max<std::uint64_t>(now_ms, 1));
  return true;
}

void CpuSensor::refresh_breakdown(const SystemCpuSample& previous, const SystemCpuSample& current) {
  if (!previous.processes || !current.processes || breakdown_.is_damaged()) return;
  const WebViewRegistryMap registry = registry_.copy();
  const auto tree = collect_descendant_pids(*current.processes, options_.own_pid);
  // Clearing the slot here keeps a breakdown from an earlier run from being handed out as this
  // run's. The return above, taken when a process list is missing, leaves the slot as it was.
  if (!options_.webview_processes_measurable || tree.empty() || current.time_ms <= previous.time_ms) {
    breakdown_.assign(std::nullopt);
    return;
  }
  breakdown_.assign(compute_wv2_breakdown(previous, current, tree, registry, options_.own_pid));
}

std::string CpuSensor::sample_cpu_sensor(std::uint64_t tick_cpu_ms_sum, std::uint64_t tick_ms_sum) {
  const auto started = std::chrono::steady_clock::now();
  const std::vector<platform::ChildCpu> finished = children_.take_sensor_log();
  SystemCpuSample current = sample_system_cpu();

  CpuFigures figures;
  // 300 ms of CPU in 1000 ms of ticks gives 0.3; without tick time the figure stays absent, which
  // also avoids dividing by zero.
  if (tick_ms_sum != 0) figures.bulma = static_cast<double>(tick_cpu_ms_sum) / static_cast<double>(tick_ms_sum);

  // A damaged slot drops this sample too: the next run compares with nothing.
  std::optional<SystemCpuSample> previous;
  if (!previous_.is_damaged()) {
    previous_.write([&](std::optional<SystemCpuSample>& slot) {
      // The old sample is moved out and the new one copied in during a single write, since current
      // is still needed below.
      previous = std::move(slot);
      slot = current;
    });
  }
  if (previous) {
    const std::uint64_t elapsed = current.time_ms > previous->time_ms ? current.time_ms - previous->time_ms : 0;
    figures.sys_cpu = system_busy_share(*previous, current);
    // The saturation test comes first, so a calm run does not use up the 50-second allowance.
    const bool with_details = is_saturated(figures.sys_cpu, figures.bulma) && claim_detail(current.time_ms);
    if (elapsed != 0 && previous->own_cpu && current.own_cpu) {
      // A counter that went down reads as 0 instead of wrapping around. Three seconds of CPU over
      // a 60-second interval is 5 % of one core.
      const std::uint64_t own = *current.own_cpu > *previous->own_cpu ? *current.own_cpu - *previous->own_cpu : 0;
      figures.orvek_1c = one_core_share(own, elapsed);
    }
    if (previous->processes && current.processes) {
      ProcessAttribution shares =
          attribute_processes(*previous, current, finished, options_.own_pid, with_details);
      if (options_.webview_processes_measurable) figures.webview = shares.webview;
      figures.children = shares.children;
      figures.classes = std::move(shares.classes);
      figures.processes = std::move(shares.processes);
    }
    refresh_breakdown(*previous, current);
  }
  // Covers draining the child log, sampling and all the arithmetic, but not formatting the text.
  figures.sens_us = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count());
  return format_sensor_text(figures);
}

std::optional<std::string> CpuSensor::take_wv2_breakdown() {
  const std::optional<WebViewBreakdown> taken = breakdown_.take();
  if (!taken) return std::nullopt;
  return format_wv2_breakdown(*taken);
}

std::string CpuSensor::legend() {
  // The thresholds come from the constants in argument order, which is why kStarvedBulma is passed
  // twice.
  return fmt::format(
      "[SYS-SENSOR] alanlar: sys_cpu = sistem geneli boşta-dışı ZAMAN payı (GetSystemTimes; PerfMon "
      "'İşlemci(_Total)\\% İşlemci Zamanı' ile aynı tanım) — Görev Yöneticisi'nin 'CPU' sütunu DEĞİL (o '% İşlemci "
      "Kullanılabilirliği': frekansla ölçekli, turbo'da yüksek / güç tasarrufunda düşük gösterir) · bulma = tik içi "
      "ORVEK işlemcisi ÷ tik duvar süresi (uyku hariç; < {:.1f} açlık) · orvek_1c / wv2_1c / cocuk_1c = TEK "
      "çekirdeğin yüzdesi (uyku dahil) · doygunluk: sys_cpu ≥ %{} ya da bulma < {:.1f} — yalnız yerel log",
      kStarvedBulma, kSaturatedSysCpu, kStarvedBulma);
}

void CpuSensor::start_watch() {
  log::write(log::Level::info, "", legend());
  (void)children_.take_sensor_log();
  (void)take_wv2_breakdown();
  // Taken after the child log is drained: finished children always count, so records from before
  // the watch would otherwise be charged to the first interval.
  SystemCpuSample baseline = sample_system_cpu();
  previous_.assign(std::move(baseline));
  last_detail_ms_.store(0);
}

void CpuSensor::reset_for_test() {
  previous_.reset_for_test();
  breakdown_.reset_for_test();
  last_detail_ms_.store(0);
}

}  // namespace orvek::capture
