/*
 * Decides when the web-view window may appear. A show request before the first paint only records
 * its time; the paint ping then completes it, or a later request forces it after the wait. Hiding
 * cancels a recorded request.
 */
#include "display/overlay_window.h"

#include <algorithm>

#include "core/clock.h"
#include "core/log.h"
#include "display/overlay_placement.h"

namespace orvek::display {

// At DPI 120 the scale is 1.25, so the window is 600 x 950 with margin 25, and a right edge of
// 1920 gives x 1295. The margin applies to the right side only.
platform::Rect overlay_window_frame(int dpi, std::optional<platform::Rect> monitor, int primary_screen_width) noexcept {
  const float scale = dpi == 0 ? 1.0F : static_cast<float>(dpi) / 96.0F;
  const std::int32_t width = scale_pixels(kHostWidth, scale);
  const std::int32_t height = scale_pixels(kHostHeight, scale);
  const std::int32_t margin = scale_pixels(kHostMargin, scale);
  const std::int64_t right = monitor ? std::int64_t{monitor->x} + monitor->width : primary_screen_width;
  const std::int64_t x = right - width - margin;
  const std::int64_t y = monitor ? monitor->y : 0;
  const auto clamp32 = [](std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
  };
  return {clamp32(x), clamp32(y), width, height};
}

OverlayWindowPipeline::OverlayWindowPipeline(OverlayWindowPort& port, OverlayWindowFlags flags)
    : port_(port), flags_(flags) {}

void OverlayWindowPipeline::overlay_ready() {
  // Marked before the deferred request is taken, so the show call below passes the paint check.
  if (!painted_.exchange(true)) log::info("orvek", "Overlay webview painted — show pipeline unlocked");
  if (pending_since_.exchange(0) != 0) {
    log::info("orvek", "Completing deferred overlay show (paint ping arrived)");
    show_overlay_when_painted();
  }
}

void OverlayWindowPipeline::show_overlay_when_painted() {
  if (flags_.shutting_down.load() || flags_.dcomp_host_active.load() || flags_.window_handle.load() == 0) return;
  if (!painted_.load()) {
    const std::int64_t now = std::max<std::int64_t>(core::wall_clock_ms(), 0);
    std::int64_t started = 0;
    // Exactly one caller starts the wait; the others measure against it.
    const std::int64_t waited = pending_since_.compare_exchange_strong(started, now) ? 0 : now - started;
    if (waited < kPaintWaitMs) {
      log::info("overlay", "show deferred — webview not painted yet ({} ms pending)", waited);
      return;
    }
    log::warn("overlay", "paint ping never arrived after {} ms — force-showing (brief black flash possible)", waited);
  }
  port_.place_and_show(overlay_window_frame(port_.dpi(), port_.game_monitor(), port_.primary_screen_width()));
  const OverlayWindowDiagnostics seen = port_.diagnostics();
  log::info("overlay-diag", "shown: visible={} rect=({},{} {}x{}) exstyle=0x{:x} dwm_cloaked={}", seen.visible,
            seen.rect.x, seen.rect.y, seen.rect.width, seen.rect.height, seen.ex_style, seen.cloaked);
  // Ends the wait, so a paint ping after a forced show does not show the window again.
  pending_since_ = 0;
  flags_.window_shown = true;
}

void OverlayWindowPipeline::hide_overlay(OverlayDisplayState& display) {
  display.want_visible = false;
  flags_.window_shown = false;
  // Dropped so that a late paint ping cannot bring back a window that was hidden meanwhile.
  pending_since_ = 0;
  if (flags_.window_handle.load() != 0) port_.hide();
}

}  // namespace orvek::display
