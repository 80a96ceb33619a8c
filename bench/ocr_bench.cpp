// Cost of one region recognition per region family, at 1080 and 2160 lines:
// the preparation (crop, scale, binarise, bitmap) and the engine call are
// timed apart, the engine call in the three page-segmentation modes worth
// comparing. Counters: the bitmap size, and whether the text came back right.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <span>
#include <string>

#include "fixtures/hard_case_reading.h"
#include "fixtures/hud_scenes.h"
#include "ocr/ocr_engine.h"
#include "ocr/recognized_text.h"
#include "ocr/region_image.h"
#include "ocr/region_recognizer.h"
#include "ocr/screen_regions.h"
#include "platform/linux/tesseract_ocr.h"

namespace {

using orvek::capture::CaptureFrame;
using orvek::fixtures::HudSample;
using orvek::platform::OcrLayout;
namespace ocr = orvek::ocr;

struct Resolution {
  std::uint32_t width;
  std::uint32_t height;
};
constexpr Resolution kResolutions[] = {{1920, 1080}, {3840, 2160}};

struct Scene {
  CaptureFrame round_hud;
  CaptureFrame match_end;
};

// Frames are drawn on first request and kept, since Google Benchmark may call a benchmark function
// several times while it settles the iteration count. The key is the height alone, which is enough
// while the entries of kResolutions differ in height; a second width at 1080 lines would get the
// first one's frames. Map nodes stay put on later inserts, so returned references remain valid.
const Scene& scene(Resolution r) {
  static std::map<std::uint32_t, Scene> scenes;
  auto it = scenes.find(r.height);
  if (it == scenes.end()) {
    it = scenes.emplace(r.height, Scene{orvek::fixtures::round_hud_frame(r.width, r.height),
                                        orvek::fixtures::match_end_frame(r.width, r.height)}).first;
  }
  return it->second;
}

const CaptureFrame& frame_for(Resolution r, bool match_end) {
  return match_end ? scene(r).match_end : scene(r).round_hud;
}

// Used by BM_ocr_engine, which passes the layout per call, so the three modes are compared on one
// and the same instance. The region-text and hard-family benchmarks go through the session engine
// instead.
orvek::platform::OcrEngine& engine() {
  static const std::shared_ptr<orvek::platform::OcrEngine> instance = [] {
    orvek::platform::linux_os::TesseractBackend backend;
    auto created = backend.create_for_language("en-US");
    return created ? *created : nullptr;
  }();
  return *instance;
}

// Plans the region in pixels of this frame, crops it, scales the crop and converts it.
// BM_ocr_prepare times these steps; BM_ocr_engine runs them once ahead of its loop.
orvek::platform::OcrBitmap prepare(const CaptureFrame& frame, const ocr::ScreenRegion& region, std::uint32_t scale) {
  const auto plan = ocr::plan_region(frame.width, frame.height, region.x, region.y, region.w, region.h, scale, true);
  ocr::RgbaImage image = ocr::crop_frame(frame, plan.crop);
  // A crop already at the planned size skips the resampling, so such a region's figure holds no
  // scaling cost.
  if (plan.target_width != image.width || plan.target_height != image.height) {
    image = ocr::resize_triangle(image, plan.target_width, plan.target_height);
  }
  return ocr::to_ocr_bitmap(std::move(image)).value();
}

void BM_ocr_prepare(benchmark::State& state, HudSample sample, Resolution r, bool match_end) {
  const auto& frame = frame_for(r, match_end);
  const auto region = *ocr::screen_region(sample.region);
  // Declared outside the loop so that the last bitmap's size can still be reported after it.
  orvek::platform::OcrBitmap bitmap;
  for (auto _ : state) {
    bitmap = prepare(frame, region, sample.scale);
    benchmark::DoNotOptimize(bitmap.rgba.data());
  }
  state.counters["bitmap_w"] = bitmap.width;
  state.counters["bitmap_h"] = bitmap.height;
}

void BM_ocr_engine(benchmark::State& state, HudSample sample, Resolution r, bool match_end, OcrLayout layout) {
  const auto region = *ocr::screen_region(sample.region);
  const auto bitmap = prepare(frame_for(r, match_end), region, sample.scale);
  std::string text;
  for (auto _ : state) {
    auto result = engine().recognize(bitmap, layout);
    // A failed recognition counts as empty text and the run goes on, so a failure shows up in the
    // "correct" counter and not as a benchmark error.
    text = result ? result->text : std::string();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["bitmap_w"] = bitmap.width;
  state.counters["bitmap_h"] = bitmap.height;
  // The engine's raw text is normalised before the comparison, outside the timed loop. It is the
  // last iteration's text that is judged.
  state.counters["correct"] = ocr::normalize_recognized_text(text) == sample.expected ? 1 : 0;
  // Marks with 1 the run whose layout is the one layout_for_region picks for this region's height,
  // so the other modes can be read against it.
  state.counters["chosen"] = ocr::layout_for_region(region.h) == layout ? 1 : 0;
}

// The engine is set up once and the outcome kept: after a failure later callers get false at once,
// with no second attempt, and skip their run.
bool session_engine_ready() {
  static const bool ready = [] {
    orvek::platform::linux_os::TesseractBackend backend;
    return ocr::init_ocr_engine(backend).has_value();
  }();
  return ready;
}

// The whole recogniser path as readers call it, with the mode it chooses.
void BM_ocr_region_text(benchmark::State& state, HudSample sample, Resolution r, bool match_end) {
  if (!session_engine_ready()) {
    state.SkipWithError("no OCR engine");
    return;
  }
  const auto& frame = frame_for(r, match_end);
  const auto region = *ocr::screen_region(sample.region);
  std::optional<std::string> text;
  for (auto _ : state) {
    text = ocr::ocr_region_text(frame, region.x, region.y, region.w, region.h, sample.scale);
    benchmark::DoNotOptimize(text);
  }
  // Compared as optionals, so a run that gave no text is wrong even where the expected text is
  // empty. Unlike in BM_ocr_engine, the text is compared as returned.
  state.counters["correct"] = text == std::optional<std::string>(sample.expected) ? 1 : 0;
}

// The score strip's 6 % crop of a 2160-line frame to its 80-line bitmap:
// straight, or first shrunk to its 1080-line size by area averaging, as the
// engine's plan asks on frames of 1440 lines or more.
void BM_strip_crop_to_bitmap(benchmark::State& state, bool shrink_first) {
  const auto& frame = frame_for({3840, 2160}, false);
  const auto region = *ocr::screen_region("score_strip_medium");
  const auto plan = ocr::plan_region(frame.width, frame.height, region.x, region.y, region.w, region.h, 6, true);
  const ocr::RgbaImage crop = ocr::crop_frame(frame, plan.crop);
  constexpr std::uint32_t kBitmapLines = 80;
  ocr::RgbaImage bitmap;
  for (auto _ : state) {
    // Each iteration starts from a fresh copy because shrinking replaces the image. Both variants
    // pay for this copy, so their difference is the shrinking and what it saves in the resize.
    ocr::RgbaImage image = crop;
    if (shrink_first) {
      // Adding half the divisor rounds the integer division to nearest: a crop of 131 lines out of
      // 2160 gives (141480 + 1080) / 2160 = 66. The width then follows the crop's aspect ratio in
      // the same way.
      const std::uint32_t lines = (crop.height * 1080 + frame.height / 2) / frame.height;
      image = ocr::shrink_area(image, (crop.width * lines + crop.height / 2) / crop.height, lines);
    }
    // The width keeps the aspect ratio of whichever image arrives here. A 1000 × 130 crop gives
    // 80065 / 130 = 615 pixels straight, and its shrunk 500 × 65 form gives 40032 / 65 = 615 as
    // well.
    bitmap = ocr::resize_triangle(image, (image.width * kBitmapLines + image.height / 2) / image.height, kBitmapLines);
    benchmark::DoNotOptimize(bitmap.rgba.data());
  }
  state.counters["crop_h"] = crop.height;
  state.counters["bitmap_w"] = bitmap.width;
}

// One family's hard cases through its reader at the given sizes (16:9 and
// 16:10 by default), per iteration: how many came back right, and the
// recognition time per call.
void BM_ocr_hard_family(benchmark::State& state, orvek::fixtures::HardFamily family,
                        std::span<const orvek::fixtures::FrameSize> sizes) {
  if (!session_engine_ready()) {
    state.SkipWithError("no OCR engine");
    return;
  }
  orvek::fixtures::FamilyTally row;
  for (auto _ : state) {
    // The tally is indexed by the family's enum value. It replaces the previous row, so the
    // counters below describe the last pass and are not sums over iterations.
    row = orvek::fixtures::tally_hard_cases(family, sizes)[static_cast<std::size_t>(family)];
    benchmark::DoNotOptimize(row.right);
  }
  state.counters["right"] = row.right;
  state.counters["recognized"] = row.recognized;
  state.counters["total"] = row.total;
  state.counters["ms_per_recognition"] = row.ms_per_recognition();
  // Processor time per recognition, the readers' own work included: steadier
  // than the clock when the machine is shared.
  state.counters["cpu_ms_per_recognition"] = row.cpu_ms_per_recognition();
  // The cast keeps the fraction, and a family without cases reports 0 instead of dividing by zero.
  state.counters["recognitions_per_case"] = row.total == 0 ? 0.0 : static_cast<double>(row.recognitions) / row.total;
}

// The recognition-time target is set at 16:9.
constexpr orvek::fixtures::FrameSize kTargetSize[] = {{1920, 1080}};

std::string label(const HudSample& sample, Resolution r) {
  return std::string(sample.region) + "/" + std::to_string(r.width) + "x" + std::to_string(r.height);
}

// Registers five benchmarks per resolution for one sample: the preparation, the engine call in
// three layouts, and the whole path. `match_end` must name the frame the sample was taken from, or
// the region is read from the wrong picture.
void register_family(const HudSample& sample, bool match_end) {
  for (const Resolution r : kResolutions) {
    const std::string name = label(sample, r);
    benchmark::RegisterBenchmark(("BM_ocr_prepare/" + name).c_str(), BM_ocr_prepare, sample, r, match_end)
        ->Unit(benchmark::kMillisecond);
    for (OcrLayout layout : {OcrLayout::single_block, OcrLayout::single_line, OcrLayout::sparse_text}) {
      const std::string mode = "/psm" + std::to_string(static_cast<int>(layout));
      benchmark::RegisterBenchmark(("BM_ocr_engine/" + name + mode).c_str(), BM_ocr_engine, sample, r, match_end,
                                   layout)
          ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark(("BM_ocr_region_text/" + name).c_str(), BM_ocr_region_text, sample, r, match_end)
        ->Unit(benchmark::kMillisecond);
  }
}

// Runs during static initialisation, which puts the benchmarks on the list before main runs it;
// the bool exists just to have something to initialise. No frame is drawn and no engine made by
// this file's helpers here, as they wait for first use.
const bool kRegistered = [] {
  for (const bool shrink_first : {false, true}) {
    benchmark::RegisterBenchmark(shrink_first ? "BM_strip_crop_to_bitmap/3840x2160/shrunk_first"
                                              : "BM_strip_crop_to_bitmap/3840x2160/straight",
                                 BM_strip_crop_to_bitmap, shrink_first)
        ->Unit(benchmark::kMicrosecond);
  }
  for (const auto& sample : orvek::fixtures::round_hud_samples()) register_family(sample, false);
  for (const auto& sample : orvek::fixtures::match_end_samples()) register_family(sample, true);
  // Casting the index relies on the family enum's values running from 0 to kHardFamilyCount - 1.
  for (std::size_t i = 0; i < orvek::fixtures::kHardFamilyCount; ++i) {
    const auto family = static_cast<orvek::fixtures::HardFamily>(i);
    const std::string name = "BM_ocr_hard_family/" + std::string(orvek::fixtures::hard_family_name(family));
    benchmark::RegisterBenchmark(name.c_str(), BM_ocr_hard_family, family,
                                 std::span<const orvek::fixtures::FrameSize>(orvek::fixtures::kHardCaseSizes))
        ->Unit(benchmark::kMillisecond);
    // A span holds a pointer and a length, and the benchmark runs long after this initialiser has
    // returned, so the sizes must outlive it, as the namespace-scope kTargetSize does. The suffix
    // keeps this run's name apart from the one over kHardCaseSizes.
    benchmark::RegisterBenchmark((name + "/1920x1080").c_str(), BM_ocr_hard_family, family,
                                 std::span<const orvek::fixtures::FrameSize>(kTargetSize))
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
