/*
 * Saves one region of a frame as a PNG for calibration, after checking the switch, the frame, the
 * label and the region size in turn, so that nothing touches the disk until all have passed.
 */
#include "ocr/calibration_dump.h"

#include <stb_image_write.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "ocr/region_recognizer.h"

namespace orvek::ocr {

namespace {

// Labels come from the readers; one that could leave the folder is a bug, not a file.
bool is_plain_file_name(std::string_view label) {
  if (label.empty() || label == "." || label == "..") return false;
  // The explicit length 3 keeps the NUL in the set; without it the literal would end at the
  // backslash.
  return label.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace

void dump_score_crop(const capture::CaptureFrame& frame, double x, double y, double w, double h,
                     std::string_view label) {
  const RecognizerSettings settings = region_recognizer_settings();
  if (!settings.dump_calibration || !frame.is_consistent() || !is_plain_file_name(label)) return;
  const RegionPlan plan = plan_region(frame.width, frame.height, x, y, w, h, 1, false);
  if (plan.requested_width < kMinRegionPixels || plan.requested_height < kMinRegionPixels) return;
  // The requested size can pass while the crop planned for this frame still has an empty side, so
  // both are tested.
  if (plan.crop.width == 0 || plan.crop.height == 0) return;

  const RgbaImage crop = crop_frame(frame, plan.crop);
  const std::filesystem::path folder = settings.data_dir / "score_crops";
  std::error_code ec;
  // The error code overload keeps a failure from throwing.
  std::filesystem::create_directories(folder, ec);
  const std::string path = (folder / (std::string(label) + ".png")).string();
  (void)stbi_write_png(path.c_str(), static_cast<int>(crop.width), static_cast<int>(crop.height), 4, crop.rgba.data(),
                       static_cast<int>(crop.width * 4));
}

}  // namespace orvek::ocr
