#pragma once
// What Tesseract reads best, per kind of HUD text. The readers ask with
// upscales and thresholds chosen for another engine; this table turns each
// request into the bitmap height, preparation and fallback read that this
// engine gets right, measured on drawn frames that carry the real HUD's
// hard traits. Requests without an entry are carried out as asked.

#include "platform/ocr_backend.h"

namespace orvek::platform::linux_os {

/// The plan for one request; the default plan for requests read as asked.
[[nodiscard]] OcrReadPlan tesseract_read_plan(const OcrReadRequest& request);

}  // namespace orvek::platform::linux_os
