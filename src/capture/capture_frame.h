#pragma once
// One captured game image. It carries neither the rectangle it was cut from
// nor the back end that produced it: both are process-wide capture state.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvek::capture {

struct CaptureFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  /// 8-bit R, G, B, A per pixel, rows packed top to bottom (width * 4 bytes each).
  std::vector<std::uint8_t> rgba;

  [[nodiscard]] std::size_t expected_size() const {
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  }
  /// False when the buffer does not match the size; such a frame reaches no reader.
  [[nodiscard]] bool is_consistent() const { return width > 0 && height > 0 && rgba.size() == expected_size(); }
};

}  // namespace orvek::capture
