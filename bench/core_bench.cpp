// The clock is read several times on every watch tick.
#include <benchmark/benchmark.h>

#include "core/clock.h"
#include "core/log.h"

namespace {

void BM_core_monotonic_ms(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(orvek::core::monotonic_ms());
}
BENCHMARK(BM_core_monotonic_ms);

// A disabled level must cost next to nothing on the per-tick path.
void BM_core_log_filtered_out(benchmark::State& state) {
  for (auto _ : state) orvek::log::debug("watch", "tick {} score {}", 12, "3-4");
}
BENCHMARK(BM_core_log_filtered_out);

}  // namespace
