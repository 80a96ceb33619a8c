// Cost of one score read as the detection step pays it outside the per-tick
// cache: the pixel digits (both boxes, no engine) and the strip through the
// engine, at 1080 and 2160 lines. Counters: whether the pair came back right,
// and the recognitions one read made. Beside them one digit box read by its
// pixels with nothing remembered of it.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "detection/score_latches.h"
#include "detection/score_record_link.h"
#include "fixtures/score_digits.h"
#include "ocr/ocr_budget.h"
#include "ocr/ocr_engine.h"
#include "ocr/pixel_digits.h"
#include "ocr/score_pair_reader.h"
#include "platform/linux/tesseract_ocr.h"

namespace {

namespace ocr = orvek::ocr;
using orvek::capture::CaptureFrame;

struct Resolution {
  std::uint32_t width;
  std::uint32_t height;
};
constexpr Resolution kScoreResolutions[] = {{1920, 1080}, {3840, 2160}};

enum class Path { pixel, strip };

const CaptureFrame& frame_for(Resolution r, Path path) {
  static std::map<std::pair<std::uint32_t, int>, CaptureFrame> frames;
  const auto key = std::make_pair(r.height, static_cast<int>(path));
  auto it = frames.find(key);
  if (it == frames.end()) {
    CaptureFrame frame = path == Path::pixel ? orvek::fixtures::score_digits_frame(r.width, r.height, 2, 1)
                                             : orvek::fixtures::score_strip_frame(r.width, r.height, "7", "1:32", "4");
    it = frames.emplace(key, std::move(frame)).first;
  }
  return it->second;
}

void BM_read_score_pair(benchmark::State& state, Resolution r, Path path) {
  static const bool ready = [] {
    orvek::platform::linux_os::TesseractBackend backend;
    return ocr::init_ocr_engine(backend).has_value();
  }();
  if (path == Path::strip && !ready) {
    state.SkipWithError("no OCR engine");
    return;
  }
  // The committed score decides the path: up to 3 a side the pixel digits, above it the strip.
  if (path == Path::pixel) {
    orvek::detection::latch_committed_score(1, 1);
  } else {
    orvek::detection::latch_committed_score(6, 4);
  }
  ocr::clear_score_cache_epoch();
  const CaptureFrame& frame = frame_for(r, path);
  const ocr::ScorePair expected = path == Path::pixel ? ocr::ScorePair{2, 1} : ocr::ScorePair{7, 4};
  const auto calls_before = ocr::ocr_total_counters()[0].calls;
  ocr::ScorePairReading reading;
  for (auto _ : state) {
    reading = ocr::read_score_pair(frame, orvek::detection::score_record_link());
    benchmark::DoNotOptimize(reading);
  }
  state.counters["correct"] = reading.raw == std::optional<ocr::ScorePair>(expected) ? 1 : 0;
  state.counters["recognitions"] = benchmark::Counter(
      static_cast<double>(ocr::ocr_total_counters()[0].calls - calls_before), benchmark::Counter::kAvgIterations);
}

// One digit box read by its pixels as a tick pays it when the box changed
// since the last read (a scene moving behind the strip): the memo of the
// box's digest is emptied before every read.
void BM_score_digit_box(benchmark::State& state, Resolution r) {
  const CaptureFrame& frame = frame_for(r, Path::pixel);
  std::optional<std::uint8_t> digit;
  for (auto _ : state) {
    ocr::ScoreDigitMemo::instance().reset_for_test();
    digit = ocr::read_score_digits_pixels(frame, ocr::kLeftDigitX, ocr::kLeftDigitW);
    benchmark::DoNotOptimize(digit);
  }
  state.counters["correct"] = digit == std::optional<std::uint8_t>(2) ? 1 : 0;
}

const bool kRegistered = [] {
  for (const Resolution r : kScoreResolutions) {
    const std::string size = std::to_string(r.width) + "x" + std::to_string(r.height);
    benchmark::RegisterBenchmark(("BM_read_score_pair/pixel/" + size).c_str(), BM_read_score_pair, r, Path::pixel)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_read_score_pair/strip/" + size).c_str(), BM_read_score_pair, r, Path::strip)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_score_digit_box/" + size).c_str(), BM_score_digit_box, r)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
