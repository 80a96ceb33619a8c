#include "ocr/region_recognizer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "core/log.h"
#include "ocr/ocr_engine.h"
#include "ocr/recognition_cache.h"
#include "ocr/recognized_text.h"
#include "ocr/screen_regions.h"

namespace orvek::ocr {

namespace {

constexpr std::uint32_t kNormalizedLines = 1080;
// What a caption read binarised asks for; the engine's profile lowers it for the frame's size.
constexpr std::uint8_t kFaintCaptionCut = 150;
constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();
// A HUD line is at most about 5 % of the screen height; a region up to twice
// that holds one line with its margins and is read as exactly one line. A
// taller region is read as a block: the sparse-text mode finds the lines too
// but loses lone digits such as a score.
constexpr double kSingleLineMaxHeight = 0.1;

// Fractions times frame sizes: NaN and negatives give 0, huge values saturate.
std::uint32_t to_pixels(double value) {
  if (!(value > 0)) return 0;
  if (value >= static_cast<double>(kU32Max)) return kU32Max;
  return static_cast<std::uint32_t>(value);
}

std::uint32_t rounded_at_least_one(double value) {
  const std::uint32_t out = to_pixels(std::round(value));
  return std::max<std::uint32_t>(out, 1);
}

std::uint32_t scaled_at_least_one(std::uint32_t size, std::uint32_t scale) {
  const std::uint64_t product = static_cast<std::uint64_t>(size) * scale;
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(product, 1, kU32Max));
}

void cap_bitmap_size(std::uint32_t& width, std::uint32_t& height) {
  const double w = width;
  const double h = height;
  double factor = 1.0;
  factor = std::min(factor, kMaxBitmapSide / w);
  factor = std::min(factor, kMaxBitmapSide / h);
  factor = std::min(factor, std::sqrt(static_cast<double>(kMaxBitmapPixels) / (w * h)));
  if (factor >= 1.0) return;
  // The small allowance keeps the limiting side at its bound despite rounding.
  auto shrink = [factor](double size) {
    const double scaled = std::floor(size * factor + 1e-6);
    return static_cast<std::uint32_t>(std::clamp(scaled, 1.0, static_cast<double>(kMaxBitmapSide)));
  };
  width = shrink(w);
  height = shrink(h);
  while (static_cast<std::uint64_t>(width) * height > kMaxBitmapPixels) {
    (width >= height ? width : height) -= 1;
  }
}

void log_too_small(bool quiet, std::uint32_t width, std::uint32_t height) {
  if (!quiet) log::info("ocr", "Region too small: {}x{}", width, height);
}

}  // namespace

RecognizerConfig& RecognizerConfig::instance() {
  static RecognizerConfig config;
  return config;
}

void configure_region_recognizer(RecognizerSettings settings) {
  RecognizerConfig::instance().settings.assign(std::move(settings));
}

RecognizerSettings region_recognizer_settings() { return RecognizerConfig::instance().settings.read(); }

RegionPlan plan_region(std::uint32_t frame_width, std::uint32_t frame_height, double x, double y, double w, double h,
                       std::uint32_t scale, bool scale_normalize) {
  RegionPlan plan;
  const FrameSpan span = hud_span_on_frame(frame_width, frame_height, x, w);
  plan.requested_width = to_pixels(span.w * frame_width);
  plan.requested_height = to_pixels(h * frame_height);
  const std::uint32_t left = std::min(to_pixels(span.x * frame_width), frame_width);
  const std::uint32_t top = std::min(to_pixels(y * frame_height), frame_height);
  plan.crop = PixelRect{left, top, std::min(plan.requested_width, frame_width - left),
                        std::min(plan.requested_height, frame_height - top)};

  if (scale < 2) {
    // A frame of two or more times 1080 lines holds the HUD's text that many
    // times larger; its cut is brought back to the text's size at 1080 lines
    // by the whole factor, so the engine reads what it reads on such a frame
    // at a quarter of the pixels or less. A box over whole pixels keeps a thin
    // stroke's contrast for the threshold that follows; a frame of fewer
    // lines keeps its cut as it is.
    plan.reduce = scale_normalize ? std::max<std::uint32_t>(frame_height / kNormalizedLines, 1) : 1;
    plan.target_width = (plan.crop.width + plan.reduce - 1) / plan.reduce;
    plan.target_height = (plan.crop.height + plan.reduce - 1) / plan.reduce;
  } else if (frame_height > kNormalizedLines && scale_normalize) {
    // Sized as on a 1080-line frame; a large frame is never scaled down.
    const double factor = std::max(1.0, static_cast<double>(scale) * kNormalizedLines / frame_height);
    plan.target_width = rounded_at_least_one(plan.requested_width * factor);
    plan.target_height = rounded_at_least_one(plan.requested_height * factor);
  } else {
    plan.target_width = scaled_at_least_one(plan.requested_width, scale);
    plan.target_height = scaled_at_least_one(plan.requested_height, scale);
  }
  if (plan.target_width > 0 && plan.target_height > 0) cap_bitmap_size(plan.target_width, plan.target_height);
  return plan;
}

void fit_line_height(RegionPlan& plan, std::uint32_t scale, std::uint32_t line_height) {
  if (scale < 2 || plan.target_height <= line_height || plan.target_height == 0) return;
  const std::uint32_t height = std::max(line_height, plan.crop.height);
  if (height >= plan.target_height) return;
  const double factor = static_cast<double>(height) / plan.target_height;
  plan.target_width = std::max(rounded_at_least_one(plan.target_width * factor), plan.crop.width);
  plan.target_height = height;
}

void fit_block_upscale(RegionPlan& plan, std::uint32_t scale, double max_upscale) {
  if (scale < 2 || plan.crop.width == 0 || plan.crop.height == 0 || !(max_upscale >= 1.0)) return;
  const std::uint32_t height = std::max(rounded_at_least_one(plan.crop.height * max_upscale), plan.crop.height);
  if (height >= plan.target_height) return;
  const double factor = static_cast<double>(height) / plan.target_height;
  plan.target_width = std::max(rounded_at_least_one(plan.target_width * factor), plan.crop.width);
  plan.target_height = height;
}

void fit_bitmap_height(RegionPlan& plan, std::uint32_t height) {
  if (plan.crop.width == 0 || plan.crop.height == 0 || height == 0) return;
  const double factor = static_cast<double>(height) / plan.crop.height;
  plan.target_width = rounded_at_least_one(plan.crop.width * factor);
  plan.target_height = height;
  plan.reduce = 1;
  cap_bitmap_size(plan.target_width, plan.target_height);
}

namespace {
thread_local platform::OcrRegionFamily t_region_family = platform::OcrRegionFamily::other;
}  // namespace

ScopedRegionFamily::ScopedRegionFamily(platform::OcrRegionFamily family)
    : previous_(std::exchange(t_region_family, family)) {}

ScopedRegionFamily::~ScopedRegionFamily() { t_region_family = previous_; }

platform::OcrRegionFamily current_region_family() { return t_region_family; }

platform::OcrLayout layout_for_region(double h) {
  return h <= kSingleLineMaxHeight ? platform::OcrLayout::single_line : platform::OcrLayout::single_block;
}

Result<platform::OcrBitmap> to_ocr_bitmap(RgbaImage image) {
  if (image.width == 0 || image.height == 0) {
    return fail("ocr_bitmap_invalid", fmt::format("empty image {}x{}", image.width, image.height));
  }
  if (image.width > kMaxBitmapSide || image.height > kMaxBitmapSide ||
      static_cast<std::uint64_t>(image.width) * image.height > kMaxBitmapPixels) {
    return fail("ocr_bitmap_invalid", fmt::format("image {}x{} exceeds the bitmap bounds", image.width, image.height));
  }
  const std::size_t needed = static_cast<std::size_t>(image.width) * image.height * 4;
  if (image.rgba.size() < needed) {
    return fail("ocr_bitmap_invalid", fmt::format("Buffer too small: {} < {}", image.rgba.size(), needed));
  }
  image.rgba.resize(needed);
  for (std::size_t i = 3; i < needed; i += 4) image.rgba[i] = 255;
  return platform::OcrBitmap{image.width, image.height, std::move(image.rgba)};
}

namespace {

// How the cut and scaled region is prepared. Only a plain read logs what
// goes wrong: the other reads are second attempts at the same region.
enum class Preparation { plain, binarized, reader_own };

struct PreparationStep {
  Preparation kind = Preparation::plain;
  std::uint8_t threshold = 0;
  const PixelPreparation* prepare = nullptr;  // set for reader_own
  // A reader's own layout (reader_own): the bitmap then keeps the size it asked for.
  std::optional<platform::OcrLayout> layout = std::nullopt;
};

// What the pixels get once the reader's step and the engine's plan are taken together.
enum class Pixels {
  plain,
  darkest_channel,
  brightest_channel,
  stretch_contrast,
  darkest_figures,
  darkest_raised,
  figures_on_surround,
  darkest_unless_field,
  reader_own
};

Pixels pixels_for(const PreparationStep& step, const platform::OcrReadPlan& read_plan) {
  if (step.kind == Preparation::reader_own) return Pixels::reader_own;
  switch (read_plan.preparation) {
    case platform::OcrPreparation::as_requested: break;
    case platform::OcrPreparation::plain: return Pixels::plain;
    case platform::OcrPreparation::darkest_channel: return Pixels::darkest_channel;
    case platform::OcrPreparation::brightest_channel: return Pixels::brightest_channel;
    case platform::OcrPreparation::stretch_contrast: return Pixels::stretch_contrast;
    case platform::OcrPreparation::darkest_figures: return Pixels::darkest_figures;
    case platform::OcrPreparation::darkest_raised: return Pixels::darkest_raised;
    case platform::OcrPreparation::figures_on_surround: return Pixels::figures_on_surround;
    case platform::OcrPreparation::darkest_unless_field: return Pixels::darkest_unless_field;
  }
  return step.kind == Preparation::binarized ? Pixels::darkest_channel : Pixels::plain;
}

constexpr double kWholeShare = platform::kWholeStrokeShare;

void prepare_pixels(RgbaImage& image, Pixels pixels, const PreparationStep& step,
                    const platform::OcrReadPlan& read_plan) {
  const bool engine_threshold = read_plan.preparation == platform::OcrPreparation::darkest_channel ||
                                read_plan.preparation == platform::OcrPreparation::brightest_channel ||
                                read_plan.preparation == platform::OcrPreparation::darkest_figures ||
                                read_plan.preparation == platform::OcrPreparation::darkest_raised ||
                                read_plan.preparation == platform::OcrPreparation::figures_on_surround ||
                                read_plan.preparation == platform::OcrPreparation::darkest_unless_field;
  const std::uint8_t threshold = engine_threshold ? read_plan.threshold : step.threshold;
  switch (pixels) {
    case Pixels::plain: return;
    case Pixels::darkest_channel:
      if (read_plan.stroke_share_per_mille < kWholeShare && read_plan.red_spread == 0) {
        binarize_thin_strokes_in_place(image, threshold, read_plan.stroke_share_per_mille / kWholeShare,
                                       read_plan.surround_window, read_plan.surround_rise_at_most);
      } else {
        binarize_in_place(image, threshold, read_plan.red_spread);
      }
      drop_thin_strokes_in_place(image, read_plan.min_stroke);
      return;
    case Pixels::brightest_channel:
      binarize_brightest_in_place(image, threshold);
      drop_thin_strokes_in_place(image, read_plan.min_stroke);
      return;
    case Pixels::stretch_contrast: stretch_contrast_in_place(image); return;
    case Pixels::darkest_figures:
      cut_light_figures_in_place(image, threshold);
      drop_thin_strokes_in_place(image, read_plan.min_stroke);
      return;
    case Pixels::darkest_raised:
      // No least contrast here: over a bright scene the figures stand only a
      // few dozen levels above it, and elsewhere the threshold is the cut.
      cut_darkest_raised_in_place(image, threshold, read_plan.red_spread);
      drop_thin_strokes_in_place(image, read_plan.min_stroke);
      return;
    case Pixels::figures_on_surround:
      // Its own stroke and blob rules come with the cut.
      cut_figures_on_surround_in_place(image, threshold);
      return;
    case Pixels::darkest_unless_field: cut_darkest_unless_field_in_place(image, threshold); return;
    case Pixels::reader_own: (*step.prepare)(image); return;
  }
}

bool is_threshold_cut(Pixels pixels) {
  return pixels == Pixels::darkest_channel || pixels == Pixels::brightest_channel ||
         pixels == Pixels::darkest_figures || pixels == Pixels::darkest_raised ||
         pixels == Pixels::figures_on_surround || pixels == Pixels::darkest_unless_field;
}

// A display line found in a cut, ready for its own read.
struct DisplayLine {
  PixelRect box;
  DisplayLineImage word;
};

std::optional<DisplayLine> display_line_of(const RgbaImage& cut, Pixels pixels,
                                           const platform::OcrReadPlan& read_plan) {
  if (read_plan.display_line_height == 0 || !is_threshold_cut(pixels)) return std::nullopt;
  const auto box = find_display_line(cut);
  if (!box) return std::nullopt;
  DisplayLineImage word = display_line_image(cut, *box, read_plan.display_line_height);
  if (word.image.width == 0) return std::nullopt;
  return DisplayLine{*box, std::move(word)};
}

std::int32_t to_cut_pixels(std::int32_t word_pixels, std::uint32_t margin, double scale, std::uint32_t origin) {
  const double from_origin = (static_cast<double>(word_pixels) - margin) / scale;
  return static_cast<std::int32_t>(std::lround(std::max(0.0, from_origin + origin)));
}

// The display line's own read goes first, as its line stands above the
// rest, with its boxes carried back onto the cut; a whole read that gave the
// same text already keeps its own.
void put_display_line_first(platform::OcrResult& whole, const platform::OcrResult& word, const DisplayLine& line) {
  platform::OcrLine read;
  read.text = word.text;
  std::replace(read.text.begin(), read.text.end(), '\n', ' ');
  for (const platform::OcrLine& word_line : word.lines) {
    for (platform::OcrWord found : word_line.words) {
      const platform::OcrBox box = found.box;
      const std::int32_t left = to_cut_pixels(box.x, line.word.margin, line.word.scale, line.box.x);
      const std::int32_t top = to_cut_pixels(box.y, line.word.margin, line.word.scale, line.box.y);
      const std::int32_t right = to_cut_pixels(box.x + box.width, line.word.margin, line.word.scale, line.box.x);
      const std::int32_t bottom = to_cut_pixels(box.y + box.height, line.word.margin, line.word.scale, line.box.y);
      found.box = platform::OcrBox{left, top, std::max(right - left, 0), std::max(bottom - top, 0)};
      read.words.push_back(std::move(found));
    }
  }
  if (read.text.empty() || whole.text.find(read.text) != std::string::npos) return;
  whole.text = whole.text.empty() ? read.text : read.text + "\n" + whole.text;
  whole.lines.insert(whole.lines.begin(), std::move(read));
}

Result<std::optional<RegionRecognition>> recognize_prepared(const capture::CaptureFrame& frame, double x, double y,
                                                            double w, double h, std::uint32_t scale,
                                                            const PreparationStep& step) {
  const bool plain = step.kind == Preparation::plain;
  if (!ocr_engine_ready()) return std::nullopt;
  if (!frame.is_consistent()) {
    log::debug("ocr", "frame rejected: {}x{} with {} bytes", frame.width, frame.height, frame.rgba.size());
    return std::nullopt;
  }
  RegionPlan plan =
      plan_region(frame.width, frame.height, x, y, w, h, scale, region_recognizer_settings().scale_normalize);
  if (plan.requested_width < kMinRegionPixels || plan.requested_height < kMinRegionPixels) {
    log_too_small(!plain, plan.requested_width, plan.requested_height);
    return std::nullopt;
  }
  // Cut at the frame edge, a region can shrink to a sliver or to nothing.
  if (plan.crop.width < kMinRegionPixels || plan.crop.height < kMinRegionPixels) {
    log_too_small(!plain, plan.crop.width, plan.crop.height);
    return std::nullopt;
  }

  // The handle is taken before the pixels are prepared: its engine may want
  // the region at a size and in a preparation of its own.
  const OcrEngineHandle engine = clone_ocr_engine();
  if (!engine) return std::nullopt;
  const platform::OcrLayout layout = layout_for_region(h);
  platform::OcrReadPlan read_plan = engine->plan_read(
      platform::OcrReadRequest{current_region_family(), scale, step.kind == Preparation::binarized, step.threshold,
                               plan.crop.height, frame.height});
  if (step.kind == Preparation::reader_own) {
    // The reader chose the pixels, size and layout; the engine keeps only
    // its choice of model for the region's words.
    platform::OcrReadPlan own_plan;
    own_plan.layout = step.layout;
    own_plan.one_model_enough = read_plan.one_model_enough;
    read_plan = own_plan;
  }
  if (read_plan.bitmap_height) {
    fit_bitmap_height(plan, *read_plan.bitmap_height);
  } else if (step.layout) {
    // The reader chose the size along with the layout.
  } else if (layout == platform::OcrLayout::single_line) {
    if (const auto line_height = engine->best_line_height()) fit_line_height(plan, scale, *line_height);
  } else if (const auto block_upscale = engine->best_block_upscale()) {
    fit_block_upscale(plan, scale, *block_upscale);
  }

  const OcrStopwatch started = start_ocr_stopwatch();
  // A reader's own preparation is code the key cannot name: those reads are never kept.
  std::optional<RecognitionKey> key;
  if (step.kind != Preparation::reader_own && engine->answers_are_repeatable()) {
    key = RecognitionKey{digest_frame_rect(frame, plan.crop),
                         plan.crop,
                         plan.target_width,
                         plan.target_height,
                         static_cast<std::uint8_t>(step.kind),
                         step.threshold,
                         layout,
                         read_plan,
                         std::string(read_plan.characters)};
    if (auto kept = RecognitionCache::instance().find(*key, engine)) {
      return RegionRecognition{started, std::move(kept->result), kept->bitmap_height};
    }
  }
  RgbaImage image = crop_frame(frame, plan.crop);
  if (plan.reduce > 1) image = reduce_box(image, plan.reduce);
  if (read_plan.shrink_first_to > 0 && read_plan.shrink_first_to < image.height) {
    const std::uint32_t width = rounded_at_least_one(static_cast<double>(image.width) * read_plan.shrink_first_to /
                                                     image.height);
    image = shrink_area(image, width, read_plan.shrink_first_to);
  }
  if (plan.target_width != image.width || plan.target_height != image.height) {
    image = resize_triangle(image, plan.target_width, plan.target_height);
  }
  const Pixels pixels = pixels_for(step, read_plan);
  std::optional<RgbaImage> plain_copy;
  if (read_plan.plain_beside && pixels != Pixels::plain) plain_copy = image;
  prepare_pixels(image, pixels, step, read_plan);
  std::optional<DisplayLine> display_line = display_line_of(image, pixels, read_plan);

  auto bitmap = to_ocr_bitmap(std::move(image));
  if (!bitmap) {
    switch (step.kind) {
      case Preparation::plain:
        log::error("ocr", "Bitmap conversion failed: {}", bitmap.error().detail);
        account_ocr_call(started);
        break;
      case Preparation::binarized:
        log::error("ocr", "Binarized bitmap conversion failed: {}", bitmap.error().detail);
        break;
      case Preparation::reader_own:
        return fail(bitmap.error());
    }
    return std::nullopt;
  }

  auto result = engine->recognize_planned(*bitmap, read_plan.layout.value_or(layout), read_plan);
  if (result && display_line) {
    // Display words among smaller lines are what the engine most often
    // drops from a read of the whole region.
    if (auto word_bitmap = to_ocr_bitmap(std::move(display_line->word.image))) {
      const auto word = engine->recognize_planned(*word_bitmap, platform::OcrLayout::single_word, read_plan);
      if (word) put_display_line_first(*result, *word, *display_line);
    }
  }
  if (result && result->text.empty() && plain_copy) {
    // Coloured text the preparation erased may still be read as it is.
    if (auto plain_bitmap = to_ocr_bitmap(std::move(*plain_copy))) {
      auto plain_result = engine->recognize_planned(*plain_bitmap, layout, read_plan);
      if (plain_result) result = std::move(plain_result);
    }
  }
  if (!result) {
    if (plain) {
      if (result.error().code == "ocr_start_failed") {
        log::error("ocr", "RecognizeAsync start failed: {}", result.error().detail);
      } else {
        log::error("ocr", "RecognizeAsync failed: {}", result.error().detail);
      }
    }
    account_ocr_call(started);
    return std::nullopt;
  }
  if (key) RecognitionCache::instance().store(std::move(*key), engine, CachedRecognition{*result, bitmap->height});
  return RegionRecognition{started, std::move(*result), bitmap->height};
}

}  // namespace

std::optional<RegionRecognition> recognize_region(const capture::CaptureFrame& frame, double x, double y, double w,
                                                  double h, std::uint32_t scale, bool binarize,
                                                  std::uint8_t threshold) {
  const PreparationStep step{binarize ? Preparation::binarized : Preparation::plain, threshold, nullptr};
  // Only a reader's own preparation reports an error.
  return recognize_prepared(frame, x, y, w, h, scale, step).value_or(std::nullopt);
}

namespace {

std::optional<std::string> recognized_text(std::optional<RegionRecognition> recognition) {
  if (!recognition) return std::nullopt;
  std::string text = normalize_recognized_text(recognition->result.text);
  account_ocr_call(recognition->started);
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::string> ocr_region_text(const capture::CaptureFrame& frame, double x, double y, double w, double h,
                                           std::uint32_t scale) {
  return recognized_text(recognize_region(frame, x, y, w, h, scale, false, 0));
}

Result<std::optional<std::string>> ocr_prepared_region_text(const capture::CaptureFrame& frame, double x, double y,
                                                            double w, double h, std::uint32_t scale,
                                                            const PixelPreparation& prepare) {
  const PreparationStep step{Preparation::reader_own, 0, &prepare};
  auto recognition = recognize_prepared(frame, x, y, w, h, scale, step);
  if (!recognition) return fail(recognition.error());
  return recognized_text(std::move(*recognition));
}

Result<std::optional<RegionRecognition>> recognize_prepared_region(const capture::CaptureFrame& frame, double x,
                                                                   double y, double w, double h, std::uint32_t scale,
                                                                   const PixelPreparation& prepare,
                                                                   platform::OcrLayout layout) {
  const PreparationStep step{Preparation::reader_own, 0, &prepare, layout};
  return recognize_prepared(frame, x, y, w, h, scale, step);
}

std::optional<std::string> ocr_faint_caption_text(const capture::CaptureFrame& frame, double x, double y, double w,
                                                  double h, std::uint32_t scale) {
  if (frame.height >= kNormalizedLines) return std::nullopt;
  return ocr_region_text_binarized(frame, x, y, w, h, scale, kFaintCaptionCut);
}

std::optional<std::string> ocr_region_text_binarized(const capture::CaptureFrame& frame, double x, double y, double w,
                                                     double h, std::uint32_t scale, std::uint8_t threshold) {
  return recognized_text(recognize_region(frame, x, y, w, h, scale, true, threshold));
}

}  // namespace orvek::ocr
