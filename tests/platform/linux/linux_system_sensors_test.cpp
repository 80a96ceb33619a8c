/*
 * Exercises the Linux sensor readings at three levels. The parsers get literal text, a
 * LinuxSystemSensors gets proc and sys roots inside a temporary tree, and a default-built one
 * reads the running machine. In the tree tests the input files are written first, and the sensors
 * then read them when a reading is asked for, so a file changed later changes the next answer. The
 * expected figures are worked out by hand from the same text. The last tests can't know exact
 * values and check only relations that hold on a working system.
 */
#include "platform/linux/linux_system_sensors.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "support/temp_dir.h"

namespace orvek::platform::linux_os {
namespace {

constexpr std::uint64_t kTick = 100'000;  // 100-ns units per tick at 100 ticks per second

TEST(LinuxSystemSensorsParseTest, CpuLineCountsIdleInsideKernelTime) {
  // user nice system idle iowait irq softirq steal guest guest_nice
  const auto times = parse_cpu_times("cpu  10 2 30 400 5 6 7 8 9 9\ncpu0 1 1 1 1\n", 100);
  ASSERT_TRUE(times.has_value());
  EXPECT_EQ(times->user, 12 * kTick) << "guest time is already inside user time";
  // Waiting for I/O counts as idle: 400 idle + 5 iowait = 405 ticks.
  EXPECT_EQ(times->idle, 405 * kTick);
  // Kernel time is system 30, irq 6, softirq 7 and steal 8, plus the 405 idle ticks, 456 in all.
  // Whoever computes busy time from these figures has to subtract idle from kernel.
  EXPECT_EQ(times->kernel, (30 + 6 + 7 + 8 + 405) * kTick);
  // At 250 ticks per second one tick is 10,000,000 / 250 = 40,000 units. The absent iowait, irq,
  // softirq and steal fields count as zero.
  EXPECT_EQ(parse_cpu_times("cpu  1 2 3 4\n", 250)->kernel, (3 + 4) * 40'000u) << "older kernels list four fields";

  // In turn: no text, only a per-processor line, one field too few, a field that is no number, and
  // no cpu line. Each must give no value rather than a partly filled one.
  for (const char* bad : {"", "cpu0 1 2 3 4\n", "cpu  1 2 3\n", "cpu  1 x 3 4\n", "intr 1 2 3 4\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_cpu_times(bad, 100).has_value());
  }
}

TEST(LinuxSystemSensorsParseTest, KibFieldsAndCpuLists) {
  // VmRSSX shares its beginning with VmRSS, so a lookup must compare the whole name up to the
  // colon. The padding differs from line to line as well.
  const char* status = "Name:\torvek\nVmHWM:\t  20480 kB\nVmRSS:\t   10240 kB\nRssAnon:\t 4096 kB\nVmRSSX: 1 kB\n";
  EXPECT_EQ(parse_kib_field(status, "VmRSS"), 10'240u);
  EXPECT_EQ(parse_kib_field(status, "VmHWM"), 20'480u);
  EXPECT_EQ(parse_kib_field(status, "VmSwap"), std::nullopt);
  // A unit other than kB is refused, since the number would otherwise be taken for KiB.
  EXPECT_EQ(parse_kib_field("VmRSS: 12 MB\n", "VmRSS"), std::nullopt);

  struct Case {
    const char* list;
    std::optional<std::uint32_t> count;
  };
  // Ranges include both ends, so 0-3,6,8-9 counts 4 + 1 + 2 = 7. A closing newline is accepted. A
  // reversed range such as 3-1 gives no value instead of wrapping below zero.
  const Case cases[] = {{"0-7\n", 8}, {"0", 1}, {"0-3,6,8-9", 7}, {"", std::nullopt}, {"3-1", std::nullopt},
                        {"0-a", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(count_cpu_list(c.list), c.count);
  }
}

class SysTreeTest : public ::testing::Test {
 protected:
  // The 100 is the tick rate that kTick assumes; changing one without the other breaks the
  // expected CPU times.
  LinuxSystemSensors sensors() { return LinuxSystemSensors({dir_ / "proc", dir_ / "sys", 100}); }
  // Creates the folders above the link first. Callers pass targets built from dir_, because a
  // relative target would be resolved from the link's own folder.
  void link(const std::string& target, const std::string& name) {
    std::filesystem::create_directories((dir_ / name).parent_path());
    std::filesystem::create_directory_symlink(target, dir_ / name);
  }
  test::TempDir dir_;
};

TEST_F(SysTreeTest, ProcessMemoryAndMachineFigures) {
  dir_.write("proc/self/status", "VmHWM:\t 3072 kB\nVmRSS:\t 2048 kB\nRssAnon:\t 1024 kB\nVmSwap:\t 1024 kB\n");
  dir_.write("proc/stat", "cpu  100 0 50 800 50 0 0 0 0 0\n");
  dir_.write("proc/meminfo", "MemTotal:       16318412 kB\nMemFree: 1 kB\n");
  auto s = sensors();
  // Private memory is RssAnon plus VmSwap, 1024 + 1024 kB = 2 MiB. That it equals the working set
  // here is chance.
  EXPECT_EQ(s.process_memory(), (ProcessMemory{2u << 20, 3u << 20, 2u << 20}));
  // Idle is 800 + 50 = 850 ticks, kernel is 50 + 850 = 900, and user is 100.
  EXPECT_EQ(s.system_cpu_times(), (SystemCpuTimes{850 * kTick, 900 * kTick, 100 * kTick}));
  EXPECT_EQ(s.physical_memory_bytes(), 16'318'412ull * 1024);

  // The same object is asked again after the file has gone, so an answer kept from the first call
  // would fail here.
  std::filesystem::remove(dir_ / "proc/stat");
  EXPECT_EQ(s.system_cpu_times().error().code, "cpu_times_failed");
  // VmRSS alone is not enough: with the other fields absent the query fails instead of reporting
  // zeros.
  dir_.write("proc/self/status", "VmRSS:\t 2048 kB\n");
  EXPECT_EQ(s.process_memory().error().code, "memory_query_failed");
}

TEST_F(SysTreeTest, ProcessorsAndInstalledMemory) {
  dir_.write("sys/devices/system/cpu/online", "0-3\n");
  // Two cores with two threads each; cpu4 is offline and has no topology.
  const char* pairs[][2] = {{"0", "0"}, {"0", "1"}, {"0", "0"}, {"0", "1"}};
  for (int i = 0; i < 4; ++i) {
    dir_.write("sys/devices/system/cpu/cpu" + std::to_string(i) + "/topology/physical_package_id", pairs[i][0]);
    dir_.write("sys/devices/system/cpu/cpu" + std::to_string(i) + "/topology/core_id", pairs[i][1]);
  }
  dir_.write("sys/devices/system/cpu/cpu4/online", "0\n");
  // This folder's name also begins with cpu but no number follows, so it must not be taken for a
  // processor.
  dir_.write("sys/devices/system/cpu/cpufreq/policy0", "");
  // The kernel writes this size in hexadecimal without a prefix: 0x8000000 is 134,217,728 bytes.
  dir_.write("sys/devices/system/memory/block_size_bytes", "8000000\n");  // 128 MiB
  for (int i = 0; i < 24; ++i) dir_.write("sys/devices/system/memory/memory" + std::to_string(i) + "/online", "1");
  auto s = sensors();
  EXPECT_EQ(s.logical_processor_count(), 4u);
  EXPECT_EQ(s.physical_core_count(), 2u);
  EXPECT_EQ(s.installed_memory_kib(), 24ull * 128 * 1024);

  // With nothing to read, the counts fall back to 0 while the other readings report that they have
  // no value.
  test::TempDir empty;
  LinuxSystemSensors none({empty / "proc", empty / "sys", 100});
  EXPECT_EQ(none.logical_processor_count(), 0u);
  EXPECT_EQ(none.physical_core_count(), 0u);
  EXPECT_FALSE(none.installed_memory_kib().has_value());
  EXPECT_FALSE(none.power_status().has_value());
  EXPECT_FALSE(none.graphics_adapters().has_value());
}

TEST_F(SysTreeTest, GraphicsCardsInNumberOrder) {
  // Sorting names as text would put card10 before card2; the expected order is 0, 2, 10. The
  // connector card2-HDMI-A-1 and the render node must add no entries, although both lead to a
  // device with a vendor. The framebuffer device has no vendor file and its driver link ends in
  // simpledrm, so it is expected as vendor 0 with the flag set.
  dir_.write("devices/pci0/vendor", "0x10de\n");
  dir_.write("devices/pci1/vendor", "0x8086\n");
  dir_.write("devices/fb/modalias", "");
  dir_.write("drivers/simpledrm/x", "");
  link((dir_ / "drivers/simpledrm").string(), "devices/fb/driver");
  link((dir_ / "devices/pci1").string(), "sys/class/drm/card10/device");
  link((dir_ / "devices/pci0").string(), "sys/class/drm/card2/device");
  link((dir_ / "devices/fb").string(), "sys/class/drm/card0/device");
  link((dir_ / "devices/pci0").string(), "sys/class/drm/card2-HDMI-A-1/device");
  link((dir_ / "devices/pci0").string(), "sys/class/drm/renderD128/device");
  const auto adapters = sensors().graphics_adapters();
  ASSERT_TRUE(adapters.has_value());
  EXPECT_EQ(*adapters, (std::vector<GraphicsAdapter>{{0, true}, {0x10DE, false}, {0x8086, false}}));
}

TEST_F(SysTreeTest, PowerSupplies) {
  struct Supply {
    std::string name, type, extra_file, extra_value;
  };
  struct Case {
    const char* name;
    std::vector<Supply> supplies;
    PowerStatus expected;
  };
  using S = PowerStatus::Source;
  using B = PowerStatus::Battery;
  // A mains supply's online value decides the source when there is one. Without it the battery's
  // status does: discharging means battery, charging means mains. A supply with scope Device is
  // left out entirely.
  const Case cases[] = {
      {"desktop without supplies", {}, {S::mains, B::none, std::nullopt}},
      {"laptop on mains", {{"AC", "Mains", "online", "1"}, {"BAT0", "Battery", "capacity", "80"}}, {S::mains, B::present, 80}},
      {"laptop on battery", {{"AC", "Mains", "online", "0"}, {"BAT0", "Battery", "capacity", "41"}},
       {S::battery, B::present, 41}},
      {"battery only, discharging", {{"BAT0", "Battery", "status", "Discharging"}}, {S::battery, B::present, std::nullopt}},
      {"battery only, charging", {{"BAT0", "Battery", "status", "Charging"}}, {S::mains, B::present, std::nullopt}},
      {"a mouse's battery is not the system's", {{"hidpp_battery_0", "Battery", "scope", "Device"}},
       {S::mains, B::none, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir tree;
    // The folder exists even in the case without supplies. An empty folder means a desktop on
    // mains, whereas a missing one gives no value, as the empty tree above shows.
    std::filesystem::create_directories(tree / "sys/class/power_supply");
    for (const Supply& supply : c.supplies) {
      tree.write("sys/class/power_supply/" + supply.name + "/type", supply.type + "\n");
      tree.write("sys/class/power_supply/" + supply.name + "/" + supply.extra_file, supply.extra_value + "\n");
    }
    LinuxSystemSensors s({tree / "proc", tree / "sys", 100});
    EXPECT_EQ(s.power_status(), c.expected);
  }
}

TEST(LinuxSystemSensorsRealTest, ThisMachineGivesSaneValues) {
  LinuxSystemSensors sensors;
  const auto memory = sensors.process_memory();
  ASSERT_TRUE(memory.has_value()) << memory.error().detail;
  EXPECT_GT(memory->working_set, 1u << 20);
  EXPECT_GE(memory->peak_working_set, memory->working_set);
  EXPECT_GT(memory->private_bytes, 0u);
  // Private memory includes swapped pages, which the resident peak does not, so it may exceed the
  // peak. The 1 TiB of slack still catches a wrapped or wrongly scaled number.
  EXPECT_LE(memory->private_bytes, memory->peak_working_set + (1ull << 40));

  const auto times = sensors.system_cpu_times();
  ASSERT_TRUE(times.has_value());
  EXPECT_GE(times->kernel, times->idle);
  EXPECT_GT(times->kernel + times->user, 0u);

  const auto ram = sensors.physical_memory_bytes();
  ASSERT_TRUE(ram.has_value());
  EXPECT_GT(*ram, 64ull << 20);
  // Not every machine exposes memory blocks, so a missing value is accepted and only a present one
  // is compared.
  if (const auto installed = sensors.installed_memory_kib()) {
    EXPECT_GE(*installed * 1024, *ram / 2);
  }
  EXPECT_GE(sensors.logical_processor_count(), 1u);
  EXPECT_GE(sensors.logical_processor_count(), sensors.physical_core_count());

  const auto thread_before = sensors.thread_cpu_time();
  const auto process_before = sensors.process_cpu_time();
  ASSERT_TRUE(thread_before && process_before);
  // volatile keeps the compiler from dropping the additions that use up the CPU time.
  volatile std::uint64_t spin = 0;
  while (*sensors.thread_cpu_time() - *thread_before < 20'000) spin = spin + 1;  // 2 ms of CPU
  // The process clock grows with the thread's work; how closely it follows the
  // thread clock depends on the kernel's accounting (under a hypervisor it can
  // lag by milliseconds), so only its growth is checked.
  EXPECT_GT(*sensors.process_cpu_time(), *process_before);
}

TEST(LinuxSystemSensorsRealTest, LowersOnlyTheCallingThread) {
  LinuxSystemSensors sensors;
  EXPECT_EQ(sensors.lower_process_priority().error().code, "priority_unsupported");
  // Runs in a thread of its own, so the thread that runs the tests keeps its priority.
  std::thread watch([&] { EXPECT_TRUE(sensors.lower_current_thread_priority().has_value()); });
  watch.join();
  // The process as a whole was never lowered, and the restore says so.
  EXPECT_EQ(sensors.restore_process_priority(), PriorityRestore::unchanged);
}

}  // namespace
}  // namespace orvek::platform::linux_os
