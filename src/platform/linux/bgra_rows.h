#pragma once
// Screen and window images arrive as rows of B, G, R, X bytes with a row
// pitch of their own; frames are packed R, G, B, A. One pass does both the
// swap and the packing.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvek::platform {

enum class AlphaSource {
  /// The fourth byte is padding (a 24-bit visual): frames get 255.
  opaque,
  /// The fourth byte is real alpha (a 32-bit visual): passed through.
  keep,
};

/// Copies the top-left `width` × `height` pixels of `source` (rows `pitch`
/// bytes apart, pitch >= width * 4) into `out`, resized to width * height * 4.
void bgra_rows_to_rgba(const std::uint8_t* source, std::size_t pitch, std::uint32_t width, std::uint32_t height,
                       AlphaSource alpha, std::vector<std::uint8_t>& out);

}  // namespace orvek::platform
