#pragma once
// The screen side of capture on X11: monitors come from RandR (the whole
// screen as one monitor when RandR has none), a duplication reads one
// monitor's area of the root window through a reused shared-memory segment,
// and the display grab is a plain XGetImage.
//
// A duplication owns its own connection; the monitor list and the display
// grab share one connection behind a lock.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/frame_grabber.h"
#include "platform/linux/x11_support.h"

namespace orvek::platform::x11 {

/// The id of the whole screen when RandR lists no monitor.
inline constexpr MonitorId kWholeScreenMonitor = 1;

class X11ScreenCapture final : public ScreenCaptureBackend {
 public:
  /// `display_name` "" means $DISPLAY.
  explicit X11ScreenCapture(std::string display_name = {});

  [[nodiscard]] Result<std::vector<MonitorInfo>> list_monitors() override;
  [[nodiscard]] Result<std::optional<MonitorId>> monitor_for_window(WindowId window) override;
  [[nodiscard]] tl::expected<std::unique_ptr<DesktopDuplication>, DuplicationError> duplicate(
      const MonitorInfo& monitor) override;
  [[nodiscard]] Result<RgbaImage> grab_display(const MonitorInfo& monitor) override;

 private:
  [[nodiscard]] Result<Display*> shared_connection();

  std::string display_name_;
  std::mutex mutex_;
  Connection connection_;
};

/// The monitor that overlaps `window` most; when none overlaps, the one
/// closest to it; none for an empty list.
[[nodiscard]] std::optional<MonitorId> nearest_monitor(const Rect& window, const std::vector<MonitorInfo>& monitors);

}  // namespace orvek::platform::x11
