#pragma once
// The preferred capture back end: the game window's own content, also while
// it is covered or in the background. At most one session (one window) runs
// per process. Frames that the back end pushes on its own thread only fill a
// newest-frame slot; everything else runs on the watch thread, except the
// stops, which come from the stop and sign-out paths too.
//
// Lock order: the session record before the newest-frame slot.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "capture/capture_frame.h"
#include "core/guarded.h"
#include "core/result.h"
#include "platform/frame_grabber.h"
#include "platform/registry.h"

namespace orvek::capture {

/// Whether the capture border could be suppressed for the current watch.
enum class BorderState : std::uint8_t { unknown = 0, suppressed = 1, denied = 2 };

/// Where the user's answer to capturing without a border is kept.
inline constexpr const char* kBorderConsentKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\"
    "graphicsCaptureWithoutBorder\\NonPackaged";
inline constexpr const char* kBorderConsentValue = "Value";

/// True when the user refused border-free capture: the value reads exactly
/// "deny" in any ASCII case. A missing, unreadable or other value is no refusal.
[[nodiscard]] bool border_consent_denied(platform::Registry& registry);

struct WgcLatencyStats {
  std::uint64_t frame_count = 0;
  std::uint64_t last_latency_ms = 0;
  std::uint64_t max_latency_ms = 0;

  friend bool operator==(const WgcLatencyStats&, const WgcLatencyStats&) = default;
};

class WgcCapture {
 public:
  WgcCapture(platform::WindowCaptureBackend& backend, platform::Registry& registry);
  ~WgcCapture();
  WgcCapture(const WgcCapture&) = delete;
  WgcCapture& operator=(const WgcCapture&) = delete;

  /// Asks the back end once per process; an error counts as not supported.
  [[nodiscard]] bool wgc_supported();

  /// Replaces any session with a new one for `window`. On failure the error's
  /// code is the telemetry code of classify_wgc_init_error and its detail the
  /// message ("[WGC] CreateForWindow: …", "[WGC-BORDER] …"). Watch thread.
  [[nodiscard]] Status start_wgc_session(platform::WindowId window);

  /// The window of the current session; 0 when there is none. Any thread.
  [[nodiscard]] platform::WindowId current_wgc_hwnd() const;

  /// The newest frame, or none when nothing new arrived. Errors (detail is
  /// the message): "capture_wgc_poisoned", "capture_wgc_not_initialized",
  /// "capture_wgc_session_dead", "capture_wgc_resized" (re-create the
  /// session), "capture_wgc_read_failed". Watch thread.
  [[nodiscard]] Result<std::optional<CaptureFrame>> grab_wgc_frame();

  /// Tears the session down, if there is one. Any thread.
  void stop_wgc_capture();

  [[nodiscard]] BorderState border_state() const { return border_state_.load(); }
  [[nodiscard]] bool border_last_resort() const { return border_last_resort_.load(); }
  /// Lets sessions start with the border shown, for the rest of the watch.
  void set_border_last_resort() { border_last_resort_.store(true); }
  /// Watch start: the border decision is taken afresh by the next session.
  void reset_border();

  /// The frame-latency figures since the last call; zeroes them.
  [[nodiscard]] WgcLatencyStats take_latency_stats();

  /// Stops the session and forgets everything, the support answer included.
  void reset_for_test();
  /// Leaves the session record as a writer that threw would.
  void poison_session_for_test() { session_.poison_for_test(); }

 private:
  struct ActiveSession {
    std::unique_ptr<platform::WindowCaptureSession> session;
    platform::WindowId window = 0;
  };

  [[nodiscard]] Result<std::unique_ptr<platform::WindowCaptureSession>> open_session(platform::WindowId window,
                                                                                     platform::PixelSize& size);
  [[nodiscard]] std::optional<std::string> check_border_consent(platform::WindowCaptureSession& session);
  std::uint64_t start_new_epoch();
  void store_frame(std::uint64_t epoch, std::unique_ptr<platform::WindowFrame> frame);
  void record_latency(const platform::WindowFrame& frame);
  [[nodiscard]] Result<std::optional<CaptureFrame>> read_frame(platform::WindowFrame& frame);

  platform::WindowCaptureBackend& backend_;
  platform::Registry& registry_;

  core::Guarded<std::shared_ptr<ActiveSession>> session_;

  std::mutex slot_mutex_;
  std::unique_ptr<platform::WindowFrame> slot_;
  // Names the current session; a frame pushed for another epoch is dropped.
  std::atomic<std::uint64_t> epoch_{0};

  std::atomic<bool> flap_logged_{false};
  std::atomic<BorderState> border_state_{BorderState::unknown};
  std::atomic<bool> border_last_resort_{false};

  std::mutex support_mutex_;
  // 0 not asked yet, 1 supported, 2 not supported.
  std::atomic<std::uint8_t> support_{0};

  std::atomic<std::uint64_t> frame_count_{0};
  std::atomic<std::uint64_t> last_latency_ms_{0};
  std::atomic<std::uint64_t> max_latency_ms_{0};
};

}  // namespace orvek::capture
