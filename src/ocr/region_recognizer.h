#pragma once
// The region recogniser: readers name a rectangle of the frame as fractions,
// an upscale factor and, for light text on a busy background, a binarisation
// threshold; this cuts the rectangle out, enlarges and cleans it and runs the
// session's engine on it. Every recognition is timed under the calling
// reader's category (ocr_budget.h).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "capture/capture_frame.h"
#include "core/guarded.h"
#include "core/result.h"
#include "ocr/ocr_budget.h"
#include "ocr/region_image.h"
#include "platform/ocr_backend.h"

namespace orvek::ocr {

/// Below this many pixels a side there is nothing worth reading.
inline constexpr std::uint32_t kMinRegionPixels = 4;
/// Bounds of a recognised bitmap, so a huge frame or a runaway region can
/// never make the recogniser allocate without limit.
inline constexpr std::uint32_t kMaxBitmapSide = 8192;
inline constexpr std::uint64_t kMaxBitmapPixels = 16ull * 1024 * 1024;

/// What the composition root wires in from the switches and the data folder.
struct RecognizerSettings {
  /// Upscaled regions of frames taller than 1080 lines get the size they
  /// would have at 1080 lines (switch ORVEK_SCALE_NORMALIZE, on by default).
  bool scale_normalize = true;
  /// Calibration crops are written (switch ORVEK_DUMP_CALIBRATION or --dump-calibration).
  bool dump_calibration = false;
  /// The data folder; calibration crops go to its "score_crops" folder.
  std::filesystem::path data_dir;
};

void configure_region_recognizer(RecognizerSettings settings);
[[nodiscard]] RecognizerSettings region_recognizer_settings();

/// The process-wide settings behind the two functions above.
class RecognizerConfig {
 public:
  static RecognizerConfig& instance();
  core::Guarded<RecognizerSettings> settings;
  void reset_for_test() { settings.assign(RecognizerSettings{}); }

 private:
  RecognizerConfig() = default;
};

/// The pixel geometry of one recognition, decided before any pixel is read.
struct RegionPlan {
  std::uint32_t requested_width = 0;  // w × frame width, truncated
  std::uint32_t requested_height = 0;
  PixelRect crop;                      // the requested rectangle cut at the frame edge
  std::uint32_t target_width = 0;      // the bitmap the engine gets
  std::uint32_t target_height = 0;
  // The crop is first shrunk by this whole factor with a box filter (1: as cut).
  std::uint32_t reduce = 1;
};

[[nodiscard]] RegionPlan plan_region(std::uint32_t frame_width, std::uint32_t frame_height, double x, double y,
                                     double w, double h, std::uint32_t scale, bool scale_normalize);

/// An enlarged line region aimed at a bitmap taller than `line_height` is
/// resampled to that height instead, aspect kept, never below the crop
/// itself: engines that read best at one text size are spared the upscale
/// and the time it costs. Other plans are left as they are.
void fit_line_height(RegionPlan& plan, std::uint32_t scale, std::uint32_t line_height);

/// An enlarged block region aimed at more than `max_upscale` times its crop
/// is resampled to that factor instead, aspect kept, never below the crop:
/// beyond it an engine that scales every line to one height itself only pays
/// for the extra pixels. Other plans are left as they are.
void fit_block_upscale(RegionPlan& plan, std::uint32_t scale, double max_upscale);

/// Resamples the plan once from its crop to `height`, aspect kept, within
/// the bitmap bounds: the size an engine's read plan asks for.
void fit_bitmap_height(RegionPlan& plan, std::uint32_t height);

/// The kind of text the calling thread's reader is reading, which the engine
/// may read with a plan of its own; `other` outside any scope. The innermost
/// scope wins.
class ScopedRegionFamily {
 public:
  explicit ScopedRegionFamily(platform::OcrRegionFamily family);
  ~ScopedRegionFamily();
  ScopedRegionFamily(const ScopedRegionFamily&) = delete;
  ScopedRegionFamily& operator=(const ScopedRegionFamily&) = delete;

 private:
  platform::OcrRegionFamily previous_;
};
[[nodiscard]] platform::OcrRegionFamily current_region_family();

/// Line-high regions (up to a tenth of the frame height) are read as one
/// line; taller ones, which hold several lines or one big title, as a block.
[[nodiscard]] platform::OcrLayout layout_for_region(double h);

struct RegionRecognition {
  /// Taken just before the crop; whoever reads `result` closes the time
  /// account with it (account_ocr_call) once done.
  OcrStopwatch started;
  platform::OcrResult result;
  std::uint32_t bitmap_height = 0;  // of the bitmap recognised, after scaling
};

/// Crops, scales (scale 0 and 1 mean none), optionally binarises and
/// recognises. Nothing when the engine is not ready, the frame is malformed,
/// the region is under 4 pixels a side, or recognition fails.
[[nodiscard]] std::optional<RegionRecognition> recognize_region(const capture::CaptureFrame& frame, double x,
                                                                double y, double w, double h, std::uint32_t scale,
                                                                bool binarize, std::uint8_t threshold);

/// The recognised text, trimmed, lower-cased and free of combining marks;
/// nothing for an empty text.
[[nodiscard]] std::optional<std::string> ocr_region_text(const capture::CaptureFrame& frame, double x, double y,
                                                         double w, double h, std::uint32_t scale);
/// The caption families' second read for faint small text: the game draws
/// its text for the frame's height, and on a frame of fewer than 1080 lines
/// the thin strokes of a small caption lose part of their level, so the
/// region is read again binarised, where the engine's profile sets the
/// family's lower cut for that size. Nothing on a frame of 1080 lines or
/// more: the lower cut is the first one there, and the read would repeat it.
[[nodiscard]] std::optional<std::string> ocr_faint_caption_text(const capture::CaptureFrame& frame, double x,
                                                                double y, double w, double h, std::uint32_t scale);
[[nodiscard]] std::optional<std::string> ocr_region_text_binarized(const capture::CaptureFrame& frame, double x,
                                                                   double y, double w, double h, std::uint32_t scale,
                                                                   std::uint8_t threshold);

/// A reader's own pixel preparation (a colour mask, say), applied in place to
/// the cut and scaled region instead of the binarisation.
using PixelPreparation = std::function<void(RgbaImage&)>;

/// Recognises a region the caller prepares itself: cut and scaled exactly as
/// recognize_region does, then `prepare`d, then recognised, timed and put in
/// the text form of ocr_region_text. A value without text, not logged, when
/// the engine is not ready or gone, the frame is malformed, the region is
/// under 4 pixels a side, recognition fails or the text is empty. Errors:
/// "ocr_bitmap_invalid" (the prepared image is no valid bitmap), for the
/// caller to log.
[[nodiscard]] Result<std::optional<std::string>> ocr_prepared_region_text(const capture::CaptureFrame& frame,
                                                                          double x, double y, double w, double h,
                                                                          std::uint32_t scale,
                                                                          const PixelPreparation& prepare);

/// As ocr_prepared_region_text, with the whole recognition (words and their
/// boxes) and the layout the engine reads it in; the bitmap keeps the size
/// the scale gives, whatever the engine's preferred line height.
[[nodiscard]] Result<std::optional<RegionRecognition>> recognize_prepared_region(
    const capture::CaptureFrame& frame, double x, double y, double w, double h, std::uint32_t scale,
    const PixelPreparation& prepare, platform::OcrLayout layout);

/// Turns a prepared image into what the engine takes (alpha made opaque).
/// Errors: "ocr_bitmap_invalid" (empty, over the size bounds, or a buffer
/// that does not match the size).
[[nodiscard]] Result<platform::OcrBitmap> to_ocr_bitmap(RgbaImage image);

}  // namespace orvek::ocr
