/*
 * Checks the calculations behind the CPU log figures on hand-built samples, with no clock and no
 * real processes. A test builds an earlier and a later SystemCpuSample, lets the code take the
 * difference, and compares the resulting shares. Shares of the whole machine come from the idle,
 * kernel and user counters, while shares of one core come from the sample times in milliseconds. A
 * figure that cannot be worked out must come back empty rather than as zero, and the text then
 * shows it as a dash.
 */
#include "capture/cpu_figures.h"

#include <gtest/gtest.h>

namespace orvek::capture {
namespace {

constexpr std::uint64_t kOwnPid = 100;
constexpr std::uint64_t kMsUnits = 10'000;  // 100-ns units per millisecond

// The last field is set for Oyun alone, so a test cannot build an entry whose flag contradicts its
// class.
ProcessSnapshotEntry entry(std::uint64_t pid, std::uint64_t parent, std::int64_t created, std::int64_t cpu,
                           ProcessClass cls = ProcessClass::Diger, bool webview = false) {
  return ProcessSnapshotEntry{pid, parent, created, cpu, cls, webview, cls == ProcessClass::Oyun};
}

// Fills in times and processes but leaves the system counters alone; a test that needs a
// machine-wide share must set them itself, along with times_valid.
SystemCpuSample sample(std::uint64_t time_ms, std::uint64_t wall, std::vector<ProcessSnapshotEntry> processes) {
  SystemCpuSample s;
  s.time_ms = time_ms;
  s.wall_filetime = wall;
  s.processes = std::move(processes);
  return s;
}

// The counterpart of sample(): system counters only, with no process list. A test that also
// charges processes must assign a list to both samples.
SystemCpuSample times(std::uint64_t idle, std::uint64_t kernel, std::uint64_t user) {
  SystemCpuSample s;
  s.times_valid = true;
  s.idle = idle;
  s.kernel = kernel;
  s.user = user;
  return s;
}

// Kernel time includes idle time, so the total is the kernel change plus the user change, and idle
// is subtracted from it. In the first case idle grows by 50, kernel by 100 and user by 100: 200 in
// total, 150 of it busy, hence 75. A counter that goes backwards, or a total of zero, gives no
// figure.
TEST(CpuFiguresTest, BusyShareOfTheMachine) {
  struct Case {
    const char* name;
    SystemCpuSample previous, current;
    std::optional<std::uint32_t> expected;
  };
  // Same counters as the current sample of the first case, so only the cleared flag can turn 75
  // into an empty result.
  SystemCpuSample invalid = times(150, 300, 200);
  invalid.times_valid = false;
  const Case cases[] = {
      {"a quarter idle", times(100, 200, 100), times(150, 300, 200), 75},
      {"rounded to the nearest percent", times(0, 0, 0), times(2, 3, 0), 33},
      {"fully busy", times(100, 200, 100), times(100, 300, 200), 100},
      {"fully idle", times(100, 200, 100), times(200, 300, 100), 0},
      {"times unread", times(100, 200, 100), invalid, std::nullopt},
      {"idle went back", times(100, 200, 100), times(90, 300, 200), std::nullopt},
      {"kernel went back", times(100, 200, 100), times(150, 199, 300), std::nullopt},
      {"nothing moved", times(100, 200, 100), times(100, 200, 100), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(system_busy_share(c.previous, c.current), c.expected);
  }
}

// Either figure alone is enough: sys_cpu from 85 upwards, or bulma strictly below 0.5. The pairs
// 85/84 and 0.49/0.5 sit on both sides of each limit, and a missing figure does not count as
// saturation.
TEST(CpuFiguresTest, SaturationThresholds) {
  struct Case {
    std::optional<std::uint32_t> sys_cpu;
    std::optional<double> bulma;
    bool saturated;
  };
  const Case cases[] = {
      {85, std::nullopt, true},   {84, std::nullopt, false}, {std::nullopt, 0.5, false},
      {std::nullopt, 0.49, true}, {10, 0.9, false},          {std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sys_cpu.value_or(999) << " " << c.bulma.value_or(-1));
    EXPECT_EQ(is_saturated(c.sys_cpu, c.bulma), c.saturated);
  }
}

// A parent id alone proves nothing, because ids are reused. Process 103 names 101 as its parent
// but was created at 15, before 101 at 20, so it is left out; 102, created at 30, is kept. Entries
// 103 and 0 also check that a child may be listed before its parent and that a process may be its
// own parent.
TEST(CpuFiguresTest, DescendantsMustNotBeOlderThanTheirParent) {
  const std::vector<ProcessSnapshotEntry> entries = {
      entry(0, 0, 0, 0),
      entry(103, 101, 15, 0),  // a stranger whose parent id was reused by 101
      entry(kOwnPid, 1, 10, 0),
      entry(101, kOwnPid, 20, 0),
      entry(102, 101, 30, 0),
      entry(104, 1, 40, 0),
  };
  EXPECT_EQ(collect_descendant_pids(entries, kOwnPid), (std::unordered_set<std::uint64_t>{kOwnPid, 101, 102}));
  // A root that is not in the list yields an empty set, not a set holding just the root.
  EXPECT_TRUE(collect_descendant_pids(entries, 999).empty());
}

// The interval is 1 000 000 units. Process 50 was created at 1 500, after the previous sample at 1
// 000, so its 300 000 units count in full, giving 30 %. Process 52 kept its creation time and is
// charged 600 100 - 100 = 600 000, giving 60 %. Process 51 has no earlier reading and predates the
// sample, so how much of its time belongs to this interval is unknown.
TEST(CpuFiguresTest, AReusedProcessIdCountsOnlyWhenItStartedAfterThePreviousSample) {
  constexpr std::uint64_t kPrevWall = 1'000;
  SystemCpuSample previous = sample(1'000, kPrevWall, {entry(50, 1, 900, 1'000'000), entry(52, 1, 800, 100)});
  SystemCpuSample current = sample(61'000, 2'000,
                                   {
                                       entry(50, 1, 1'500, 300'000),                      // id reused after the sample
                                       entry(51, 1, 700, 5'000'000),                      // unseen and older: skipped
                                       entry(52, 1, 800, 600'100, ProcessClass::Tarayici),  // seen: its delta
                                   });
  previous.times_valid = current.times_valid = true;
  current.kernel = 1'000'000;  // one whole interval of the machine
  const ProcessAttribution shares = attribute_processes(previous, current, {}, kOwnPid, true);
  ASSERT_TRUE(shares.processes.has_value());
  EXPECT_EQ(*shares.processes, (std::vector<ShareItem>{{ProcessClass::Tarayici, 60}, {ProcessClass::Diger, 30}}));
  EXPECT_EQ(*shares.classes, (std::vector<ShareItem>{{ProcessClass::Tarayici, 60}, {ProcessClass::Diger, 30}}));
  EXPECT_FALSE(shares.webview.has_value()) << "this program is not in the list";
  EXPECT_FALSE(shares.children.has_value());
}

// Over 60 000 ms, 30 000 ms of web view time is 50 % of one core. Children are 6 000 ms for
// process 300 plus 3 000 ms for the finished helper, so 15 % over two processes; the web view is
// left out of that sum although it is a child too.
TEST(CpuFiguresTest, ChargesChildrenWebViewsAndClasses) {
  const std::int64_t minute = 60'000;
  const SystemCpuSample previous =
      sample(1'000, 5'000,
             {entry(kOwnPid, 1, 10, 0), entry(200, kOwnPid, 20, 0, ProcessClass::Tarayici, true),
              entry(300, kOwnPid, 20, 0), entry(900, 1, 5, 0, ProcessClass::Oyun), entry(0, 0, 0, 0)});
  SystemCpuSample current = sample(
      1'000 + minute, 6'000,
      {entry(kOwnPid, 1, 10, 90'000 * kMsUnits),                                     // never its own child
       entry(200, kOwnPid, 20, 30'000 * kMsUnits, ProcessClass::Tarayici, true),  // 50 % of a core
       entry(300, kOwnPid, 20, 6'000 * kMsUnits),                                  // 10 %
       entry(900, 1, 5, 12'000 * kMsUnits, ProcessClass::Oyun), entry(0, 0, 0, 99 * kMsUnits)});
  const std::vector<platform::ChildCpu> finished = {{400, 5'500, 3'000 * kMsUnits}};  // a finished helper: 5 %
  const ProcessAttribution shares = attribute_processes(previous, current, finished, kOwnPid, false);
  EXPECT_EQ(shares.webview, (ShareWithCount{50, 1}));
  EXPECT_EQ(shares.children, (ShareWithCount{15, 2}));
  EXPECT_FALSE(shares.classes.has_value()) << "details only when asked for";
}

// The total is 10 000 units, so 100 units are one percent and 50 units round up to 1. Tarayici
// adds up to 3 000 + 2 000 = 50 % as a class but stays two separate entries in the process list.
TEST(CpuFiguresTest, DetailsKeepTheThreeLargestProcessesOfAtLeastOnePercent) {
  SystemCpuSample previous = times(0, 0, 0);
  SystemCpuSample current = times(0, 0, 10'000);
  // An empty list differs from no list: it says that no process was running, so each process in
  // the later sample counts as new and is charged its whole CPU time.
  previous.processes = std::vector<ProcessSnapshotEntry>{};
  current.time_ms = 1;
  current.processes = std::vector<ProcessSnapshotEntry>{
      entry(1, 0, 1, 49, ProcessClass::Antivirus),     // rounds to 0 %
      entry(2, 0, 1, 3'000, ProcessClass::Tarayici),   entry(3, 0, 1, 1'000, ProcessClass::IletisimYayin),
      entry(4, 0, 1, 2'000, ProcessClass::Tarayici),   entry(5, 0, 1, 1'000, ProcessClass::Guncelleyici),
      entry(6, 0, 1, 50, ProcessClass::Antivirus),     // rounds to 1 %, but is the fifth largest
  };
  const ProcessAttribution shares = attribute_processes(previous, current, {}, kOwnPid, true);
  EXPECT_EQ(*shares.classes, (std::vector<ShareItem>{{ProcessClass::Tarayici, 50},
                                                     {ProcessClass::Guncelleyici, 10},
                                                     {ProcessClass::IletisimYayin, 10},
                                                     {ProcessClass::Antivirus, 1}}))
      << "equal shares keep class order";
  // Processes 3 and 5 tie for third place at 1 000 units. Process 3, the earlier in the list, gets
  // it, although its class comes second in the class tie above.
  EXPECT_EQ(*shares.processes, (std::vector<ShareItem>{{ProcessClass::Tarayici, 30},
                                                       {ProcessClass::Tarayici, 20},
                                                       {ProcessClass::IletisimYayin, 10}}));
}

// A missing figure prints as a dash, while a measured zero prints as 0%/0, the number after the
// slash being the process count. The two detail keys appear only when their lists are set, and an
// empty list prints as a dash.
TEST(CpuFiguresTest, SensorText) {
  CpuFigures none;
  EXPECT_EQ(format_sensor_text(none), " sys_cpu=- bulma=- orvek_1c=- wv2_1c=- cocuk_1c=- sens_us=0");
  CpuFigures full;
  full.sys_cpu = 91;
  full.bulma = 0.456;
  full.orvek_1c = 350;
  full.webview = ShareWithCount{12, 4};
  full.children = ShareWithCount{0, 0};
  full.classes = std::vector<ShareItem>{{ProcessClass::Tarayici, 40}, {ProcessClass::Oyun, 30}};
  full.processes = std::vector<ShareItem>{};
  full.sens_us = 812;
  EXPECT_EQ(format_sensor_text(full),
            " sys_cpu=91% bulma=0.46 orvek_1c=350% wv2_1c=12%/4 cocuk_1c=0%/0 sens_us=812 "
            "doygun_sinif=tarayici:40%,oyun:30% doygun_surec=-");
  // UINT64_MAX times 100 does not fit in 64 bits, so the result has to be the cap and not a
  // wrapped product.
  EXPECT_EQ(one_core_share(UINT64_MAX, 1), 100'000u) << "capped";
}

}  // namespace
}  // namespace orvek::capture
