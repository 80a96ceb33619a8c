#pragma once
// The frame that goes with a round's AI analysis: scaled down to fit
// 1280 × 720 (never up), JPEG of quality 85, written as Base64 for the
// request's "image" field.

#include <cstdint>
#include <string>

#include "capture/capture_frame.h"
#include "core/result.h"

namespace orvek::capture {

inline constexpr std::uint32_t kVisionMaxWidth = 1280;
inline constexpr std::uint32_t kVisionMaxHeight = 720;
inline constexpr int kVisionJpegQuality = 85;

struct VisionSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  friend bool operator==(const VisionSize&, const VisionSize&) = default;
};

/// The size a width × height frame is sent at: unchanged when it fits,
/// else scaled by one ratio with each side truncated (and at least 1).
[[nodiscard]] VisionSize vision_frame_size(std::uint32_t width, std::uint32_t height);

/// Base64 (standard alphabet, "=" padding, no line breaks) of the JPEG.
/// Errors: "vision_frame_invalid" (the buffer does not match the size),
/// "vision_encode_failed"; the detail starts "Failed to encode JPEG: ".
/// Any thread; the frame is not changed.
[[nodiscard]] Result<std::string> encode_vision_frame(const CaptureFrame& frame);

}  // namespace orvek::capture
