#pragma once
// Calibration crops for tuning the region table: while the calibration dump
// is switched on, a region is written as a PNG file to the data folder's
// "score_crops" folder, named by its label.

#include <string_view>

#include "capture/capture_frame.h"

namespace orvek::ocr {

/// Writes "<data folder>/score_crops/<label>.png", replacing a file of that
/// name. Does nothing while the dump is off, for a region under 4 pixels a
/// side, or for a label that is not a plain file name; failures are ignored.
void dump_score_crop(const capture::CaptureFrame& frame, double x, double y, double w, double h,
                     std::string_view label);

}  // namespace orvek::ocr
