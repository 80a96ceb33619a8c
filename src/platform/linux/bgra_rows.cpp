#include "platform/linux/bgra_rows.h"

#include <bit>
#include <cstring>

namespace orvek::platform {

static_assert(std::endian::native == std::endian::little, "the pixel words below are read little-endian");

void bgra_rows_to_rgba(const std::uint8_t* source, std::size_t pitch, std::uint32_t width, std::uint32_t height,
                       AlphaSource alpha, std::vector<std::uint8_t>& out) {
  const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
  out.resize(row_bytes * height);
  // Whole 32-bit words: the compiler turns the shifts into one byte swap
  // pattern per pixel, which is what keeps a 1080p frame near a millisecond.
  const std::uint32_t alpha_bits = alpha == AlphaSource::opaque ? 0xff000000u : 0u;
  const std::uint32_t keep_mask = alpha == AlphaSource::opaque ? 0u : 0xff000000u;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = source + pitch * y;
    std::uint8_t* dest = out.data() + row_bytes * y;
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint32_t bgra;
      std::memcpy(&bgra, row + std::size_t{x} * 4, 4);
      // Little-endian word 0xAARRGGBB (bytes B, G, R, A) becomes 0xAABBGGRR (bytes R, G, B, A).
      const std::uint32_t rgba = ((bgra >> 16) & 0xffu) | (bgra & 0xff00u) | ((bgra & 0xffu) << 16) |
                                 (bgra & keep_mask) | alpha_bits;
      std::memcpy(dest + std::size_t{x} * 4, &rgba, 4);
    }
  }
}

}  // namespace orvek::platform
