#pragma once
// Display figures on X11: the monitors come from the screen-capture side
// (RandR), refresh rates from the mode of the RandR output that shows a
// monitor, and the scaling from the desktop's Xft.dpi resource (an X server
// does not scale per window; without the resource the desktop is unscaled).

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/x11_screen_capture.h"
#include "platform/linux/x11_support.h"
#include "platform/system_sensors.h"

namespace orvek::platform::x11 {

inline constexpr std::uint32_t kUnscaledDpi = 96;

/// The Xft.dpi value of a resource-manager text, rounded; nothing without one.
[[nodiscard]] std::optional<std::uint32_t> parse_xft_dpi(std::string_view resources);

/// A mode's refresh rate in whole Hz; nothing when its timings are empty.
[[nodiscard]] std::optional<std::uint32_t> refresh_hz_of_mode(std::uint64_t dot_clock, std::uint32_t h_total,
                                                              std::uint32_t v_total, bool double_scan,
                                                              bool interlaced);

class X11DisplaySensors final : public DisplaySensors {
 public:
  /// `display_name` "" means $DISPLAY.
  explicit X11DisplaySensors(std::string display_name = {});

  [[nodiscard]] Result<std::uint32_t> window_dpi(WindowId window) override;
  [[nodiscard]] Result<std::int32_t> monitor_count() override;
  [[nodiscard]] Result<std::optional<MonitorId>> monitor_of_window(WindowId window) override;
  [[nodiscard]] Result<std::uint32_t> refresh_rate_of_window(WindowId window) override;
  [[nodiscard]] Result<std::uint32_t> primary_refresh_rate() override;

 private:
  /// Lock held.
  [[nodiscard]] Result<Display*> connection();
  [[nodiscard]] Result<std::uint32_t> refresh_of_monitor(MonitorId monitor);

  std::string display_name_;
  X11ScreenCapture screen_;
  std::mutex mutex_;
  Connection connection_;
};

}  // namespace orvek::platform::x11
