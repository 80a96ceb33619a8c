#pragma once
// What the capture chain remembers between ticks, for the whole process: which
// back end delivered the last frame, how long the game has been out of focus,
// the game's client area, the window-capture back-off, the streaks behind the
// fall-through rules and the once-per-watch telemetry reports.
//
// Only the capture chain (on the watch thread) writes it; the watch loop, the
// detection step and the health snapshot read it from their own threads, and
// the stop paths run beside a tick. Every value is therefore an atomic, except
// the client area and the list of reported codes, which have a lock each. No
// lock is held while a code is sent.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window_id.h"

namespace orvek::capture {

class CaptureChain;

/// The game's client area in screen coordinates; width and height are -1
/// while it is unknown.
struct ClientRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = -1;
  std::int32_t height = -1;

  [[nodiscard]] bool is_known() const { return width >= 0 && height >= 0; }
  friend bool operator==(const ClientRect&, const ClientRect&) = default;
};

/// One reading of every counter and flag, for logs and tests.
struct CaptureCounters {
  bool last_frame_from_wgc = false;
  bool last_frame_from_gdi = false;
  bool game_foreground = false;
  std::uint32_t unfocused_ticks = 0;
  std::int32_t focus_returns = 0;
  bool no_frame_toggle = false;
  bool wgc_dropped = false;
  bool wgc_reinitialised = false;
  std::uint32_t wgc_init_failures = 0;
  /// Monotonic milliseconds; 0 = no back-off.
  std::int64_t wgc_retry_at_ms = 0;
  platform::WindowId wgc_failed_hwnd = 0;
  std::uint32_t black_streak = 0;
  std::uint32_t wgc_fallback_streak = 0;
  std::uint32_t blind_streak = 0;

  friend bool operator==(const CaptureCounters&, const CaptureCounters&) = default;
};

/// Each code is sent once per watch, and no more than this many codes.
inline constexpr std::size_t kMaxRecordedCaptureCodes = 16;

/// One per process (built in main, passed by reference).
class CaptureState {
 public:
  /// Where error codes go (telemetry's record_error_code in the program).
  using ErrorCodeSink = std::function<void(std::string_view code)>;

  explicit CaptureState(ErrorCodeSink record_error_code = {});
  CaptureState(const CaptureState&) = delete;
  CaptureState& operator=(const CaptureState&) = delete;

  /// The last frame the chain returned came from window capture.
  [[nodiscard]] bool last_frame_from_wgc() const { return last_frame_from_wgc_.load(); }
  /// The last screen-path frame came from the plain screen grab.
  [[nodiscard]] bool last_frame_from_gdi() const { return last_frame_from_gdi_.load(); }
  /// Consecutive ticks with the game minimised or not in the foreground.
  [[nodiscard]] std::uint32_t unfocused_ticks() const { return unfocused_ticks_.load(); }
  /// How often the game came back to the foreground since the last take; zeroes it.
  [[nodiscard]] std::int32_t take_focus_returns() { return focus_returns_.exchange(0); }
  /// Whether a new window-capture session delivered after an old one was
  /// dropped, since the last take; clears it.
  [[nodiscard]] bool take_wgc_reinitialised() { return wgc_reinitialised_.exchange(false); }

  [[nodiscard]] ClientRect client_rect() const;
  /// The cached game window is gone: its client area is no longer known.
  /// Meant as the window detection's window-lost listener (wired in main).
  void forget_client_rect();

  /// Sends `code` once per watch, and at most 16 distinct codes per watch.
  /// Any thread.
  void record_capture_error(std::string_view code);

  [[nodiscard]] CaptureCounters counters() const;

  /// Watch start: the streaks, the back-off and the once-per-watch reports
  /// begin from zero. Focus, the client area and the last frame's source stay.
  void reset_for_watch();
  void reset_for_test();

 private:
  friend class CaptureChain;

  void set_client_rect(const ClientRect& rect);
  /// Sends `code` through the sink the first time `reported` is raised this watch.
  void report_once(std::atomic<bool>& reported, std::string_view code);
  void send(std::string_view code) const;

  ErrorCodeSink record_error_code_;

  std::atomic<bool> last_frame_from_wgc_{false};
  std::atomic<bool> last_frame_from_gdi_{false};
  std::atomic<bool> game_foreground_{false};
  std::atomic<std::uint32_t> unfocused_ticks_{0};
  std::atomic<std::int32_t> focus_returns_{0};

  mutable std::mutex client_mutex_;
  ClientRect client_rect_;

  std::atomic<bool> no_frame_toggle_{false};
  std::atomic<bool> wgc_dropped_{false};
  std::atomic<bool> wgc_reinitialised_{false};
  std::atomic<std::uint32_t> wgc_init_failures_{0};
  std::atomic<std::int64_t> wgc_retry_at_ms_{0};
  std::atomic<platform::WindowId> wgc_failed_hwnd_{0};
  std::atomic<std::uint32_t> black_streak_{0};
  std::atomic<std::uint32_t> wgc_fallback_streak_{0};
  std::atomic<std::uint32_t> blind_streak_{0};

  std::atomic<bool> hwnd_missing_logged_{false};
  std::atomic<bool> black_frames_reported_{false};
  std::atomic<bool> wgc_fallback_reported_{false};

  std::mutex codes_mutex_;
  std::vector<std::string> recorded_codes_;
};

}  // namespace orvek::capture
