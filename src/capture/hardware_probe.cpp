/*
 * Asks the display and system sensors once each and turns every answer into a value, mostly paired
 * with a flag that says whether it was read. A sensor that fails leaves its fields at their
 * defaults and the probe goes on with the next. probe_hardware hands one result by reference to
 * probe_refresh and probe_power, which fill their own fields; probe_display_and_gpu works
 * independently of it.
 */
#include "capture/hardware_probe.h"

#include <algorithm>

namespace orvek::capture {

namespace {

constexpr std::uint64_t kMiB = 1024ULL * 1024;
constexpr std::uint64_t kGiB = 1024 * kMiB;
constexpr std::uint32_t kMinRefreshHz = 2;
constexpr std::uint32_t kMaxRefreshHz = 1000;
/// Below this the installed-memory figure is taken for a misreport.
constexpr std::uint64_t kMinInstalledKib = 512 * 1024;

// Too large a value stops at 4294967295 instead of wrapping to a small, believable one.
std::uint32_t clamp_u32(std::uint64_t value) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, UINT32_MAX));
}

/// value / unit rounded to the nearest whole unit, halves up.
std::uint64_t rounded_quotient(std::uint64_t value, std::uint64_t unit) {
  // Comparing the remainder avoids adding half a unit to value, which could overflow. With unit
  // 1024, 1535 gives 1 and 1536 gives 2.
  return value / unit + (value % unit >= unit / 2 ? 1 : 0);
}

void probe_refresh(platform::DisplaySensors& displays, platform::WindowId game_window, HardwareProbe& out) {
  // Starts as a failure so that having no window and failing to read its monitor both lead to the
  // primary display below.
  Result<std::uint32_t> hz = fail("display_query_failed", "no game window");
  out.refresh_source = RefreshSource::unreadable;
  if (game_window != 0) {
    hz = displays.refresh_rate_of_window(game_window);
    if (hz) out.refresh_source = RefreshSource::game_monitor;
  }
  if (!hz) {
    hz = displays.primary_refresh_rate();
    if (hz) out.refresh_source = RefreshSource::primary;
  }
  // The source is already set here, so a rate outside 2 to 1000 leaves has_refresh false but still
  // names where it was read. It does not cause a second try on the primary display.
  if (hz && *hz >= kMinRefreshHz && *hz <= kMaxRefreshHz) {
    out.has_refresh = true;
    out.refresh_hz = *hz;
  }
}

void probe_power(platform::SystemSensors& sensors, HardwareProbe& out) {
  const auto power = sensors.power_status();
  if (!power) {
    out.ac_line = AcLine::unknown;
    out.battery = BatteryState::unknown;
    return;
  }
  using Source = platform::PowerStatus::Source;
  using Battery = platform::PowerStatus::Battery;
  out.ac_line = power->source == Source::battery ? AcLine::battery
                : power->source == Source::mains ? AcLine::mains
                                                 : AcLine::unknown;
  switch (power->battery) {
    case Battery::none:
      out.battery = BatteryState::none;
      break;
    case Battery::present:
      // A percentage above 100 is treated as unknown charge, which also guarantees that the cast
      // to 8 bits loses nothing.
      if (power->battery_percent && *power->battery_percent <= 100) {
        out.battery = BatteryState::known_charge;
        out.battery_percent = static_cast<std::uint8_t>(*power->battery_percent);
      } else {
        out.battery = BatteryState::unknown_charge;
      }
      break;
    case Battery::unknown:
      out.battery = BatteryState::unknown;
      break;
  }
}

}  // namespace

DisplayProbe probe_display_and_gpu(platform::DisplaySensors& displays, platform::SystemSensors& sensors,
                                   platform::WindowId game_window) {
  DisplayProbe out;
  if (game_window != 0) {
    if (const auto dpi = displays.window_dpi(game_window); dpi && *dpi != 0) {
      out.has_dpi_scale = true;
      // The division drops the fraction: 100 DPI gives 10000 / 96 = 104.
      out.dpi_scale_percent = clamp_u32(static_cast<std::uint64_t>(*dpi) * 100 / 96);
    }
  }
  if (const auto monitors = displays.monitor_count(); monitors && *monitors >= 1) {
    out.has_monitor_count = true;
    out.monitor_count = *monitors;
  }
  if (const auto adapters = sensors.graphics_adapters()) {
    // The limit applies to adapters looked at, software ones included: with 3 software adapters
    // among the first 16, at most 13 are counted.
    const std::size_t probed = std::min<std::size_t>(adapters->size(), kMaxProbedAdapters);
    for (std::size_t i = 0; i < probed; ++i) {
      const platform::GraphicsAdapter& adapter = (*adapters)[i];
      if (adapter.is_software) continue;
      // The count is still 0 only at the first hardware adapter, so later ones do not replace its
      // vendor.
      if (out.hardware_adapter_count == 0) out.gpu_vendor_id = adapter.vendor_id;
      ++out.hardware_adapter_count;
    }
    out.has_gpu = out.hardware_adapter_count > 0;
  }
  return out;
}

HardwareProbe probe_hardware(platform::DisplaySensors& displays, platform::SystemSensors& sensors,
                             platform::WindowId game_window, std::int32_t dpi_flag, std::int32_t dpi_value) {
  HardwareProbe out;
  out.dpi_flag = dpi_flag;
  out.dpi_value = dpi_value;
  out.logical_processors = sensors.logical_processor_count();
  // A running machine has at least one processor, so 0 is taken as not read; the core count below
  // follows the same rule.
  out.has_logical_processors = out.logical_processors != 0;
  probe_refresh(displays, game_window, out);
  probe_power(sensors, out);
  out.cores = sensors.physical_core_count();
  out.has_cores = out.cores != 0;
  if (const auto ram = sensors.physical_memory_bytes()) {
    out.has_ram = true;
    out.ram_gib = clamp_u32(rounded_quotient(*ram, kGiB));
  }
  if (const auto kib = sensors.installed_memory_kib(); kib && *kib >= kMinInstalledKib) {
    out.has_installed_ram = true;
    // This figure is in KiB, so the unit for one GiB is 1024 * 1024: 16777216 KiB gives 16. The
    // smallest accepted figure, 524288 KiB, is exactly half a unit and rounds up to 1, so an
    // accepted figure is never reported as 0.
    out.installed_ram_gib = clamp_u32(rounded_quotient(*kib, kMiB));
  }
  return out;
}

}  // namespace orvek::capture
