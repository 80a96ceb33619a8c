// Shared entry of the benchmark program; log lines are silenced so they do
// not mix with the figures.
#include <benchmark/benchmark.h>

#include "core/log_backend.h"
#include <spdlog/sinks/stdout_sinks.h>
#include <cstdlib>

int main(int argc, char** argv) {
  if (std::getenv("ORVEK_BENCH_LOG")) orvek::log::set_sinks({std::make_shared<spdlog::sinks::stderr_sink_mt>()}); else orvek::log::set_sinks({});
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
