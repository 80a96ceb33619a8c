/*
 * Reads one rectangle of a frame through OCR and, for game text, drops the result when either text
 * filter claims it.
 */
#include "screens/screen_text.h"

#include "ocr/region_recognizer.h"
#include "ocr/text_filters.h"

namespace orvek::screens {

std::optional<std::string> read_region(const capture::CaptureFrame& frame, const ocr::ScreenRegion& region,
                                       std::uint32_t scale) {
  return ocr::ocr_region_text(frame, region.x, region.y, region.w, region.h, scale);
}

bool is_game_text(std::string_view text) { return !ocr::is_overlay_text(text) && !ocr::is_dev_noise_text(text); }

std::optional<std::string> read_game_text(const capture::CaptureFrame& frame, const ocr::ScreenRegion& region) {
  std::optional<std::string> text = read_region(frame, region);
  // A region that gave no text skips the filters; callers get the same nullopt for it as for a
  // refused text.
  if (text && !is_game_text(*text)) return std::nullopt;
  return text;
}

}  // namespace orvek::screens
