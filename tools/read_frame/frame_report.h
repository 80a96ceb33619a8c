#pragma once
// One still frame through the program's own readers and verdicts, as one
// JSON record: each reader runs once, as the detection step calls it, and
// a field holds what the step would take from this frame (the spectator
// verdict of the death check, health through its aspect gate, the timer at
// a death bounded by the mode's clock, the killer's agent), nothing the
// program does not read. Nothing carries over from the frame before: the
// detection state is reset first, and values that normally wait for a
// stability window are taken from the single read.

#include <string_view>

#include "capture/capture_frame.h"
#include "core/json.h"

namespace orvek::tools {

/// The record of one frame, keys in the documented order; `null` where a
/// reader found nothing. Needs a ready OCR engine; watch-thread rules apply
/// (one frame at a time).
[[nodiscard]] core::OrderedJson read_frame_report(std::string_view file, const capture::CaptureFrame& frame);

}  // namespace orvek::tools
