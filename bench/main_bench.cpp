// Shared entry of the benchmark program; log lines are silenced so they do
// not mix with the figures.
#include <benchmark/benchmark.h>

#include "core/log_backend.h"

int main(int argc, char** argv) {
  orvek::log::set_sinks({});
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
