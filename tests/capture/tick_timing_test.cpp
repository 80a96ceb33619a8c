/*
 * Checks the per-tick time figures and the process-wide health counters against exact texts and
 * numbers. The timing part takes a baseline from the fake sensors, moves the fake CPU times on and
 * samples the difference, so start_tick_baseline has to run before the times move. The counter
 * part fills the shared HealthCounters instance, takes the values out in one go and looks at what
 * is left behind.
 */
#include "capture/tick_timing.h"

#include <gtest/gtest.h>

#include <thread>

#include "capture/health_counters.h"
#include "capture/sensor_fakes.h"

namespace orvek::capture {
namespace {

using services::PerfProbeMode;

TEST(TickTimingTest, PerfMarkLineOnlyWhenSomethingIsNotDefault) {
  struct Case {
    const char* name;
    PerfProbeMode mode;
    bool eager;
    std::optional<std::string_view> raw;
    std::optional<std::string> line;
  };
  // Blank text counts as unset, but an unknown word forces the line out even though the mode and
  // the eager flag are at their defaults.
  const Case cases[] = {
      {"defaults", PerfProbeMode::Off, true, std::nullopt, std::nullopt},
      {"blank value", PerfProbeMode::Off, true, " \t", std::nullopt},
      {"a probe mode", PerfProbeMode::ScoreOff, true, "Score-Off",
       "[PERF-MARK] probe=score-off eager_dxgi=on utc_ms=1700000000123"},
      {"duplication off", PerfProbeMode::Off, false, std::nullopt,
       "[PERF-MARK] probe=off eager_dxgi=off utc_ms=1700000000123"},
      {"unrecognised value", PerfProbeMode::Off, true, "score_off",
       "[PERF-MARK] probe=off eager_dxgi=on utc_ms=1700000000123 — ORVEK_PERF_PROBE='score_off' TANINMADI "
       "(capture-only|score-off|idle), prob kapalı"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(perf_probe_label(c.mode, c.eager, c.raw, 1'700'000'000'123), c.line);
  }
}

TEST(TickTimingTest, ReplaceIfChanged) {
  std::string field;
  EXPECT_FALSE(replace_if_changed(field, ""));
  EXPECT_TRUE(replace_if_changed(field, "capturing"));
  EXPECT_FALSE(replace_if_changed(field, "capturing"));
  // The comparison is exact: a trailing space alone is a change.
  EXPECT_TRUE(replace_if_changed(field, "capturing "));
  EXPECT_EQ(field, "capturing ");
}

TEST(TickTimingTest, TickTimesAreMeasuredFromTheBaselinesOfTheCallingThread) {
  test::FakeSystemSensors sensors;
  sensors.thread_cpu = 1'000'000;
  sensors.process_cpu = 5'000'000;
  start_tick_baseline(sensors);
  tick_cpu_baseline().capture_ms += 12;
  tick_cpu_baseline().processing_ms += 30;
  // The times count in units of 100 ns: 250'000 / 10'000 = 25 ms, and 1'009'999 / 10'000 =
  // 100.9999, cut to 100.
  sensors.thread_cpu = 1'000'000 + 250'000;    // 25 ms
  sensors.process_cpu = 5'000'000 + 1'009'999;  // 100 ms, rounded down
  EXPECT_EQ(sample_thread_and_process_times(sensors), " cap=12ms proc=30ms cpu=25ms pcpu=100ms");

  sensors.thread_cpu = std::nullopt;  // unreadable: 0, never a huge difference
  EXPECT_EQ(current_thread_cpu_time(sensors), 0u);
  // Sampling moves no baseline, so the 12, 30 and 100 ms of the first text are still there.
  EXPECT_EQ(sample_thread_and_process_times(sensors), " cap=12ms proc=30ms cpu=0ms pcpu=100ms");

  std::thread other([] { EXPECT_EQ(tick_cpu_baseline().capture_ms, 0u) << "each thread has its own baseline"; });
  other.join();
}

TEST(HealthCountersTest, TakeZeroesEverythingButTheTickNumber) {
  HealthCounters& counters = HealthCounters::instance();
  // The instance outlives the test, so it is cleared here and again after the last counter check.
  counters.reset_for_test();
  HealthCounters::bump(counters.banner_hits);
  HealthCounters::bump(counters.idle_ticks);
  counters.raise_tick_ms_max(40);
  // A lower value leaves the maximum at 40.
  counters.raise_tick_ms_max(25);
  counters.set_capture_path(capture_path_of(false, true));
  counters.tick_counter = 7;
  counters.ticks = UINT32_MAX;
  HealthCounters::bump(counters.ticks);
  const HealthCounts taken = counters.take_all();
  EXPECT_EQ(taken.banner_hits, 1u);
  EXPECT_EQ(taken.idle_ticks, 1u);
  EXPECT_EQ(taken.tick_ms_max, 40u);
  EXPECT_EQ(taken.ticks, 0u) << "bumps wrap";
  EXPECT_EQ(capture_path_text(taken.capture_path), "gdi");
  // A second take finds only defaults, so the first one also cleared the maximum and the capture
  // path.
  EXPECT_EQ(counters.take_all(), HealthCounts{});
  EXPECT_EQ(counters.tick_counter.load(), 7u);
  counters.reset_for_test();

  // The first flag wins over the second: (true, true) is wgc, (false, true) was gdi above, and
  // neither gives dxgi.
  EXPECT_EQ(capture_path_of(true, true), CapturePath::wgc);
  EXPECT_EQ(capture_path_of(false, false), CapturePath::dxgi);
  EXPECT_EQ(capture_path_text(0), "none");
  EXPECT_EQ(capture_path_text(4), "none");
}

}  // namespace
}  // namespace orvek::capture
