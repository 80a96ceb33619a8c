#pragma once
// Float pixel sums turned back into bytes, sixteen at a time where the
// processor has SSE2 and one at a time elsewhere, with the same byte for
// every value either way: the resamples' last step, which a call or a branch
// per byte made the dearest part of preparing a region.

#include <cstddef>
#include <cstdint>

namespace orvek::ocr {

/// Each value clamped to 0..255, plus one half, truncated: a half rounds up,
/// and so does the float just under one half, whose sum with it is 1.
void bytes_rounded_from_sum(const float* values, std::size_t count, std::uint8_t* out);

/// Each value clamped to 0..255 and rounded half away from zero, as lround
/// rounds it (the float just under one half gives 0).
void bytes_rounded_as_lround(const float* values, std::size_t count, std::uint8_t* out);

}  // namespace orvek::ocr
