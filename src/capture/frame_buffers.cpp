#include "capture/frame_buffers.h"

#include <utility>

namespace orvek::capture {

FrameBuffers& FrameBuffers::instance() {
  // Never destroyed: a frame held by another static or a late thread may be
  // released while the program's statics are already being torn down.
  static FrameBuffers* const buffers = new FrameBuffers;
  return *buffers;
}

std::vector<std::uint8_t> FrameBuffers::take(std::size_t bytes) {
  std::vector<std::uint8_t> out;
  {
    std::lock_guard lock(mutex_);
    if (spare_.size() != bytes) return out;
    out.swap(spare_);
  }
  return out;
}

void FrameBuffers::give_back(std::vector<std::uint8_t> buffer) {
  if (buffer.empty()) return;
  std::vector<std::uint8_t> replaced;
  {
    std::lock_guard lock(mutex_);
    replaced.swap(spare_);
    spare_.swap(buffer);
  }
  // The replaced buffer is freed here, outside the lock.
}

void FrameBuffers::reset_for_test() {
  std::vector<std::uint8_t> dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(spare_);
}

std::shared_ptr<const CaptureFrame> share_frame(CaptureFrame frame) {
  return std::shared_ptr<const CaptureFrame>(new CaptureFrame(std::move(frame)), [](CaptureFrame* last) {
    FrameBuffers::instance().give_back(std::move(last->rgba));
    delete last;
  });
}

}  // namespace orvek::capture
