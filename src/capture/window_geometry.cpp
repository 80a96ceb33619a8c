/*
 * Cuts a captured window image down to the client area, using the offset between the window's
 * outer bounds and its client rectangle. Each frame first passes the cases in which it is returned
 * whole: rectangles that cannot be read, a window without borders, and figures that contradict
 * each other. Only then is it cropped. The two atomics serve logging alone and have no influence
 * on the crop.
 */
#include "capture/window_geometry.h"

#include <cstdlib>
#include <utility>

#include "capture/frame_crop.h"
#include "core/log.h"

namespace orvek::capture {
namespace {

// Window managers round frame sizes; a difference this small is no border.
constexpr std::int64_t kSlackPixels = 2;

// Offset (8,31) with a 1280x720 client gives 0x0008001F050002D0. The mask keeps each value from
// spilling into its neighbour's 16 bits.
std::uint64_t geometry_key(std::int64_t ox, std::int64_t oy, std::int64_t cw, std::int64_t ch) {
  const auto part = [](std::int64_t v) { return static_cast<std::uint64_t>(v) & 0xFFFFu; };
  return part(ox) << 48 | part(oy) << 32 | part(cw) << 16 | part(ch);
}

}  // namespace

// The returned function refers to the finder, which must outlive it. It lists the windows afresh
// on each call; a failed listing and an unlisted window both give none.
WindowBoundsSource bounds_from_window_list(platform::WindowFinder& windows) {
  return [&windows](platform::WindowId window) -> std::optional<platform::Rect> {
    auto listed = windows.list_windows();
    if (!listed) return std::nullopt;
    for (const platform::TopLevelWindow& entry : *listed) {
      if (entry.id == window) return entry.rect;
    }
    return std::nullopt;
  };
}

WindowGeometry::WindowGeometry(platform::WindowFinder& windows, WindowBoundsSource bounds)
    : windows_(windows), bounds_(std::move(bounds)) {}

void WindowGeometry::reset() {
  logged_key_ = 0;
  unknown_warned_ = false;
}

CaptureFrame WindowGeometry::apply_window_geometry(platform::WindowId window, CaptureFrame frame) {
  const std::optional<platform::Rect> bounds = bounds_ ? bounds_(window) : std::nullopt;
  if (!bounds) return frame;
  const auto client = windows_.client_rect_on_screen(window);
  if (!client || client->empty()) return frame;

  const std::int64_t left = bounds->x;
  const std::int64_t top = bounds->y;
  const std::int64_t bw = bounds->width;
  const std::int64_t bh = bounds->height;
  const std::int64_t cw = client->width;
  const std::int64_t ch = client->height;
  const std::int64_t ox = client->x - left;
  const std::int64_t oy = client->y - top;
  // Signed 64-bit values let the differences below go negative instead of wrapping.
  const std::int64_t fw = frame.width;
  const std::int64_t fh = frame.height;

  if (ox == 0 && oy == 0 && std::abs(bw - cw) <= kSlackPixels && std::abs(bh - ch) <= kSlackPixels) return frame;

  // The bounds must match the frame within the slack and the client must lie fully inside the
  // frame. For a 1296x759 frame with equal bounds and a 1280x720 client at offset (8,31), 8 + 1280
  // = 1288 and 31 + 720 = 751 both fit.
  const bool consistent = ox >= 0 && oy >= 0 && cw >= kMinCropSide && ch >= kMinCropSide && bw >= 1 && bh >= 1 &&
                          std::abs(bw - fw) <= kSlackPixels && std::abs(bh - fh) <= kSlackPixels && ox + cw <= fw &&
                          oy + ch <= fh && frame.is_consistent();
  if (!consistent) {
    if (!unknown_warned_.exchange(true)) {
      log::warn("geom",
                "bilinmeyen pencere geometrisi — kare {}x{}, sınır ({},{},{},{}), client ({},{},{},{}); kırpma YOK "
                "(tam kare, oturumda tek uyarı)",
                fw, fh, left, top, left + bw, top + bh, client->x, client->y, client->x + cw, client->y + ch);
    }
    return frame;
  }
  const std::uint64_t key = geometry_key(ox, oy, cw, ch);
  // Logs only when the geometry changes, not for each frame.
  if (logged_key_.exchange(key) != key) {
    log::info("geom", "pencereli mod: WGC karesi {}x{}, client {}x{} ofset ({},{}) — başlık/kenarlık kırpıldı", fw, fh,
              cw, ch, ox, oy);
  }
  if (ox == 0 && oy == 0 && cw == fw && ch == fh) return frame;
  // The casts lose nothing: the check above has established offsets of at least 0 and a rectangle
  // within the frame.
  return cut_frame(frame, static_cast<std::uint32_t>(ox), static_cast<std::uint32_t>(oy),
                   static_cast<std::uint32_t>(cw), static_cast<std::uint32_t>(ch));
}

}  // namespace orvek::capture
