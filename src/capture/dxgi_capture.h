#pragma once
// The second capture back end: the whole image of the monitor that shows the
// game, with that monitor's desktop origin so the capture chain can cut the
// game's client area out. The watch loop arms it at each watch start; it is
// re-created at once after access is lost and lazily, with a back-off, after
// a failed creation; the stop, sign-out and expired-login paths release it.
//
// The duplication record has its own lock; the requested target has another.
// Neither is held while the other is taken, nor while the back end works.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "capture/capture_frame.h"
#include "core/guarded.h"
#include "core/result.h"
#include "platform/frame_grabber.h"

namespace orvek::capture {

/// The target of the last initialisation.
struct DxgiTarget {
  enum class Kind { cleared, any_monitor, monitor };
  Kind kind = Kind::cleared;
  platform::MonitorId monitor = 0;

  friend bool operator==(const DxgiTarget&, const DxgiTarget&) = default;
};

struct DxgiFrame {
  CaptureFrame frame;
  /// Desktop coordinates of the duplicated monitor's top-left corner.
  std::int32_t origin_x = 0;
  std::int32_t origin_y = 0;
};

struct DxgiHooks {
  /// The game window when one is known (the window detection's answer).
  std::function<std::optional<platform::WindowId>()> game_window;
  /// Sends a capture error code to telemetry once per watch.
  std::function<void(std::string_view code)> record_capture_error;
};

class DxgiCapture {
 public:
  DxgiCapture(platform::ScreenCaptureBackend& backend, DxgiHooks hooks);
  ~DxgiCapture();
  DxgiCapture(const DxgiCapture&) = delete;
  DxgiCapture& operator=(const DxgiCapture&) = delete;

  /// Watch start: duplication may be created again, with a fresh back-off.
  void arm();

  /// Creates the duplication of `target` (the first attached monitor when it
  /// is none or not found). Errors (detail is the message): "capture_dxgi_init_failed",
  /// "capture_dxgi_poisoned", "capture_dxgi_disarmed" (the watch stopped meanwhile).
  [[nodiscard]] Status init_dxgi_duplication(std::optional<platform::MonitorId> target);

  /// One image of the duplicated monitor, or none when nothing changed.
  /// Errors: "capture_dxgi_not_initialized", "capture_dxgi_access_lost",
  /// "capture_dxgi_poisoned", "capture_dxgi_failed", or an initialisation
  /// error of a lazy re-creation. Watch thread.
  [[nodiscard]] Result<std::optional<DxgiFrame>> capture_dxgi_frame();

  /// Moves the duplication to `monitor`, ignoring the back-off.
  /// Errors: "capture_dxgi_disarmed", or those of init_dxgi_duplication.
  [[nodiscard]] Status retarget_dxgi_output(platform::MonitorId monitor);

  /// Disarms and drops the duplication. Any thread.
  void release_dxgi_capture();

  /// The duplicated monitor, none without a duplication. Any thread.
  [[nodiscard]] std::optional<platform::MonitorId> dxgi_current_monitor() const;
  /// The target of the last initialisation. Any thread.
  [[nodiscard]] DxgiTarget dxgi_requested_target() const;

  /// The monitor that shows `window` now; none when it cannot be told.
  [[nodiscard]] std::optional<platform::MonitorId> monitor_of(platform::WindowId window);

  [[nodiscard]] bool is_armed() const { return armed_.load(); }
  [[nodiscard]] std::uint32_t init_failures() const { return init_failures_.load(); }
  /// Monotonic milliseconds before which no lazy re-creation runs; 0 = none.
  [[nodiscard]] std::int64_t retry_at_ms() const { return retry_at_ms_.load(); }

  void reset_for_test();
  void poison_state_for_test() { state_.poison_for_test(); }

 private:
  struct State {
    std::unique_ptr<platform::DesktopDuplication> duplication;
    platform::MonitorId monitor = 0;
    std::int32_t origin_x = 0;
    std::int32_t origin_y = 0;
  };

  [[nodiscard]] Status init_impl(std::optional<platform::MonitorId> target);
  [[nodiscard]] Result<std::shared_ptr<State>> create_state(std::optional<platform::MonitorId> target);
  [[nodiscard]] Status fail_init(Error error);
  [[nodiscard]] Result<std::shared_ptr<State>> lazy_reinit();
  [[nodiscard]] std::optional<platform::MonitorId> game_monitor();
  void report(std::string_view code) const;

  platform::ScreenCaptureBackend& backend_;
  DxgiHooks hooks_;

  core::Guarded<std::shared_ptr<State>> state_;
  mutable std::mutex target_mutex_;
  DxgiTarget requested_;

  std::atomic<bool> armed_{false};
  std::atomic<std::uint32_t> init_failures_{0};
  std::atomic<std::int64_t> retry_at_ms_{0};
};

}  // namespace orvek::capture
