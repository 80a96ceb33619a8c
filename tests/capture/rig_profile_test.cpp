/*
 * Checks the description of the machine that is logged for a watch: the compact [RIG] line, the
 * longer [RIG2] line and the probes behind them. The text tests fill the structs by hand, and the
 * probe tests use scripted sensors and a registry kept in files. RigProfilerTest joins both ends,
 * from sensors and RigSources callbacks to the two lines written by note_captured_frame, where the
 * watch number decides whether anything is logged. Values that cannot be read or lie outside their
 * range are shown as "?" or left absent.
 */
#include "capture/rig_profile.h"

#include <gtest/gtest.h>

#include "capture/sensor_fakes.h"
#include "core/log_capture.h"
#include "support/temp_dir.h"

namespace orvek::capture {
namespace {

using platform::RegistryHive;
using platform::RegistryValue;

// A baseline in which every value prints; the tests change single fields of a copy.
// border_last_resort keeps its default, which shows as L0.
RigProfile full_profile() {
  RigProfile p;
  p.build = 22631;
  p.has_dpi = true;
  p.dpi_percent = 125;
  p.has_monitors = true;
  p.monitors = 2;
  p.gpu_vendor = "nv";
  p.hardware_adapters = 1;
  p.frame_width = 1920;
  p.frame_height = 1080;
  p.ui_language = "en";
  p.ocr_language = "en";
  p.display_mode = 1;
  p.wgc_supported = 1;
  p.border_state = 1;
  return p;
}

// A number above the cap is replaced by "?", not cut down to the cap, so 1000 with a cap of 999
// does not pass for a real 999. The cap itself still prints.
TEST(RigTextTest, CappedNumbers) {
  EXPECT_EQ(format_capped_number(1000, 999), "?");
  EXPECT_EQ(format_capped_number(999, 999), "999");
  EXPECT_EQ(format_capped_number(0, 9), "0");
}

TEST(RigTextTest, CompactProfileLine) {
  // Read in order: build, capture support, border state with last resort flag, vendor with adapter
  // count, frame size with DPI percent, monitors, the two languages and the display mode.
  EXPECT_EQ(format_rig_profile(full_profile()), "w22631 wgc1 b1L0 gnv1 1920x1080@125 m2 uien ocren fs1");

  // Each bad field turns into "?" on its own while its neighbours still print: the height survives
  // the width of 100'000, and the adapter count survives the vendor. "NV" fails because the vendor
  // must match in lower case, and "eng" because it is not a two-letter code.
  RigProfile unknown = full_profile();
  unknown.build.reset();
  unknown.gpu_vendor = "NV";
  unknown.frame_width = 100'000;
  unknown.has_dpi = false;
  unknown.has_monitors = false;
  unknown.ui_language = "eng";
  unknown.ocr_language = "";
  unknown.display_mode = 3;
  unknown.border_state = 3;
  EXPECT_EQ(format_rig_profile(unknown), "w? wgc1 b?L0 g?1 ?x1080@? m? ui? ocr? fs?");

  // A missing vendor and a count of zero are independent, which gives g?0.
  RigProfile software_only = full_profile();
  software_only.gpu_vendor.reset();
  software_only.hardware_adapters = 0;
  software_only.display_mode.reset();
  EXPECT_EQ(format_rig_profile(software_only), "w22631 wgc1 b1L0 g?0 1920x1080@125 m2 uien ocren fs?");

  // With every field at its widest the text would need 65 characters. The line ends after 64, so
  // the character behind "fs" is lost.
  RigProfile longest = full_profile();
  longest.build = 999'999;
  longest.wgc_supported = 255;
  longest.border_state = 2;
  longest.border_last_resort = 255;
  longest.gpu_vendor = "intel";
  longest.hardware_adapters = 9;
  longest.frame_width = longest.frame_height = 99'999;
  longest.dpi_percent = 9'999;
  longest.monitors = 99;
  longest.ocr_language = "xx";
  longest.display_mode = 2;
  EXPECT_EQ(format_rig_profile(longest), "w999999 wgc255 b2L255 gintel9 99999x99999@9999 m99 uien ocrxx fs");
}

// Installed memory is left unset, so ram_kurulu shows "?" beside a known ram_os. The DPI value
// appears in the note as well, to keep @150 from being read as a refresh rate.
TEST(RigTextTest, DetailLine) {
  HardwareProbe probe;
  probe.has_logical_processors = true;
  probe.logical_processors = 16;
  probe.has_cores = true;
  probe.cores = 8;
  probe.has_ram = true;
  probe.ram_gib = 32;
  probe.has_refresh = true;
  probe.refresh_hz = 144;
  probe.refresh_source = RefreshSource::game_monitor;
  probe.ac_line = AcLine::battery;
  probe.battery = BatteryState::known_charge;
  probe.battery_percent = 57;
  probe.dpi_flag = 1;
  probe.dpi_value = 150;
  EXPECT_EQ(format_rig_details(probe),
            "[RIG2] cekirdek=16 mantiksal/8 fiziksel ram_os=32GB ram_kurulu=?GB monitor_hz=144 (oyun monitoru) "
            "guc=pil pil=%57 | not: [RIG] '@150' = DPI olcegi %150, yenileme hizi DEGIL (yenileme hizi = "
            "monitor_hz); ram_os = isletim sisteminin gordugu, ram_kurulu = takili modul toplami - yalniz yerel "
            "log, telemetriye gitmez");
  // With nothing read, each value is "?" and the note says that the DPI scale was unreadable
  // instead of giving a percentage.
  EXPECT_TRUE(format_rig_details(HardwareProbe{}).starts_with(
      "[RIG2] cekirdek=? mantiksal/? fiziksel ram_os=?GB ram_kurulu=?GB monitor_hz=? (?) guc=? pil=? | not: "
      "[RIG] '@?' = DPI olcegi (okunamadi), "));
  struct Battery {
    BatteryState state;
    AcLine line;
    const char* text;
  };
  // No battery gives "yok". A battery whose charge is unknown gives "var", so that its presence is
  // not lost with the percentage.
  for (const Battery& b : {Battery{BatteryState::none, AcLine::mains, "guc=priz pil=yok"},
                           Battery{BatteryState::unknown_charge, AcLine::unknown, "guc=? pil=var"}}) {
    HardwareProbe p;
    p.battery = b.state;
    p.ac_line = b.line;
    EXPECT_NE(format_rig_details(p).find(b.text), std::string::npos) << b.text;
  }
}

TEST(RigProfileTest, BuildNumberParsing) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> build;
  };
  // Blanks, including the no-break space, and a leading plus are accepted, but the rest must be
  // digits only: "22631.3007" is refused, not cut to 22631. 4294967295 is the largest 32-bit
  // value, and one more must be refused, not wrapped.
  const Case cases[] = {
      {" 22631 ", 22631}, {"+19045", 19045},   {"\u00a022000\n", 22000}, {"22631.3007", std::nullopt},
      {"", std::nullopt}, {"  ", std::nullopt}, {"4294967296", std::nullopt}, {"-5", std::nullopt},
      {"+", std::nullopt}, {"4294967295", 4294967295u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_build_number(c.text), c.build);
  }
}

TEST(RigProfileTest, WindowsVersionFromTheRegistry) {
  test::TempDir dir;
  auto registry = platform::make_file_registry(dir.path());
  EXPECT_EQ(read_windows_version(*registry), WindowsVersion{}) << "no key: every value is absent";

  ASSERT_TRUE(registry->set_value(RegistryHive::local_machine, kWindowsVersionKey, {"CurrentBuild", std::string("22631")}));
  ASSERT_TRUE(registry->set_value(RegistryHive::local_machine, kWindowsVersionKey, {"UBR", std::uint32_t{3007}}));
  ASSERT_TRUE(registry->set_value(RegistryHive::local_machine, kWindowsVersionKey,
                                  {"DisplayVersion", std::string(63, 'x')}));
  // The build is stored as text and UBR as a number. A display version of 63 characters is the
  // longest that is still returned.
  EXPECT_EQ(read_windows_version(*registry), (WindowsVersion{"22631", 3007, std::string(63, 'x')}));

  // A value of another type, or a text that would not fit the system's buffer, is absent.
  ASSERT_TRUE(registry->set_value(RegistryHive::local_machine, kWindowsVersionKey, {"UBR", std::string("3007")}));
  ASSERT_TRUE(registry->set_value(RegistryHive::local_machine, kWindowsVersionKey,
                                  {"DisplayVersion", std::string(64, 'x')}));
  ASSERT_TRUE(registry->set_value(RegistryHive::local_machine, kWindowsVersionKey, {"CurrentBuild", std::uint32_t{1}}));
  // All three values were overwritten with unusable ones, so the result equals that of a missing
  // key, with no error and no shortened text.
  EXPECT_EQ(read_windows_version(*registry), WindowsVersion{});
}

// Two ids lead to the same class "amd", and an id outside the known ones gives "oth", so a vendor
// that was read can be told from a missing one.
TEST(RigProfileTest, VendorClasses) {
  EXPECT_EQ(gpu_vendor_class(0x10DE), "nv");
  EXPECT_EQ(gpu_vendor_class(0x1002), "amd");
  EXPECT_EQ(gpu_vendor_class(0x1022), "amd");
  EXPECT_EQ(gpu_vendor_class(0x8086), "intel");
  EXPECT_EQ(gpu_vendor_class(0x1414), "ms");
  EXPECT_EQ(gpu_vendor_class(0x1AF4), "oth");
}

class RigProfilerTest : public ::testing::Test {
 protected:
  // Runs after all members exist, so the profiler is already built when the sensors are filled.
  // This works because the values are read when a frame is noted. EXPECT is used because the fatal
  // ASSERT macros cannot be used in a constructor.
  RigProfilerTest() {
    EXPECT_TRUE(registry_->set_value(RegistryHive::local_machine, kWindowsVersionKey,
                                     {"CurrentBuild", std::string(" 22631 ")}));
    // The software adapter comes first on purpose: it must be passed over, so the line shows
    // gamd1.
    sensors_.adapters = std::vector<platform::GraphicsAdapter>{{0x1414, true}, {0x1002, false}};
    displays_.dpi[kGame] = 144;
    displays_.monitors = 1;
    displays_.window_refresh[kGame] = 165;
    sensors_.logical = 12;
    sensors_.cores = 6;
  }

  // The answers are chosen to be visible in the line: border state 2 with last resort gives b2L1,
  // a language other than English gives uitr, and display mode 0 gives fs0, which must not be
  // confused with a missing mode.
  RigSources sources() {
    RigSources s;
    s.game_window = [] { return kGame; };
    s.wgc_supported = [] { return true; };
    s.border_state = [] { return std::uint8_t{2}; };
    s.border_last_resort = [] { return true; };
    s.ui_language_is_english = [] { return false; };
    s.ocr_language_class = [] { return std::string("en"); };
    s.display_mode = [] { return std::optional<std::uint8_t>(0); };
    return s;
  }

  // A static constant, so the game_window lambda can return it without capturing anything.
  static constexpr platform::WindowId kGame = 77;
  test::TempDir dir_;
  std::unique_ptr<platform::Registry> registry_ = platform::make_file_registry(dir_.path());
  test::FakeSystemSensors sensors_;
  test::FakeDisplaySensors displays_;
  // Must stay the last member: its initialiser refers to the registry, both sensor fakes and
  // sources(), and the registry in turn needs dir_.
  RigProfiler profiler_{*registry_, displays_, sensors_, sources()};
};

TEST_F(RigProfilerTest, OncePerWatchOnItsFirstFrame) {
  log::LogCapture capture;
  // The first frame of watch 1 writes both lines. 144 dpi is 1.5 times the standard 96, hence
  // @150.
  profiler_.note_captured_frame(1, 2560, 1440);
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "[RIG] w22631 wgc1 b2L1 gamd1 2560x1440@150 m1 uitr ocren fs0 (telemetri KAPALI — KVKK onayi bekleniyor; "
            "yalniz yerel log)");
  EXPECT_TRUE(lines[1].starts_with("[RIG2] cekirdek=12 mantiksal/6 fiziksel ram_os=?GB ram_kurulu=?GB "
                                   "monitor_hz=165 (oyun monitoru) guc=? pil=? | not: [RIG] '@150' = DPI olcegi %150"))
      << lines[1];

  profiler_.note_captured_frame(1, 1280, 720);
  profiler_.note_captured_frame(0, 1280, 720);
  EXPECT_EQ(capture.lines().size(), 2u) << "the same watch logs no second profile";
  // Only a number above the last one logs again: 3 does although 2 was skipped, and the late 2
  // does not. A test for "different from the last" would wrongly accept it.
  profiler_.note_captured_frame(3, 1280, 720);
  // Counted by this phrase because the note in the [RIG2] line contains "[RIG]" too.
  EXPECT_EQ(capture.count("(telemetri KAPALI"), 2u) << "a restarted watch logs it again";
  profiler_.note_captured_frame(2, 1280, 720);
  EXPECT_EQ(capture.count("(telemetri KAPALI"), 2u) << "an older watch's late frame does not";
  EXPECT_EQ(profiler_.last_generation(), 3u);
}

TEST(HardwareProbeTest, DisplayAndAdapters) {
  test::FakeSystemSensors sensors;
  test::FakeDisplaySensors displays;
  displays.dpi[5] = 120;
  sensors.adapters = std::vector<platform::GraphicsAdapter>{{0x1414, true}, {0x10DE, false}, {0x8086, false}};
  // 120 dpi / 96 gives 125 percent. The vendor comes from the first adapter that is not software,
  // and the count of 2 leaves the software one out.
  EXPECT_EQ(probe_display_and_gpu(displays, sensors, 5), (DisplayProbe{true, 125, true, 1, true, 0x10DE, 2}));

  displays.monitors = 0;
  sensors.adapters = std::vector<platform::GraphicsAdapter>{{0x1414, true}};
  EXPECT_EQ(probe_display_and_gpu(displays, sensors, 0), (DisplayProbe{false, 0, false, 0, false, 0, 0}))
      << "no game window, no monitor, only a software adapter";

  // The count stops at 16 although 20 adapters are listed.
  sensors.adapters = std::vector<platform::GraphicsAdapter>(20, {0x1002, false});
  EXPECT_EQ(probe_display_and_gpu(displays, sensors, 0).hardware_adapter_count, 16u);
  sensors.adapters = fail("adapters_failed");
  // A failed adapter list ends like a list with software adapters only: no graphics vendor is
  // reported.
  EXPECT_FALSE(probe_display_and_gpu(displays, sensors, 0).has_gpu);
}

TEST(HardwareProbeTest, RefreshRateAndItsSource) {
  struct Case {
    const char* name;
    platform::WindowId game;
    std::optional<std::uint32_t> window_hz;
    Result<std::uint32_t> primary_hz;
    bool has_refresh;
    std::uint32_t hz;
    RefreshSource source;
  };
  // The monitor of the game window is asked first, and the primary one only when there is no
  // window or its rate cannot be read. A rate that was read but is implausible does not lead to
  // the primary monitor: 1 Hz gives no rate although 60 was available, and the source still names
  // the game monitor. 1000 Hz is the highest rate accepted.
  const Case cases[] = {
      {"game monitor", 5, 144, 60, true, 144, RefreshSource::game_monitor},
      {"no game window", 0, 144, 60, true, 60, RefreshSource::primary},
      {"game monitor unreadable", 5, std::nullopt, 75, true, 75, RefreshSource::primary},
      {"1 Hz is no rate", 5, 1, 60, false, 0, RefreshSource::game_monitor},
      {"1000 Hz still is", 5, 1000, 60, true, 1000, RefreshSource::game_monitor},
      {"1001 Hz is not", 5, 1001, 60, false, 0, RefreshSource::game_monitor},
      {"nothing readable", 0, std::nullopt, fail("display_query_failed"), false, 0, RefreshSource::unreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeSystemSensors sensors;
    test::FakeDisplaySensors displays;
    // Without an entry for the window the fake cannot answer, which is how the unreadable case is
    // made.
    if (c.window_hz) displays.window_refresh[5] = *c.window_hz;
    displays.primary_refresh = c.primary_hz;
    const HardwareProbe probe = probe_hardware(displays, sensors, c.game, 1, 125);
    EXPECT_EQ(probe.has_refresh, c.has_refresh);
    EXPECT_EQ(probe.refresh_hz, c.hz);
    EXPECT_EQ(probe.refresh_source, c.source);
    EXPECT_EQ(probe.dpi_value, 125) << "handed through unchanged";
  }
}

TEST(HardwareProbeTest, MemoryProcessorsAndPower) {
  constexpr std::uint64_t kGiB = 1ULL << 30;
  test::FakeSystemSensors sensors;
  test::FakeDisplaySensors displays;
  // Memory is rounded to the nearest GiB: 15.9 becomes 16, so usable and installed memory agree
  // here.
  sensors.ram = kGiB * 159 / 10;           // 15.9 GiB usable
  sensors.installed_kib = 16ULL << 20;     // 16 GiB installed
  sensors.power = platform::PowerStatus{platform::PowerStatus::Source::mains, platform::PowerStatus::Battery::none, {}};
  HardwareProbe probe = probe_hardware(displays, sensors, 0, 0, 0);
  EXPECT_TRUE(probe.has_ram);
  EXPECT_EQ(probe.ram_gib, 16u);
  EXPECT_EQ(probe.installed_ram_gib, 16u);
  EXPECT_FALSE(probe.has_logical_processors);
  EXPECT_FALSE(probe.has_cores);
  EXPECT_EQ(probe.ac_line, AcLine::mains);
  EXPECT_EQ(probe.battery, BatteryState::none);

  // A figure this small makes the installed memory absent instead of showing it as 0 GiB.
  sensors.installed_kib = 500ULL << 10;  // 500 MiB: a misreport
  // One byte below half a GiB rounds down to 0. The value 0 is therefore a possible reading, and
  // has_ram is what tells whether memory was read.
  sensors.ram = kGiB / 2 - 1;            // rounds down to 0 GiB, still a reading
  EXPECT_FALSE(probe_hardware(displays, sensors, 0, 0, 0).has_installed_ram);
  EXPECT_EQ(probe_hardware(displays, sensors, 0, 0, 0).ram_gib, 0u);

  struct Power {
    Result<platform::PowerStatus> status;
    AcLine line;
    BatteryState battery;
    std::uint8_t percent;
  };
  using S = platform::PowerStatus::Source;
  using B = platform::PowerStatus::Battery;
  // A battery that is present keeps its state even when the charge is unusable: 255 and a missing
  // percentage both give unknown_charge with percent 0. The supply line is judged separately, and
  // a failed query leaves both unknown.
  const Power cases[] = {
      {platform::PowerStatus{S::battery, B::present, 57u}, AcLine::battery, BatteryState::known_charge, 57},
      {platform::PowerStatus{S::mains, B::present, 255u}, AcLine::mains, BatteryState::unknown_charge, 0},
      {platform::PowerStatus{S::unknown, B::present, std::nullopt}, AcLine::unknown, BatteryState::unknown_charge, 0},
      {platform::PowerStatus{S::unknown, B::unknown, std::nullopt}, AcLine::unknown, BatteryState::unknown, 0},
      {fail("power_query_failed"), AcLine::unknown, BatteryState::unknown, 0},
  };
  for (const Power& c : cases) {
    sensors.power = c.status;
    probe = probe_hardware(displays, sensors, 0, 0, 0);
    EXPECT_EQ(probe.ac_line, c.line);
    EXPECT_EQ(probe.battery, c.battery);
    EXPECT_EQ(probe.battery_percent, c.percent);
  }
}

}  // namespace
}  // namespace orvek::capture
