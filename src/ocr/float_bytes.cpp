#include "ocr/float_bytes.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvek::ocr {

namespace {

float clamped_to_bytes(float value) { return std::min(std::max(value, 0.0f), 255.0f); }

std::uint8_t byte_from_sum(float value) {
  return static_cast<std::uint8_t>(static_cast<int>(clamped_to_bytes(value) + 0.5f));
}

// The sum with one half rounds up to 1 only for the floats just under one
// half; the comparison takes that back (every float from -300 to 300 gives
// what lround gives).
std::uint8_t byte_as_lround(float value) {
  const float clamped = clamped_to_bytes(value);
  const int rounded = static_cast<int>(clamped + 0.5f);
  return static_cast<std::uint8_t>(rounded - (clamped < static_cast<float>(rounded) - 0.5f ? 1 : 0));
}

#if defined(__SSE2__)
constexpr std::size_t kBytesAtOnce = 16;

// The scalar steps above on sixteen values at once.
template <bool kAsLround>
void sixteen_bytes(const float* values, std::uint8_t* out) {
  const __m128 low = _mm_setzero_ps();
  const __m128 high = _mm_set1_ps(255.0f);
  const __m128 half = _mm_set1_ps(0.5f);
  __m128i rounded[4];
  for (int q = 0; q < 4; ++q) {
    const __m128 clamped = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(values + q * 4), low), high);
    rounded[q] = _mm_cvttps_epi32(_mm_add_ps(clamped, half));
    if constexpr (kAsLround) {
      // All ones (-1) where the sum was rounded up past the value's rounding.
      const __m128 over = _mm_cmplt_ps(clamped, _mm_sub_ps(_mm_cvtepi32_ps(rounded[q]), half));
      rounded[q] = _mm_add_epi32(rounded[q], _mm_castps_si128(over));
    }
  }
  // Every value is 0 to 255, so the saturating packs only narrow.
  const __m128i words_low = _mm_packs_epi32(rounded[0], rounded[1]);
  const __m128i words_high = _mm_packs_epi32(rounded[2], rounded[3]);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words_low, words_high));
}
#endif

template <bool kAsLround>
void bytes_of(const float* values, std::size_t count, std::uint8_t* out) {
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + kBytesAtOnce <= count; i += kBytesAtOnce) sixteen_bytes<kAsLround>(values + i, out + i);
#endif
  for (; i < count; ++i) out[i] = kAsLround ? byte_as_lround(values[i]) : byte_from_sum(values[i]);
}

}  // namespace

void bytes_rounded_from_sum(const float* values, std::size_t count, std::uint8_t* out) {
  bytes_of<false>(values, count, out);
}

void bytes_rounded_as_lround(const float* values, std::size_t count, std::uint8_t* out) {
  bytes_of<true>(values, count, out);
}

}  // namespace orvek::ocr
