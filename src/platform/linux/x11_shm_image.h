#pragma once
// One shared-memory segment attached to a connection, read into with
// XShmGetImage. The segment is sized once; reads of any size up to it reuse
// it, so a capture costs one round trip and no allocation on the server.


#include "platform/linux/x11_headers.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/result.h"
#include "platform/linux/bgra_rows.h"

namespace orvek::platform::x11 {

class ShmImage {
 public:
  /// Attaches a segment of `capacity_bytes` to `display`.
  /// Errors: "x11_shm_failed".
  [[nodiscard]] static Result<std::unique_ptr<ShmImage>> create(Display* display, Visual* visual, int depth,
                                                                std::size_t capacity_bytes);
  ~ShmImage();
  ShmImage(const ShmImage&) = delete;
  ShmImage& operator=(const ShmImage&) = delete;

  [[nodiscard]] std::size_t capacity() const { return capacity_; }

  /// Reads `width` × `height` pixels of `drawable` at (x, y) into the segment
  /// and packs them as RGBA into `out`.
  /// Errors: "x11_read_failed" (the drawable is gone or the area lies outside
  /// it), "x11_image_failed" (the segment is too small or the layout is not
  /// 32-bit B, G, R, X).
  [[nodiscard]] Status read(Drawable drawable, int x, int y, std::uint32_t width, std::uint32_t height,
                            AlphaSource alpha, std::vector<std::uint8_t>& out);

 private:
  ShmImage(Display* display, Visual* visual, int depth, std::size_t capacity);
  [[nodiscard]] Status ensure_header(std::uint32_t width, std::uint32_t height);

  Display* display_;
  Visual* visual_;
  int depth_;
  std::size_t capacity_;
  XShmSegmentInfo segment_{};
  bool attached_ = false;
  // A client-side header over the segment, kept while reads keep their size.
  XImage* header_ = nullptr;
};

/// True when `image` holds 32-bit little-endian pixels with red, green and
/// blue in the usual masks, which is what bgra_rows_to_rgba reads.
[[nodiscard]] bool is_bgrx_layout(const XImage& image);

}  // namespace orvek::platform::x11
