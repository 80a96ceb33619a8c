#pragma once
// Two HUD facts read from colours alone, cheap enough for every live-round
// tick: the ultimate bar turns teal when the ultimate is charged, and the
// team portraits in the top bar keep their colour while the player lives and
// turn grey on death. A frame whose buffer does not match its size gives the
// negative answer.

#include <cstdint>

#include "capture/capture_frame.h"

namespace orvek::ocr {

struct AliveCounts {
  std::uint8_t left = 0;   // 0 to 5
  std::uint8_t right = 0;  // 0 to 5
  friend bool operator==(const AliveCounts&, const AliveCounts&) = default;
};

/// True when more than half of the ultimate bar is teal; only 16:9 frames.
[[nodiscard]] bool read_ult_ready(const capture::CaptureFrame& frame);

/// Alive portraits of the left and the right team.
[[nodiscard]] AliveCounts read_alive_counts(const capture::CaptureFrame& frame);

/// Alive portraits among the five slots between the fractions x_from and
/// x_to of the frame width.
[[nodiscard]] std::uint8_t count_alive_portraits(const capture::CaptureFrame& frame, double x_from, double x_to);

}  // namespace orvek::ocr
