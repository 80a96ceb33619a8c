#pragma once
// The capture back ends and the recognition engine as the sign-out and
// expired-login paths release them, from threads other than the watch
// thread.
//
// Each back end keeps its live object in a slot of shared ownership, and the
// watch thread works on a copy it took from the slot. A release only empties
// the slot: a grab or a recognition already under way finishes on its copy,
// and the object is freed when the last copy goes — never under a user.

#include "app/neighbours.h"

namespace orvek::capture {
class DxgiCapture;
class WgcCapture;
}  // namespace orvek::capture

namespace orvek::program {

class CaptureRelease final : public app::CaptureControl {
 public:
  /// Both back ends must outlive this object.
  CaptureRelease(capture::WgcCapture& wgc, capture::DxgiCapture& dxgi) : wgc_(wgc), dxgi_(dxgi) {}

  void release_dxgi_capture() override;
  void stop_wgc_capture() override;
  void shutdown_ocr_engine() override;

 private:
  capture::WgcCapture& wgc_;
  capture::DxgiCapture& dxgi_;
};

}  // namespace orvek::program
