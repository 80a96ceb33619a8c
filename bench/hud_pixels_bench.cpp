// Cost of the colour readers the detection step runs on live-round ticks:
// the ultimate bar, the alive portraits and the damage-direction sectors, at
// 1080 and 2160 lines, and of the pixel measures it takes of the HUD's
// panels (the round-HUD features and the combat report's panel). They read
// the frame in place, so the cost is the pixels they visit.
#include <benchmark/benchmark.h>

#include <vector>

#include "capture/capture_frame.h"
#include "detection/hud_features.h"
#include "detection/pixel_stats.h"
#include "ocr/hud_pixels.h"
#include "screens/direction_sector.h"

namespace {

using orvek::capture::CaptureFrame;

CaptureFrame flat(std::uint32_t width, std::uint32_t height) {
  CaptureFrame frame{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, 90)};
  return frame;
}

// Every byte drawn at random: the measures' per-pixel tests at their least
// predictable, which a game's frame, with its wide even areas, never is
// (the detection benchmarks take them on real frames).
CaptureFrame noise(std::uint32_t width, std::uint32_t height) {
  CaptureFrame frame{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  std::uint32_t state = 12345;
  for (std::uint8_t& byte : frame.rgba) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return frame;
}

template <typename Read>
void run(benchmark::State& state, Read read, CaptureFrame (*make)(std::uint32_t, std::uint32_t) = flat) {
  const auto frame = make(static_cast<std::uint32_t>(state.range(0)), static_cast<std::uint32_t>(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(read(frame));
}

void BM_UltReady(benchmark::State& state) { run(state, orvek::ocr::read_ult_ready); }
void BM_AliveCounts(benchmark::State& state) {
  run(state, [](const CaptureFrame& f) { return orvek::ocr::count_alive_portraits(f, 0.21, 0.46); });
}
void BM_DirectionSector(benchmark::State& state) { run(state, orvek::screens::read_direction_sector); }
void BM_HudFeatures(benchmark::State& state) { run(state, orvek::detection::compute_hud_features, noise); }
void BM_CombatPanel(benchmark::State& state) {
  run(state, orvek::detection::combat_report_panel_score, noise);
}

BENCHMARK(BM_UltReady)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AliveCounts)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DirectionSector)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HudFeatures)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CombatPanel)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMicrosecond);

}  // namespace
