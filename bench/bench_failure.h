#pragma once
// Ending a benchmark run with its error without taking the program down.
//
// Google Benchmark 1.7 sums repetitions up assuming every run of a benchmark
// ran the same iteration count and that its first run has figures: a run
// that failed before its loop began (no iterations), or a failed first run
// beside good later ones, stops the whole program in a check or crashes it.
// So a failure is always reported from inside the loop, and once a benchmark
// failed, every later run of it ends with the same error, which leaves too
// few good runs for a summary to be made.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace orvek::bench {

class RunFailure {
 public:
  /// True, with this run ended, when an earlier run under `key` (the
  /// benchmark's arguments, for a family) failed.
  bool ended_by_earlier(benchmark::State& state, std::int64_t key = 0) {
    const auto it = failed_.find(key);
    if (it == failed_.end()) return false;
    end_before_loop(state, it->second, key);
    return true;
  }

  /// Ends this run before its loop has begun.
  void end_before_loop(benchmark::State& state, std::string why, std::int64_t key = 0) {
    for (auto _ : state) {
      end_in_loop(state, std::move(why), key);
      break;
    }
  }

  /// Ends this run from inside its loop; the caller breaks out of it.
  void end_in_loop(benchmark::State& state, std::string why, std::int64_t key = 0) {
    auto& kept = failed_[key];
    kept = std::move(why);
    state.SkipWithError(kept.c_str());
  }

 private:
  std::map<std::int64_t, std::string> failed_;
};

}  // namespace orvek::bench
