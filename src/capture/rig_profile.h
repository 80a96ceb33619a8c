#pragma once
// Once per watch, on its first captured frame, the machine description goes
// into the runtime log (never into telemetry): the operating-system build,
// the capture path and its border consent, the graphics vendor, the frame
// size and scaling, the monitors, the languages and the game's display mode,
// then the processor, memory, refresh rate and power.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "capture/hardware_probe.h"
#include "capture/rig_text.h"
#include "platform/registry.h"
#include "platform/system_sensors.h"

namespace orvek::capture {

/// Where the operating system keeps its version values.
inline constexpr const char* kWindowsVersionKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

struct WindowsVersion {
  std::optional<std::string> current_build;
  /// The update build revision.
  std::optional<std::uint32_t> ubr;
  std::optional<std::string> display_version;

  friend bool operator==(const WindowsVersion&, const WindowsVersion&) = default;
};

/// The three values; a value that is missing, of another type, or a text
/// longer than 63 UTF-16 units is absent. Any thread.
[[nodiscard]] WindowsVersion read_windows_version(platform::Registry& registry);

/// The build number of a `CurrentBuild` text: trimmed, an optional "+", then
/// decimal digits that fit 32 bits; anything else gives nothing.
[[nodiscard]] std::optional<std::uint32_t> parse_build_number(std::string_view text);

/// "nv", "amd", "intel", "ms" or "oth" for a PCI vendor id.
[[nodiscard]] std::string_view gpu_vendor_class(std::uint32_t vendor_id) noexcept;

/// What the profile reads from the subsystems around it. Unset functions
/// read as absent or 0.
struct RigSources {
  /// The cached game window (0: none).
  std::function<platform::WindowId()> game_window;
  std::function<bool()> wgc_supported;
  /// 0 unknown, 1 suppressed, 2 denied.
  std::function<std::uint8_t()> border_state;
  std::function<bool()> border_last_resort;
  /// Whether the UI language is English.
  std::function<bool()> ui_language_is_english;
  /// "en", "tr", "xx" or "no".
  std::function<std::string()> ocr_language_class;
  /// The game's display-mode code from its settings file.
  std::function<std::optional<std::uint8_t>()> display_mode;
};

class RigProfiler {
 public:
  RigProfiler(platform::Registry& registry, platform::DisplaySensors& displays, platform::SystemSensors& sensors,
              RigSources sources);
  RigProfiler(const RigProfiler&) = delete;
  RigProfiler& operator=(const RigProfiler&) = delete;

  /// After every captured frame: builds the profile when this is the first
  /// frame of watch `generation`, so each watch logs it once. Watch thread.
  void note_captured_frame(std::uint64_t generation, std::uint32_t width, std::uint32_t height);

  /// Builds and logs the profile for a frame of this size.
  void build_rig_profile(std::uint32_t width, std::uint32_t height);

  /// The profile record as build_rig_profile collects it.
  [[nodiscard]] RigProfile collect(std::uint32_t width, std::uint32_t height);

  [[nodiscard]] std::uint64_t last_generation() const noexcept { return last_generation_.load(); }
  void reset_for_test() noexcept { last_generation_.store(0); }

 private:
  platform::Registry& registry_;
  platform::DisplaySensors& displays_;
  platform::SystemSensors& sensors_;
  const RigSources sources_;
  /// The highest watch generation that has built a profile; only grows.
  std::atomic<std::uint64_t> last_generation_{0};
};

}  // namespace orvek::capture
