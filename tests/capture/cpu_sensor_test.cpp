/*
 * Drives a CpuSensor through whole measuring runs over fake counters, a fake process list and a
 * clock moved by hand. run_machine moves all of these forward together, start_watch takes the
 * baseline, and each sample_cpu_sensor call reports the time since the previous sample and becomes
 * the next baseline. A sample may also leave a web view breakdown behind, which take_wv2_breakdown
 * hands out once. The last two tests check the web view registry and the breakdown on their own,
 * without a sensor.
 */
#include "capture/cpu_sensor.h"

#include <gtest/gtest.h>

#include <regex>

#include "capture/cpu_sensor_fixture.h"
#include "core/log_capture.h"

namespace orvek::capture {
namespace {

using std::chrono::milliseconds;

constexpr std::uint64_t kOwnPid = 100;
constexpr std::int64_t kMsUnits = 10'000;

/// The run's own cost varies; the tests compare everything else.
std::string without_cost(const std::string& text) {
  return std::regex_replace(text, std::regex("sens_us=[0-9]+"), "sens_us=N");
}

// The CPU totals grow over a whole test, as real process times do, so a sensor sees only the
// difference between two run_machine calls.
class CpuSensorTest : public test::CpuSensorFixture {
 protected:
  CpuSensor make_sensor(bool webviews_measurable) {
    return CpuSensor(sensors_, processes_, children_, registry_, {kOwnPid, webviews_measurable});
  }

  /// The machine runs for `ms` with `busy_percent` of its (one) core busy,
  /// this program using `own_ms` of it and its web view `webview_ms`.
  void run_machine(std::int64_t ms, std::uint64_t busy_percent, std::int64_t own_ms = 0, std::int64_t webview_ms = 0) {
    auto& t = *sensors_.cpu_times;
    const std::uint64_t units = static_cast<std::uint64_t>(ms) * kMsUnits;
    // Kernel time includes idle time, so the idle part goes into both counters and all busy time
    // into user. For 60 000 ms at 40 %, user grows by 240 million units and idle and kernel by 360
    // million each: 600 million in total, 240 million busy.
    t.user += units * busy_percent / 100;
    t.idle += units - units * busy_percent / 100;
    t.kernel += units - units * busy_percent / 100;
    own_cpu_ += own_ms * kMsUnits;
    webview_cpu_ += webview_ms * kMsUnits;
    // Process 200 is a child of this program and created after it, so it counts as a descendant;
    // process 500 has another parent and does not.
    processes_.set({{kOwnPid, 1, 10, own_cpu_, "orvek"},
                    {200, kOwnPid, 20, webview_cpu_, "msedgewebview2.exe"},
                    {500, 1, 5, 0, "chrome.exe"}});
    // This program's own time is also supplied apart from the list, which is why orvek_1c survives
    // a failed process list in DamagedSlotsFallBack.
    processes_.set_own_cpu(own_cpu_);
    clock_->advance(milliseconds(ms));
  }

  std::int64_t own_cpu_ = 0;
  std::int64_t webview_cpu_ = 0;
};

TEST_F(CpuSensorTest, StartLogsTheLegendAndTakesTheBaseline) {
  log::LogCapture capture;
  CpuSensor sensor = make_sensor(true);
  // Zero milliseconds move neither clock nor counters, but the call publishes the process list,
  // which the baseline taken by start_watch needs.
  run_machine(0, 0);
  sensor.start_watch();
  ASSERT_EQ(capture.count("[SYS-SENSOR] alanlar: sys_cpu = sistem geneli"), 1u);
  EXPECT_TRUE(capture.contains("(uyku hariç; < 0.5 açlık)"));
  EXPECT_TRUE(capture.contains("doygunluk: sys_cpu ≥ %85 ya da bulma < 0.5 — yalnız yerel log"));

  // Over 60 000 ms, 210 000 ms of own time is 350 % of one core and 6 000 ms of web view time is
  // 10 %. The ticks give 900 / 1 000 = 0.90.
  run_machine(60'000, 40, 210'000, 6'000);
  EXPECT_EQ(without_cost(sensor.sample_cpu_sensor(900, 1'000)),
            " sys_cpu=40% bulma=0.90 orvek_1c=350% wv2_1c=10%/1 cocuk_1c=0%/0 sens_us=N");
}

// The ticks need no earlier sample, so 1 of 4 still gives 0.25, while every figure that is a
// difference stays a dash. In the second sample zero expected ticks give no ratio at all, but
// sys_cpu is now known.
TEST_F(CpuSensorTest, WithoutABaselineOnlyTheTickFiguresAreKnown) {
  CpuSensor sensor = make_sensor(true);
  run_machine(1'000, 50);
  EXPECT_EQ(without_cost(sensor.sample_cpu_sensor(1, 4)),
            " sys_cpu=- bulma=0.25 orvek_1c=- wv2_1c=- cocuk_1c=- sens_us=N");
  EXPECT_EQ(sensor.take_wv2_breakdown(), std::nullopt);
  run_machine(1'000, 50);
  EXPECT_TRUE(sensor.sample_cpu_sensor(0, 0).starts_with(" sys_cpu=50% bulma=- ")) << "the first run became the baseline";
}

// The gap runs from the last detail, not from the last sample: 49 999 ms after it there is none,
// and one more millisecond brings it. Each step's load covers only its own interval, since every
// sample becomes the next baseline.
TEST_F(CpuSensorTest, SaturationDetailAtMostOncePer50Seconds) {
  CpuSensor sensor = make_sensor(true);
  run_machine(0, 0);
  sensor.start_watch();
  struct Step {
    std::int64_t after_ms;
    std::uint64_t busy;
    bool detail;
  };
  const Step steps[] = {
      {60'000, 90, true},   // saturated: the first detail of the watch
      {49'999, 95, false},  // too soon
      {1, 95, true},        // 50 000 ms since the last detail
      {60'000, 84, false},  // not saturated
      {60'000, 85, true},   // 85 % counts
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.after_ms);
    run_machine(step.after_ms, step.busy);
    const std::string text = sensor.sample_cpu_sensor(0, 0);
    EXPECT_EQ(text.find(" doygun_sinif=") != std::string::npos, step.detail) << text;
  }
  // Starved ticks alone also count, and a new watch may report at once.
  sensor.start_watch();
  run_machine(1'000, 10);
  EXPECT_NE(sensor.sample_cpu_sensor(49, 100).find(" doygun_sinif=-"), std::string::npos);
}

// The fake list contains the web view process in both passes; only the setting differs. When web
// views are not measurable, its 30 000 ms are not moved to the children either, which stay at
// 0%/0.
TEST_F(CpuSensorTest, WebViewFiguresOnlyWhereWebViewProcessesExist) {
  for (const bool measurable : {true, false}) {
    SCOPED_TRACE(measurable);
    CpuSensor sensor = make_sensor(measurable);
    (void)registry_.summarize_webview_processes(WebViewHost::panel, {{200, WebViewProcessKind::renderer}});
    run_machine(0, 0);
    sensor.start_watch();
    run_machine(60'000, 30, 0, 30'000);
    const std::string text = sensor.sample_cpu_sensor(0, 0);
    if (measurable) {
      EXPECT_NE(text.find(" wv2_1c=50%/1 "), std::string::npos) << text;
      EXPECT_EQ(sensor.take_wv2_breakdown(), "toplam=50%/1 panel=50%/1(renderer:50%/1)");
    } else {
      EXPECT_NE(text.find(" wv2_1c=- cocuk_1c=0%/0 "), std::string::npos) << text;
      EXPECT_EQ(sensor.take_wv2_breakdown(), std::nullopt);
    }
    EXPECT_EQ(sensor.take_wv2_breakdown(), std::nullopt) << "a take empties the slot";
    // Both passes share one registry, so it is emptied here. The CPU totals do carry over, which
    // does not matter because start_watch takes a new baseline.
    registry_.reset_for_test();
  }
}

// 12 000 ms out of 60 000 is 20 % for one child. The second sample must find the record gone, or
// the same helper would be charged again at every sample.
TEST_F(CpuSensorTest, FinishedChildrenAreChargedOnce) {
  CpuSensor sensor = make_sensor(true);
  run_machine(0, 0);
  sensor.start_watch();
  children_.record_child_cpu({700, 1'000, 12'000 * kMsUnits});
  run_machine(60'000, 50);
  EXPECT_NE(sensor.sample_cpu_sensor(0, 0).find(" cocuk_1c=20%/1 "), std::string::npos);
  run_machine(60'000, 50);
  EXPECT_NE(sensor.sample_cpu_sensor(0, 0).find(" cocuk_1c=0%/0 "), std::string::npos);
}

// A damaged baseline behaves like a missing one: the differences are dashes and the ticks still
// give 0.50. The next start_watch makes the slot usable again. A damaged breakdown costs only the
// breakdown, not the web view figure in the text.
TEST_F(CpuSensorTest, DamagedSlotsFallBack) {
  CpuSensor sensor = make_sensor(true);
  run_machine(0, 0);
  sensor.start_watch();
  sensor.poison_previous_for_test();
  run_machine(60'000, 50);
  EXPECT_EQ(without_cost(sensor.sample_cpu_sensor(1, 2)),
            " sys_cpu=- bulma=0.50 orvek_1c=- wv2_1c=- cocuk_1c=- sens_us=N");

  sensor.start_watch();
  sensor.poison_breakdown_for_test();
  run_machine(60'000, 50, 0, 6'000);
  EXPECT_NE(sensor.sample_cpu_sensor(0, 0).find(" wv2_1c=10%/1 "), std::string::npos);
  EXPECT_EQ(sensor.take_wv2_breakdown(), std::nullopt) << "a damaged breakdown slot reads as empty";

  // A failed process list leaves out every process figure.
  sensor.start_watch();
  // Must come after start_watch: the single failure is meant for the sample's list, not for the
  // baseline's. System load and own time do not come from the list, so they are still reported.
  processes_.fail_lists(1);
  run_machine(60'000, 50);
  EXPECT_EQ(without_cost(sensor.sample_cpu_sensor(0, 0)),
            " sys_cpu=50% bulma=- orvek_1c=0% wv2_1c=- cocuk_1c=- sens_us=N");
}

// The summary counts processes by kind for one view, so a different order of the same five is no
// change. An emptied view is reported once as a dash and then stays silent.
TEST(WebViewRegistryTest, SummaryOnlyWhenTheKindsChange) {
  WebViewRegistry registry;
  using K = WebViewProcessKind;
  const WebViewProcessList five = {{1, K::browser}, {2, K::gpu}, {3, K::renderer}, {4, K::renderer}, {5, K::utility}};
  EXPECT_EQ(registry.summarize_webview_processes(WebViewHost::panel, five), "browser:1 gpu:1 renderer:2 utility:1");
  const WebViewProcessList shuffled = {five[4], five[2], five[0], five[3], five[1]};
  EXPECT_EQ(registry.summarize_webview_processes(WebViewHost::panel, shuffled), std::nullopt);
  EXPECT_EQ(registry.summarize_webview_processes(WebViewHost::kart, {{9, K::browser}}), "browser:1");
  EXPECT_EQ(registry.summarize_webview_processes(WebViewHost::panel, {five[0], five[1], five[2]}),
            "browser:1 gpu:1 renderer:1");
  EXPECT_EQ(registry.summarize_webview_processes(WebViewHost::panel, {}), "-");
  EXPECT_EQ(registry.copy(), (WebViewRegistryMap{{9, {WebViewHost::kart, K::browser}}}))
      << "only the panel's entries were removed";
  EXPECT_EQ(registry.summarize_webview_processes(WebViewHost::panel, {}), std::nullopt);

  registry.poison_for_test();
  EXPECT_TRUE(registry.copy().empty()) << "a damaged registry reads as empty";
  // Process 9 of the kart view was still registered before the damage. The size of 1 below shows
  // that the damaged contents are dropped and only the new entry remains.
  EXPECT_EQ(registry.summarize_webview_processes(WebViewHost::panel, {{7, K::diger}}), "diger:1");
  EXPECT_EQ(registry.copy().size(), 1u) << "and goes on being updated";
}

// One core for 60 000 ms is the measure, so 600 ms is 1 %. Process 202 is unregistered but hangs
// below 201, so it inherits the panel with an unknown kind: 10 + 20 + 1 = 31 %. Process 400 has no
// registered ancestor and falls under the unknown view. Kinds are listed by share, so renderer
// comes before browser.
TEST(WebViewBreakdownTest, ChargesProcessesToTheirViewAndKind) {
  using K = WebViewProcessKind;
  const auto webview = [](std::uint64_t pid, std::uint64_t parent, std::int64_t cpu_ms) {
    return ProcessSnapshotEntry{pid, parent, 20, cpu_ms * kMsUnits, ProcessClass::Tarayici, true, false};
  };
  SystemCpuSample previous;
  previous.time_ms = 1'000;
  previous.processes = std::vector<ProcessSnapshotEntry>{};
  SystemCpuSample current;
  current.time_ms = 61'000;
  current.processes = std::vector<ProcessSnapshotEntry>{
      {kOwnPid, 1, 10, 0, ProcessClass::Diger, false, false},
      webview(200, kOwnPid, 6'000),  // panel browser
      webview(201, 200, 12'000),     // panel renderer
      webview(202, 201, 600),        // unregistered, below the panel's renderer
      webview(300, kOwnPid, 3'000),  // kart browser
      webview(400, kOwnPid, 1'200),  // unregistered, no registered ancestor
  };
  const WebViewRegistryMap registry = {{200, {WebViewHost::panel, K::browser}},
                                       {201, {WebViewHost::panel, K::renderer}},
                                       {300, {WebViewHost::kart, K::browser}}};
  const auto tree = collect_descendant_pids(*current.processes, kOwnPid);
  const WebViewBreakdown breakdown = compute_wv2_breakdown(previous, current, tree, registry, kOwnPid);
  EXPECT_EQ(format_wv2_breakdown(breakdown),
            "toplam=38%/5 panel=31%/3(renderer:20%/1,browser:10%/1,?:1%/1) kart=5%/1(browser:5%/1) ?=2%/1(?:2%/1)");
}

}  // namespace
}  // namespace orvek::capture
