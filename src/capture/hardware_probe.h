#pragma once
// Two one-shot probes that describe the player's machine for the rig
// profile: the game window's display scaling, the monitors and the graphics
// vendor; and the processors, memory, refresh rate and power source. A value
// that cannot be read is marked absent; neither probe fails or logs.

#include <cstdint>

#include "platform/system_sensors.h"
#include "platform/window_id.h"

namespace orvek::capture {

struct DisplayProbe {
  bool has_dpi_scale = false;
  /// DPI × 100 / 96: 96 -> 100, 120 -> 125, 144 -> 150.
  std::uint32_t dpi_scale_percent = 0;
  bool has_monitor_count = false;
  std::int32_t monitor_count = 0;
  bool has_gpu = false;
  /// Of the first hardware adapter.
  std::uint32_t gpu_vendor_id = 0;
  /// Hardware adapters among the first 16.
  std::uint32_t hardware_adapter_count = 0;

  friend bool operator==(const DisplayProbe&, const DisplayProbe&) = default;
};

enum class RefreshSource : std::uint8_t { game_monitor = 0, primary = 1, unreadable = 2 };
enum class AcLine : std::uint8_t { battery = 0, mains = 1, unknown = 2 };
enum class BatteryState : std::uint8_t { none = 0, known_charge = 1, unknown_charge = 2, unknown = 3 };

struct HardwareProbe {
  bool has_logical_processors = false;
  std::uint32_t logical_processors = 0;
  bool has_cores = false;
  std::uint32_t cores = 0;
  bool has_ram = false;
  std::uint32_t ram_gib = 0;
  bool has_installed_ram = false;
  std::uint32_t installed_ram_gib = 0;
  bool has_refresh = false;
  std::uint32_t refresh_hz = 0;
  RefreshSource refresh_source = RefreshSource::unreadable;
  AcLine ac_line = AcLine::unknown;
  BatteryState battery = BatteryState::unknown;
  std::uint8_t battery_percent = 0;
  /// Handed in by the caller and kept as they are.
  std::int32_t dpi_flag = 0;
  std::int32_t dpi_value = 0;

  friend bool operator==(const HardwareProbe&, const HardwareProbe&) = default;
};

inline constexpr std::uint32_t kMaxProbedAdapters = 16;

/// `game_window` is the cached game window (0: none).
[[nodiscard]] DisplayProbe probe_display_and_gpu(platform::DisplaySensors& displays,
                                                 platform::SystemSensors& sensors, platform::WindowId game_window);

[[nodiscard]] HardwareProbe probe_hardware(platform::DisplaySensors& displays, platform::SystemSensors& sensors,
                                           platform::WindowId game_window, std::int32_t dpi_flag,
                                           std::int32_t dpi_value);

}  // namespace orvek::capture
