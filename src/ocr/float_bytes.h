#pragma once
// The resamples' pixel arithmetic: float pixel sums turned back into bytes,
// sixteen at a time where the processor has SSE2 and one at a time
// elsewhere, with the same byte for every value either way (the last step,
// which a call or a branch per byte made the dearest part of preparing a
// region), and a pixel's weighted channels added in one register.

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvek::ocr {

#if defined(__SSE2__)
/// `sum` plus `weight` times the pixel of four bytes at `pixel`, its
/// channels as the register's lanes: per channel the product and the sum a
/// scalar loop makes, rounded alike.
inline __m128 add_weighted_pixel(__m128 sum, const std::uint8_t* pixel, float weight) {
  std::int32_t bytes = 0;
  std::memcpy(&bytes, pixel, 4);
  const __m128i zero = _mm_setzero_si128();
  const __m128i words = _mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero);
  const __m128 channels = _mm_cvtepi32_ps(_mm_unpacklo_epi16(words, zero));
  return _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(weight), channels));
}
#endif

/// Each value clamped to 0..255, plus one half, truncated: a half rounds up,
/// and so does the float just under one half, whose sum with it is 1.
void bytes_rounded_from_sum(const float* values, std::size_t count, std::uint8_t* out);

/// Each value clamped to 0..255 and rounded half away from zero, as lround
/// rounds it (the float just under one half gives 0).
void bytes_rounded_as_lround(const float* values, std::size_t count, std::uint8_t* out);

}  // namespace orvek::ocr
