#pragma once
// The darkest and brightest of a pixel's R, G, B. Worked out on ints:
// std::min and std::max of a list of bytes compile to a branch per byte,
// which the pixels of a game's frame take either way at random.

#include <algorithm>
#include <cstdint>

namespace orvek::ocr {

[[nodiscard]] inline int darkest_channel(const std::uint8_t* px) {
  return std::min(std::min(int{px[0]}, int{px[1]}), int{px[2]});
}

[[nodiscard]] inline int brightest_channel(const std::uint8_t* px) {
  return std::max(std::max(int{px[0]}, int{px[1]}), int{px[2]});
}

}  // namespace orvek::ocr
