#pragma once
// The pixel storage of captured frames, handed back for the next capture.
//
// A 3840x2160 frame is 33 MB: a fresh buffer every tick costs its zero fill
// and a page fault per 4 KiB page, several times the copy of the pixels
// themselves. The watch shares each frame (the round keeps its last few), so
// a frame's storage comes back here only once the last holder has let go of
// it: a buffer being filled never aliases a frame that is still kept.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "capture/capture_frame.h"

namespace orvek::capture {

/// Spare frame storage, at most one buffer (one frame leaves the round's
/// recent frames as the next arrives). Any thread.
class FrameBuffers {
 public:
  [[nodiscard]] static FrameBuffers& instance();

  /// A spare buffer of exactly `bytes` bytes (its old pixels still in it),
  /// or an empty one when there is none of that size.
  [[nodiscard]] std::vector<std::uint8_t> take(std::size_t bytes);
  /// Keeps `buffer` for the next take, in place of any spare kept before.
  void give_back(std::vector<std::uint8_t> buffer);
  void reset_for_test();

 private:
  FrameBuffers() = default;
  std::mutex mutex_;
  std::vector<std::uint8_t> spare_;
};

/// The frame shared with whoever keeps it; when the last holder lets go its
/// pixel storage goes back to FrameBuffers.
[[nodiscard]] std::shared_ptr<const CaptureFrame> share_frame(CaptureFrame frame);

}  // namespace orvek::capture
