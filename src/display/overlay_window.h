#pragma once
// The web-view overlay window (the shell's window "overlay") as the card's
// surface when the native host cannot run: it is shown only once its page has
// drawn a real frame (the page's paint ping), or at the first request 5 s or
// more after the first deferred one, so the web view's blank first frame never
// covers the game; then placed at the top right of the game's monitor.

#include <atomic>
#include <cstdint>
#include <optional>

#include "display/overlay_display_state.h"
#include "platform/window_id.h"

namespace orvek::display {

/// How long a show request waits for the paint ping before it shows anyway.
inline constexpr std::int64_t kPaintWaitMs = 5000;

struct OverlayWindowDiagnostics {
  bool visible = false;
  platform::Rect rect;
  std::uint64_t ex_style = 0;
  std::uint32_t cloaked = 0;
};

/// The window and the game's monitor, as the platform sees them. Calls may
/// come from any thread; none waits for the window's own thread.
class OverlayWindowPort {
 public:
  virtual ~OverlayWindowPort() = default;
  /// The window's DPI, 0 when it cannot be read.
  [[nodiscard]] virtual int dpi() = 0;
  /// The full rectangle of the monitor nearest the game window, when the game
  /// window exists and is not minimised.
  [[nodiscard]] virtual std::optional<platform::Rect> game_monitor() = 0;
  [[nodiscard]] virtual int primary_screen_width() = 0;
  /// Moves and sizes the window into the keep-above band, shows it without
  /// activating it, then raises it to the top of that band.
  virtual void place_and_show(platform::Rect frame) = 0;
  /// Hides the window without activating, moving or resizing it.
  virtual void hide() = 0;
  /// Brings the window to the top of its band without activating, moving or
  /// resizing it; a refusal is dropped.
  virtual void raise_to_top() = 0;
  [[nodiscard]] virtual OverlayWindowDiagnostics diagnostics() = 0;
};

/// The process-wide flags the pipeline reads and writes; the program's own
/// live in the app state.
struct OverlayWindowFlags {
  std::atomic<bool>& shutting_down;                 // APP_SHUTTING_DOWN
  std::atomic<bool>& dcomp_host_active;             // DCOMP_HOST_ACTIVE
  std::atomic<platform::WindowId>& window_handle;  // OVERLAY_WINDOW_HANDLE
  std::atomic<bool>& window_shown;                  // OVERLAY_WINDOW_SHOWN
};

/// The window's frame: 480 x 760 scaled by DPI / 96 (1 when the DPI reads 0),
/// `margin` in from the right edge of the game's monitor, at its top; else of
/// the primary screen.
[[nodiscard]] platform::Rect overlay_window_frame(int dpi, std::optional<platform::Rect> monitor,
                                                  int primary_screen_width) noexcept;

class OverlayWindowPipeline {
 public:
  OverlayWindowPipeline(OverlayWindowPort& port, OverlayWindowFlags flags);

  /// The page's paint ping: unlocks showing, and completes a deferred show.
  void overlay_ready();
  /// Shows the window when its page has painted (or the wait ran out);
  /// nothing while the native host is the display. Any thread.
  void show_overlay_when_painted();
  /// The hide steps of the watch's stop and of the watch loop.
  void hide_overlay(OverlayDisplayState& display);

  [[nodiscard]] bool painted() const noexcept { return painted_.load(); }
  [[nodiscard]] std::int64_t show_pending_since() const noexcept { return pending_since_.load(); }

 private:
  OverlayWindowPort& port_;
  OverlayWindowFlags flags_;
  std::atomic<bool> painted_{false};              // OVERLAY_PAINTED, never cleared
  std::atomic<std::int64_t> pending_since_{0};  // OVERLAY_SHOW_PENDING_SINCE, 0 = none
};

}  // namespace orvek::display
