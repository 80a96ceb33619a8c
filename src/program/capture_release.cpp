/*
 * Passes each release on to the back end it was constructed with, or to the engine's free
 * function, keeping no state itself.
 */
#include "program/capture_release.h"

#include "capture/dxgi_capture.h"
#include "capture/wgc_capture.h"
#include "ocr/ocr_engine.h"

namespace orvek::program {

void CaptureRelease::release_dxgi_capture() { dxgi_.release_dxgi_capture(); }

void CaptureRelease::stop_wgc_capture() { wgc_.stop_wgc_capture(); }

void CaptureRelease::shutdown_ocr_engine() { ocr::shutdown_ocr_engine(); }

}  // namespace orvek::program
