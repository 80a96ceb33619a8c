// Cost of the colour readers the detection step runs on live-round ticks:
// the ultimate bar, the alive portraits and the damage-direction sectors, at
// 1080 and 2160 lines. They read the frame in place, so the cost is the
// pixels they visit.
#include <benchmark/benchmark.h>

#include <vector>

#include "capture/capture_frame.h"
#include "ocr/hud_pixels.h"
#include "screens/direction_sector.h"

namespace {

using orvek::capture::CaptureFrame;

CaptureFrame flat(std::uint32_t width, std::uint32_t height) {
  CaptureFrame frame{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, 90)};
  return frame;
}

template <typename Read>
void run(benchmark::State& state, Read read) {
  const auto frame = flat(static_cast<std::uint32_t>(state.range(0)), static_cast<std::uint32_t>(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(read(frame));
}

void BM_UltReady(benchmark::State& state) { run(state, orvek::ocr::read_ult_ready); }
void BM_AliveCounts(benchmark::State& state) {
  run(state, [](const CaptureFrame& f) { return orvek::ocr::count_alive_portraits(f, 0.21, 0.46); });
}
void BM_DirectionSector(benchmark::State& state) { run(state, orvek::screens::read_direction_sector); }

BENCHMARK(BM_UltReady)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AliveCounts)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DirectionSector)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMicrosecond);

}  // namespace
