#pragma once
// The web-view overlay window as the show pipeline drives it: the shell's
// window "overlay", placed on the monitor that shows the game.

#include <functional>
#include <optional>

#include "display/overlay_window.h"
#include "platform/window_id.h"

namespace orvek::capture {
class GameWindowTracker;
}
namespace orvek::platform {
class ScreenCaptureBackend;
}
namespace orvek::shell {
class Shell;
}

namespace orvek::display {

/// The full rectangle of the monitor that shows the game window; nothing
/// when the game window is missing or minimised, or its monitor is unknown.
using GameMonitorLookup = std::function<std::optional<platform::Rect>()>;

/// Asks the tracker for the game window and the screen back end for the
/// monitor that shows it. Both must outlive the lookup.
[[nodiscard]] GameMonitorLookup game_monitor_lookup(capture::GameWindowTracker& game,
                                                    platform::ScreenCaptureBackend& screens);

class ShellOverlayWindow final : public OverlayWindowPort {
 public:
  /// The shell must outlive every call.
  ShellOverlayWindow(shell::Shell& shell, GameMonitorLookup game_monitor)
      : shell_(shell), game_monitor_(std::move(game_monitor)) {}

  /// The shell's windows do not tell their scale: 0, which the frame counts as 1.
  int dpi() override { return 0; }
  std::optional<platform::Rect> game_monitor() override;
  /// 0 when the shell cannot tell.
  int primary_screen_width() override;
  /// Every step is tried; a failing one is dropped, as the window system's
  /// own refusals are.
  void place_and_show(platform::Rect frame) override;
  void hide() override;
  void raise_to_top() override;
  /// Visibility and frame as the shell reads them; this window system has
  /// no extended style or cloaking, both read 0.
  OverlayWindowDiagnostics diagnostics() override;

 private:
  shell::Shell& shell_;
  GameMonitorLookup game_monitor_;
};

}  // namespace orvek::display
