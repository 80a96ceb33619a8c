#pragma once
// The capture stage of a watch tick: one frame of the game, and what the
// loop does with the answer before the frame reaches the detection step —
// the capture sentry that tears a stalling window-capture session down, the
// skip kinds (no focus, no new frame, failure), the desktop-fallback honesty
// check, black frames, the frame-size line, the rig profile once per
// session and the "capture-only" probe. Each warning it raises it clears
// again when the condition ends.
//
// Watch thread only; the loop-local state lives in the object, one per loop.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

#include "capture/capture_chain.h"
#include "services/switches.h"

namespace orvek::app {
class AppHandle;
class DisplayControl;
}  // namespace orvek::app

namespace orvek::watch {

class WatchPorts;

/// Where the last delivered frame came from (LAST_CAPTURE_PATH).
enum class CapturePath : std::uint8_t { none = 0, window = 1, duplication = 2, desktop = 3 };

/// What the capture code says about the answer it just gave.
struct CaptureSideFlags {
  bool from_window_capture = false;
  bool from_desktop_fallback = false;
  /// No-focus answers in a row; 0 once the game has the focus again.
  std::uint32_t unfocused_answers = 0;
  /// Duplication and desktop frames stayed black, so capture went back to
  /// window capture with its visible border.
  bool border_last_resort = false;
};

/// Process-wide counters of the capture stage.
class CaptureStageStatics {
 public:
  [[nodiscard]] static CaptureStageStatics& instance();
  std::atomic<std::uint32_t> skipped_ticks{0};   // SKIPPED_TICKS
  std::atomic<std::uint32_t> nofocus_ticks{0};   // NOFOCUS_TICKS
  std::atomic<std::uint8_t> last_capture_path{0};  // LAST_CAPTURE_PATH
  std::atomic<std::uint64_t> rig_profile_gen{0};   // RIG_PROFILE_GEN
  std::atomic<bool> border_notice_sent{false};     // WGC_BORDER_NOTICE_SENT
  void reset_for_test();

 private:
  CaptureStageStatics() = default;
};

inline constexpr std::chrono::milliseconds kNoFocusWait{500};
inline constexpr std::chrono::milliseconds kProbeWait{1000};
inline constexpr std::int64_t kSlowCaptureMs = 2500;
inline constexpr std::uint32_t kFailuresBeforeWarning = 5;
inline constexpr std::uint32_t kRunBeforeWarning = 3;

/// The stage's verdict: a frame for the detection step, or the tick ends
/// with `wait` (nullopt: the end-of-tick pacing wait).
struct CaptureVerdict {
  std::optional<capture::CapturedFrame> frame;
  std::optional<std::chrono::milliseconds> wait;
};

class CaptureStage {
 public:
  CaptureStage(app::AppHandle& app, app::DisplayControl& display, WatchPorts& ports, std::uint64_t watch_gen)
      : app_(app), display_(display), ports_(ports), watch_gen_(watch_gen) {}

  [[nodiscard]] CaptureVerdict run(services::PerfProbeMode probe, std::uint64_t tick_no);
  /// The game was seen again: the failure count starts afresh.
  void on_first_sight() { failures_ = 0; }
  /// The game closed: its raised capture warnings are withdrawn
  /// ("capture_blocked", "black_frame", "capture_failed", in this order).
  void withdraw_warnings();

 private:
  void sentry(std::int64_t ms);
  [[nodiscard]] CaptureVerdict skipped(const std::string& text, const CaptureSideFlags& flags);
  [[nodiscard]] CaptureVerdict delivered(capture::CapturedFrame captured, const CaptureSideFlags& flags,
                                         services::PerfProbeMode probe, std::uint64_t tick_no);
  [[nodiscard]] bool fallback_frame();
  [[nodiscard]] bool black_frame(const capture::CaptureFrame& frame, bool from_window_capture);
  void clear_if_raised(bool& raised, std::string_view code);

  app::AppHandle& app_;
  app::DisplayControl& display_;
  WatchPorts& ports_;
  std::uint64_t watch_gen_ = 0;

  std::uint32_t over_run_ = 0;
  std::uint32_t failures_ = 0;
  std::uint32_t no_new_frames_ = 0;
  std::uint32_t fallback_run_ = 0;
  bool failed_raised_ = false;
  bool blocked_raised_ = false;
  bool black_raised_ = false;
  std::uint32_t last_width_ = 0;
  std::uint32_t last_height_ = 0;
};

}  // namespace orvek::watch
