#pragma once
// One image of the game per watch tick. The back ends are tried in a fixed
// order: window capture of the game window, then duplication of the game's
// monitor, then a plain grab of the game's display. Black images fall through
// to the next back end, and screen images are cut to the game's client area.
//
// The two screen paths copy whatever the monitor shows, so they run only while
// the game is in the foreground; window capture may also run while it is in
// the background. With no game window known at all, a screen image is handed
// out marked as not verified: it may show other programs.
//
// capture_frame runs on the watch thread; release_capture may run on any
// thread beside it (the stop and sign-out paths), and reset_capture_state runs
// before the watch thread starts.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "capture/capture_frame.h"
#include "capture/capture_state.h"
#include "capture/dxgi_capture.h"
#include "capture/game_window.h"
#include "capture/gdi_grab.h"
#include "capture/wgc_capture.h"
#include "capture/window_geometry.h"
#include "core/result.h"
#include "platform/frame_grabber.h"
#include "platform/window_finder.h"

namespace orvek::capture {

/// Error codes of capture_frame's skips; the detail is the line for the log.
/// A skip because the game is minimised or not in the foreground; the detail
/// begins "[NOFOCUS]".
inline constexpr std::string_view kCaptureNoFocus = "capture_no_focus";
/// The back end had nothing new; the detail contains "No new frame".
inline constexpr std::string_view kCaptureNoNewFrame = "capture_no_new_frame";
// Any other code is a failure of the last back end tried (the screen grab's
// "capture_gdi_no_screens" and "capture_gdi_failed").

struct CapturedFrame {
  CaptureFrame frame;
  /// False when no game window was known, so the image is of the whole screen
  /// and may show other programs: read it, but never send it off the machine.
  bool is_verified = true;
};

/// The back ends and the window detection the chain drives; all outlive it.
struct CaptureChainParts {
  GameWindowTracker& game;
  platform::WindowFinder& windows;
  platform::ScreenCaptureBackend& screens;
  WgcCapture& wgc;
  DxgiCapture& dxgi;
  CaptureState& state;
};

struct CaptureChainHooks {
  /// Whether the detection step has confirmed a match; in the background
  /// without one only every third tick captures. Unset: no match.
  std::function<bool()> match_confirmed;
  /// The game window's outer bounds; unset: its entry in the window list.
  WindowBoundsSource window_bounds;
};

class CaptureChain {
 public:
  explicit CaptureChain(const CaptureChainParts& parts, CaptureChainHooks hooks = {});
  CaptureChain(const CaptureChain&) = delete;
  CaptureChain& operator=(const CaptureChain&) = delete;

  /// One image of the game, or why there is none (kCaptureNoFocus,
  /// kCaptureNoNewFrame or a failure). Watch thread, once per tick.
  [[nodiscard]] Result<CapturedFrame> capture_frame();

  /// Watch start: streaks, back-off, once-per-watch reports, geometry logs
  /// and the border decision start afresh, and any window-capture session
  /// stops. The game window, client area, focus counters and the desktop
  /// duplication are left alone.
  void reset_capture_state();

  /// Stops the window-capture session and releases the desktop duplication
  /// (stop, end of match, sign-out, expired login). Any thread.
  void release_capture();

 private:
  // What the window-capture step decided: a result for the caller, or
  // nothing, and the tick goes on to the screen paths.
  using WgcStep = std::optional<Result<CapturedFrame>>;
  using WgcAnswer = Result<std::optional<CaptureFrame>>;

  [[nodiscard]] Result<CapturedFrame> minimised();
  [[nodiscard]] Result<CapturedFrame> without_window();
  [[nodiscard]] Result<CapturedFrame> with_window(platform::WindowId window);
  [[nodiscard]] bool is_foreground(platform::WindowId window);
  void note_foreground(platform::WindowId window);
  [[nodiscard]] std::optional<std::string> background_gate(std::uint32_t unfocused);
  [[nodiscard]] bool wgc_usable();

  // Window capture (capture_chain_wgc.cpp).
  [[nodiscard]] WgcStep try_wgc(platform::WindowId window);
  [[nodiscard]] std::optional<WgcAnswer> start_session(platform::WindowId window);
  [[nodiscard]] WgcAnswer wait_first_frame();
  void note_start_failure(platform::WindowId window, const Error& error);
  [[nodiscard]] WgcStep judge_wgc(WgcAnswer answer);

  // Screen paths (capture_chain_screen.cpp).
  void count_wgc_fallback();
  void retarget_dxgi(platform::WindowId window);
  [[nodiscard]] Result<CapturedFrame> screen_paths(std::optional<platform::WindowId> window);
  [[nodiscard]] Result<ScreenGrab> grab_game_display(std::optional<platform::WindowId> window,
                                                     const ClientRect& client);
  void watch_last_resort(const Result<ScreenGrab>& candidate);
  void count_black_frame();

  GameWindowTracker& game_;
  platform::WindowFinder& windows_;
  platform::ScreenCaptureBackend& screens_;
  WgcCapture& wgc_;
  DxgiCapture& dxgi_;
  CaptureState& state_;
  std::function<bool()> match_confirmed_;
  WindowGeometry geometry_;
};

}  // namespace orvek::capture
