// Cost of the live-round tick on the real game: every in-round screenshot of
// the labelled set at 1920x1080 (ORVEK_REAL_FRAMES, else ../shared/hud-real
// from the working folder) goes through the detection step as an alive
// live-round tick of a confirmed match, one frame per iteration, cycling the
// tick number so the every-other-tick and every-third-tick probes are paid
// for too. One core: the engine opts out of its own threading. Counters:
// the median and longest tick, recognitions per tick; the label holds the
// frame count and the per-category split. Without the set the benchmark is
// skipped with a message.
#include <benchmark/benchmark.h>
#include <stb_image.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "capture/capture_frame.h"
#include "core/json.h"
#include "core/test_clock.h"
#include "detect_bench_match.h"
#include "real_set.h"
#include "detection/detection_step.h"
#include "detection/game_state.h"
#include "detection/match_context.h"
#include "detection/match_reset.h"
#include "detection/score_latches.h"
#include "ocr/ocr_budget.h"
#include "ocr/ocr_engine.h"
#include "platform/linux/tesseract_ocr.h"

namespace {

namespace detection = orvek::detection;
namespace ocr = orvek::ocr;
using orvek::capture::CaptureFrame;

constexpr std::uint32_t kRealTickCycle = 6;
constexpr std::uint32_t kRealWidth = 1920;
constexpr std::uint32_t kRealHeight = 1080;

std::optional<CaptureFrame> load_real_png(const std::filesystem::path& path) {
  int width = 0;
  int height = 0;
  int channels = 0;
  const std::unique_ptr<stbi_uc, void (*)(void*)> pixels(stbi_load(path.c_str(), &width, &height, &channels, 4),
                                                         stbi_image_free);
  if (!pixels) return std::nullopt;
  CaptureFrame frame;
  frame.width = static_cast<std::uint32_t>(width);
  frame.height = static_cast<std::uint32_t>(height);
  frame.rgba.assign(pixels.get(), pixels.get() + frame.expected_size());
  return frame;
}

// The set's full-size in-round frames at 1920x1080, or why there are none.
struct RealFrames {
  std::vector<CaptureFrame> frames;
  std::string missing;
};

RealFrames load_in_round_frames() {
  RealFrames out;
  const std::filesystem::path root = orvek::bench::real_set_folder();
  std::ifstream file(root / "labels.json");
  if (!file) {
    out.missing = fmt::format("no labelled real frames at {} (set ORVEK_REAL_FRAMES)", root.string());
    return out;
  }
  std::stringstream text;
  text << file.rdbuf();
  const auto labels = orvek::core::parse_json(text.str());
  if (!labels || !labels->is_array()) {
    out.missing = fmt::format("{} is not a list of labels", (root / "labels.json").string());
    return out;
  }
  for (const auto& label : *labels) {
    if (label.value("kind", "") != "in_round" || !label.value("crop", orvek::core::Json()).is_null()) continue;
    const auto& size = label.value("frame", orvek::core::Json::object());
    if (size.value("w", 0u) != kRealWidth || size.value("h", 0u) != kRealHeight) continue;
    if (auto frame = load_real_png(root / "frames" / label.value("file", ""))) out.frames.push_back(std::move(*frame));
  }
  if (out.frames.empty()) out.missing = fmt::format("no in-round 1920x1080 frame could be read under {}", root.string());
  return out;
}

// An alive live-round tick 20 s into round 1 of a confirmed match at 0-0.
// The live round began as every live round does, from the buy phase, which
// freezes the pre-match agent readers; side and map are still unknown, so
// the first round's side seed and loading-screen reads are paid for.
void prepare_live_round(std::uint32_t tick) {
  detection::reset_detection();
  ocr::reset_ocr_budget();
  orvek::bench::confirmed_match(detection::GameState::LiveRound);
  auto& statics = detection::detection_statics();
  statics.agent_frozen_by_match.store(true);
  statics.live_round_ticks.store(20);
  statics.live_round_start_ms.store(static_cast<std::uint64_t>(orvek::core::monotonic_ms()) - 20'000ull);
  statics.live_round_entry_count.store(0);
  (void)ocr::take_ocr_tick_counters();
  ocr::begin_ocr_tick();
  statics.tick_count.store(tick);
}

void BM_detect_real(benchmark::State& state) {
  static const bool ready = [] {
    orvek::platform::linux_os::TesseractBackend backend;
    return ocr::init_ocr_engine(backend).has_value();
  }();
  if (!ready) {
    state.SkipWithError("no OCR engine");
    return;
  }
  static const RealFrames real = load_in_round_frames();
  if (real.frames.empty()) {
    state.SkipWithError(real.missing.c_str());
    return;
  }
  (void)orvek::bench::detect_clock();
  orvek::bench::TickTally tally;
  std::uint32_t tick = 0;
  for (auto _ : state) {
    const CaptureFrame& frame = real.frames[tick % real.frames.size()];
    prepare_live_round(tick % kRealTickCycle);
    ++tick;
    tally.tick(state, frame);
  }
  detection::reset_detection();
  if (!tally.report(state)) return;
  state.SetLabel(fmt::format("{} frames, {} ticks:{}", real.frames.size(), tally.tick_ms.size(),
                             ocr::format_ocr_class_label(tally.split)));
}

// Every frame once at each tick number of the cycle would be 6 x frames
// ticks; two passes over the frames keep the run near a minute.
BENCHMARK(BM_detect_real)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(24);

}  // namespace
