/*
 * Takes the first listed monitor, grabs it through the back end and returns the pixels with that
 * monitor's desktop origin. Each failing step returns at once, and a buffer too small for its
 * stated size is refused.
 */
#include "capture/gdi_grab.h"

#include <utility>

#include "capture/error_text.h"
#include "core/log.h"

namespace orvek::capture {

Result<ScreenGrab> capture_gdi_fallback(platform::ScreenCaptureBackend& backend) {
  auto displays = backend.list_monitors();
  if (!displays) return fail("capture_gdi_no_screens", "Failed to get screens: " + error_text(displays.error()));
  if (displays->empty()) return fail("capture_gdi_no_screens", "No screen found");
  const platform::MonitorInfo& display = displays->front();
  auto image = backend.grab_display(display);
  if (!image) return fail("capture_gdi_failed", "Failed to capture screen: " + error_text(image.error()));
  CaptureFrame frame{image->width, image->height, std::move(image->rgba)};
  if (frame.width == 0 || frame.height == 0 || frame.rgba.size() < frame.expected_size()) {
    return fail("capture_gdi_failed", "Failed to create image from capture");
  }
  // The test above refuses only too few bytes; cutting any surplus makes the length match the
  // dimensions exactly.
  frame.rgba.resize(frame.expected_size());
  log::warn("capture", "ekran görüntüsü yedeği kullanılıyor (düz ekran kopyası, DXGI değil)");
  return ScreenGrab{std::move(frame), display.rect.x, display.rect.y};
}

}  // namespace orvek::capture
