/*
 * Tests the installer that runs the widget's install script and keeps the history of its runs in
 * small marker files. A rig supplies scripted answers, a fake registration query and a game flag,
 * then records script runs, logs and event codes. Automatic runs enter through
 * auto_configure_widget, which may opt out, defer to a waiter thread or go on to install and pin;
 * other tests call install_widget_package directly with a run mode. The deferral tests use a
 * hand-driven clock, so time passes only when a test advances it.
 */
#include "display/widget_install.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/test_clock.h"
#include "widget_rig.h"

namespace orvek::display {
namespace {

using test::WidgetRig;

bool contains(const std::vector<std::string>& codes, std::string_view code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

TEST(WidgetInstallCases, FreshInstallWritesTheSeriesAndPins) {
  WidgetRig rig;
  rig.script_answers.push_back(test::installed_answer());
  int pins = 0;
  WidgetInstaller installer(rig.ports(), [&pins](const std::filesystem::path&) { ++pins; });

  installer.auto_configure_widget(RunMode::Auto);

  const auto runs = rig.script_runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].program, "/bin/sh");
  EXPECT_EQ(runs[0].time_limit, std::chrono::seconds(240));
  // The script's text is handed to sh with -c, and the path after it only becomes $0; the options
  // that follow are the script's own arguments.
  EXPECT_EQ(runs[0].args,
            (std::vector<std::string>{"-c", std::string(WidgetRig::kFakeScript),
                                      (rig.install_folder() / "widget-install.sh").string(), "-LogDir",
                                      rig.data_dir().string(), "-PackageOnStdin"}));
  EXPECT_EQ(runs[0].standard_input, std::string(WidgetRig::kFakePackage)) << "the package as it was checked";
  // Three markers with separate jobs: retry holds the version and its run count, attempt says the
  // series for that version is concluded, and installed.ok notes that the widget was once
  // installed.
  EXPECT_EQ(rig.marker("widget-install.retry"), "1.0.23\n1");
  EXPECT_EQ(rig.marker("widget-install.attempt"), "1.0.23");
  EXPECT_EQ(rig.marker("widget-installed.ok"), "1.0.23");
  EXPECT_EQ(pins, 1);
  EXPECT_TRUE(contains(rig.recorded_codes(), "widget_install_ok"));
  EXPECT_TRUE(rig.logs.contains("[GB-AUTO] betik: KURULDU: OrvekWidget 1.1.0.0"));
  EXPECT_TRUE(rig.logs.contains("[GB-AUTO] kurulum sonucu sınıfı: TAMAM — v1.0.23 deneme işareti yazıldı (koşu 1/3)"));
  EXPECT_EQ(installer.state().install_running.load(), 0);
}

// An in-use failure counts as passing: it uses up one of three runs but leaves the attempt marker
// unwritten, so a later start may try again.
TEST(WidgetInstallCases, ThreePassingFailuresUseTheAllowanceAndReportOnce) {
  WidgetRig rig;
  WidgetInstaller installer(rig.ports(), nullptr);
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE(run);
    rig.script_answers.push_back(test::in_use_answer());
    installer.auto_configure_widget(RunMode::Auto);
    EXPECT_EQ(rig.marker("widget-install.retry"), "1.0.23\n" + std::to_string(run));
    EXPECT_FALSE(rig.has("widget-install.attempt"));
    // The failure code is recorded only when the third run fails, so runs one and two stay
    // unreported.
    EXPECT_EQ(contains(rig.recorded_codes(), "widget_install_fail:80073D02"), run == 3);
  }
  EXPECT_TRUE(contains(rig.recorded_codes(), "widget_install_inuse:gamebar"));
  EXPECT_TRUE(rig.logs.contains("deneme işareti YAZILMADI ama koşu hakkı bitti (3/3)"));

  // The fourth call stops at the spent count of 3; the script has still run three times.
  installer.auto_configure_widget(RunMode::Auto);
  EXPECT_EQ(rig.script_runs().size(), 3u);
  EXPECT_TRUE(rig.logs.contains("widget kurulumu v1.0.23 için 3 kez denendi (geçici hata sınıfı) — koşu hakkı bitti"));
}

TEST(WidgetInstallCases, SeriesMarkersOfAnotherVersionDoNotCount) {
  WidgetRig rig;
  rig.put("widget-install.attempt", "1.0.22");
  // A count of 7 would be far past the allowance, but it belongs to 1.0.22, so the run for 1.0.23
  // starts again at 1.
  rig.put("widget-install.retry", "1.0.22\n7");
  rig.script_answers.push_back(test::installed_answer());
  WidgetInstaller installer(rig.ports(), nullptr);
  EXPECT_TRUE(installer.install_widget_package(InstallKind::Install, RunMode::Auto));
  EXPECT_EQ(rig.marker("widget-install.retry"), "1.0.23\n1");

  // The concluded series of this version stops every further run.
  rig.put("widget-install.retry", "1.0.23\n0");
  EXPECT_FALSE(installer.install_widget_package(InstallKind::VersionCheck, RunMode::User));
  EXPECT_EQ(rig.script_runs().size(), 1u);
}

// The first line must name the asked version and the second must be a number. Spaces around the
// version, CR line ends and a plus sign are accepted; a space before the number is not. A number
// too large for 32 bits, such as 99999999999, reads as 0, like a missing line or another version.
TEST(WidgetInstallCases, RunCounterReading) {
  orvek::test::TempDir dir;
  struct Case {
    const char* content;
    std::uint32_t runs;
  } cases[] = {{"1.0.23\n2", 2},  {" 1.0.23 \r\n+2\r\n", 2}, {"1.0.23\n 2", 0},
               {"1.0.23\n99999999999", 0}, {"1.0.23", 0}, {"1.0.22\n2", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    EXPECT_EQ(read_run_count(dir.write("retry", c.content), "1.0.23"), c.runs);
  }
  EXPECT_EQ(read_run_count(dir / "missing", "1.0.23"), 0u);
}

TEST(WidgetInstallCases, RemovedByThePlayerOptsOutForGood) {
  WidgetRig rig;
  // An earlier install is on record while the registration query lists only another package.
  // Together these mean that the player removed the widget; the older version number makes no
  // difference.
  rig.put("widget-installed.ok", "1.0.22");
  rig.registration_output = "Other_abc\r\n";
  int pins = 0;
  WidgetInstaller installer(rig.ports(), [&pins](const std::filesystem::path&) { ++pins; });

  installer.auto_configure_widget(RunMode::Auto);
  EXPECT_EQ(rig.marker("widget-optout"), "1.0.23");
  EXPECT_TRUE(contains(rig.recorded_codes(), "widget_user_removed"));
  // The second start stops at the opt-out marker itself, before any install or pin.
  installer.auto_configure_widget(RunMode::Auto);
  EXPECT_TRUE(rig.logs.contains("[GB-AUTO] widget-optout: kullanıcı widget'ı kaldırmış — kurulum/pin/taskkill YOK"));
  EXPECT_TRUE(rig.script_runs().empty());
  EXPECT_EQ(pins, 0);
}

TEST(WidgetInstallCases, UnconfirmedRegistrationTouchesNothing) {
  WidgetRig rig;
  rig.put("widget-installed.ok", "1.0.22");
  // The query itself fails, so a missing widget is not confirmed. Taking this for a removal would
  // opt the player out for good over a passing error.
  rig.registration_exit = 1;
  WidgetInstaller installer(rig.ports(), nullptr);
  installer.auto_configure_widget(RunMode::Auto);
  EXPECT_FALSE(rig.has("widget-optout"));
  EXPECT_TRUE(rig.script_runs().empty());
}

TEST(WidgetInstallCases, ReinstalledByHandClearsTheOptOut) {
  WidgetRig rig;
  rig.set_installed(true);
  rig.put("widget-optout", "1.0.22");
  // The output starts with a UTF-8 byte order mark and spells the name in lower case; both must
  // still match. The escape ends at the letter o because o is not a hex digit.
  rig.registration_output = "\xEF\xBB\xBForvekwidget_8WQ3KZ6HN0TDP\n";
  // The script finds the same version in place, which counts as success: the installed marker is
  // brought up to 1.0.23 and the widget is pinned, with no upgrade reported.
  rig.script_answers.push_back({{"zaten kurulu (1.1.0.0)"}, 0, "", false});
  int pins = 0;
  WidgetInstaller installer(rig.ports(), [&pins](const std::filesystem::path&) { ++pins; });

  installer.auto_configure_widget(RunMode::Auto);
  EXPECT_FALSE(rig.has("widget-optout"));
  EXPECT_EQ(rig.marker("widget-installed.ok"), "1.0.23");
  EXPECT_EQ(rig.script_runs().size(), 1u);
  EXPECT_EQ(pins, 1);
  EXPECT_TRUE(rig.logs.contains("[GB-AUTO] widget güncel — yükseltme yok"));
}

// Failures fall into passing and lasting ones. A timeout or a script that cannot start is passing;
// the error code in the third row is lasting, as is a run that writes no log, even with exit code
// 0.
TEST(WidgetInstallCases, ScriptFailuresAreClassified) {
  struct Case {
    const char* name;
    test::ScriptAnswer answer;
    const char* label_line;
  } cases[] = {
      {"hangs past its limit", {{}, 0, "command_timed_out", false}, "GEÇİCİ (zaman aşımı)"},
      {"cannot start", {{}, 0, "command_start_failed", false}, "GEÇİCİ (powershell başlatılamadı)"},
      {"fails for good", {{"HATA: signature HRESULT: 0x800B0100"}, 1, "", false}, "KALICI (0x800B0100)"},
      {"writes nothing", {{}, 0, "", false}, "KALICI (bu koşuda log yok)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WidgetRig rig;
    rig.script_answers.push_back(c.answer);
    WidgetInstaller installer(rig.ports(), nullptr);
    EXPECT_FALSE(installer.install_widget_package(InstallKind::Install, RunMode::User));
    EXPECT_TRUE(rig.logs.contains(c.label_line));
    EXPECT_FALSE(rig.has("widget-installed.ok"));
  }
}

TEST(WidgetInstallCases, OldLogLinesAreNeverThisRunsOutcome) {
  // A success line from an earlier run is the trap here: the new run exits with 0 but adds
  // nothing, so judging by the last line of the log would report an install that never happened.
  WidgetRig rig;
  rig.put("widget-install.log", "[t] KURULDU: old run\n");
  rig.script_answers.push_back({{}, 0, "", false});
  WidgetInstaller installer(rig.ports(), nullptr);
  EXPECT_FALSE(installer.install_widget_package(InstallKind::Install, RunMode::User));
  EXPECT_TRUE(rig.logs.contains("bu koşuda log yazmadı (sonuç=Exit(0)) — eski son satır kullanılmıyor"));
}

// Numbered lines of an older history, `bytes` long or a little more.
std::string history_lines(std::size_t bytes) {
  std::string text;
  // Numbering from 1000000 keeps the digits at seven, so each line takes 24 bytes in UTF-8 and the
  // result is at most 23 bytes longer than asked.
  for (int n = 0; text.size() < bytes; ++n) text += "[t] eski satır " + std::to_string(1000000 + n) + "\n";
  return text;
}

TEST(WidgetInstallLog, ALongLogIsCutToItsLastWholeLinesAfterARun) {
  // Must equal, byte for byte, what the rig's installed answer adds to the log, since the sizes
  // below are computed from it.
  const std::string appended =
      "[2026-01-01 00:00:00] başlıyor\r\n[2026-01-01 00:00:00] KURULDU: OrvekWidget 1.1.0.0\r\n";
  // Histories chosen so that the log's size after the run places the cut.
  const std::size_t kept = kInstallLogKeptBytes;
  // Leaves 100 bytes free, more than the 23 by which the history may overshoot, so the padding
  // length in the next step cannot go below zero.
  const std::string lines = history_lines(kInstallLogLimitBytes - appended.size() - 100);
  // Fills the gap with one line of p, its newline included, so that history and new lines together
  // reach the limit exactly. At that size nothing may be cut.
  const std::string at_limit = lines + std::string(kInstallLogLimitBytes - appended.size() - lines.size() - 1, 'p') + "\n";
  const std::string over = history_lines(kInstallLogLimitBytes);
  // Together with the appended lines this line is exactly the kept size, so the cut falls on its
  // first byte and it survives whole. With one more m in front, the cut falls one byte inside the
  // line, and the partial line is dropped.
  const std::string last_whole_line = std::string(kept - appended.size() - 1, 'm') + "\n";
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  } cases[] = {
      {"exactly at the limit", at_limit, at_limit + appended},
      {"cut on a line start", over + last_whole_line, last_whole_line + appended},
      {"cut inside a line", over + "m" + last_whole_line, appended},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WidgetRig rig;
    rig.put("widget-install.log", c.before);
    rig.script_answers.push_back(test::installed_answer());
    WidgetInstaller installer(rig.ports(), nullptr);
    EXPECT_TRUE(installer.install_widget_package(InstallKind::Install, RunMode::User));

    const std::string log = rig.marker("widget-install.log");
    EXPECT_EQ(log.size(), c.after.size());
    // Compared inside EXPECT_TRUE so that a failure prints 80 characters rather than two whole
    // logs.
    EXPECT_TRUE(log == c.after) << log.substr(0, 80);
    // The temporary copy must not stay behind after a run, whether or not the log was cut.
    EXPECT_FALSE(rig.has("widget-install.log.tmp"));
    // The shortened log must still give the outcome of this run to its reader.
    const auto outcome = read_last_install_outcome(rig.data_dir());
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, OutcomeKind::Installed);
  }
}

TEST(WidgetInstallCases, MissingPrerequisitesStopBeforeAnyRun) {
  struct Case {
    const char* name;
    std::function<void(WidgetRig&)> arrange;
    const char* line;
  } cases[] = {
      {"no game bar", [](WidgetRig& rig) { rig.set_game_bar(false); }, "Game Bar paketi yok"},
      {"no package", [](WidgetRig& rig) { std::filesystem::remove(rig.install_folder() / "OrvekWidget_1.1.0.0_x64.msix"); },
       "widget-dist eksik"},
      {"opted out", [](WidgetRig& rig) { rig.put("widget-optout", "1"); }, "widget-optout var"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WidgetRig rig;
    c.arrange(rig);
    WidgetInstaller installer(rig.ports(), nullptr);
    EXPECT_FALSE(installer.install_widget_package(InstallKind::Install, RunMode::User));
    EXPECT_TRUE(rig.logs.contains(c.line));
    EXPECT_TRUE(rig.script_runs().empty());
    // Stopping before the counter is written means that a missing prerequisite costs none of the
    // three runs.
    EXPECT_FALSE(rig.has("widget-install.retry"));
  }
}

// A forced run checks for the game first. While it runs, the call fails with state 4 and the
// script is not reached; once it has closed, the same call goes through on the same installer.
TEST(WidgetInstallCases, ForceShutdownFlagsAndTheGameGuard) {
  WidgetRig rig;
  rig.script_answers.push_back(test::installed_answer());
  WidgetInstaller installer(rig.ports(), nullptr);
  rig.sys_sensor = true;
  rig.game_running = true;
  EXPECT_FALSE(installer.install_widget_package(InstallKind::Install, RunMode::UserForce));
  EXPECT_EQ(installer.state().force_state.load(), 4);
  EXPECT_TRUE(rig.script_runs().empty());

  rig.game_running = false;
  EXPECT_TRUE(installer.install_widget_package(InstallKind::Install, RunMode::UserForce));
  const auto runs = rig.script_runs();
  ASSERT_EQ(runs.size(), 1u);
  // From index 5 on come the two flags of a forced run, placed before -PackageOnStdin, which an
  // ordinary run passes too.
  EXPECT_EQ(std::vector<std::string>(runs[0].args.begin() + 5, runs[0].args.end()),
            (std::vector<std::string>{"-ForceShutdown", "-SkipRetryIfGame", "-PackageOnStdin"}));
  EXPECT_TRUE(contains(rig.recorded_codes(), "widget_force_install_ok"));
}

TEST(WidgetInstallCases, OneRunAtATime) {
  WidgetRig rig;
  WidgetInstaller installer(rig.ports(), nullptr);
  installer.state().install_running = 1;
  // The command has marked the forced install as running before the installer finds itself busy.
  // The skipped run must put this back to 0, or the status would show a forced install that is not
  // there.
  installer.state().force_state = 1;
  EXPECT_FALSE(installer.install_widget_package(InstallKind::Install, RunMode::UserForce));
  EXPECT_TRUE(rig.logs.contains("bu koşu (UserForce) atlandı (sayaç/işaret yazılmadı) (DT5)"));
  EXPECT_EQ(installer.state().force_state.load(), 0);
  EXPECT_FALSE(rig.has("widget-install.retry"));
}

// Deferral is on unless the value, with blanks trimmed, is exactly 0. Unset, empty and 00 all
// leave it on.
TEST(WidgetInstallDeferral, SwitchReading) {
  struct Case {
    std::optional<std::string> value;
    bool on;
  } cases[] = {{std::nullopt, true}, {"0", false}, {" 0\t", false}, {"", true}, {"no", true}, {"00", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    WidgetRig rig;
    rig.defer_value = c.value;
    EXPECT_EQ(widget_defer_enabled(rig.ports()), c.on);
  }
}

TEST(WidgetInstallDeferral, GameRunningDefersUntilItCloses) {
  // Declared first so that it is destroyed last, after the installer whose waiter sleeps on it.
  core::ScopedTestClock clock{core::TestClock::Mode::manual};
  WidgetRig rig;
  rig.sys_sensor = true;
  rig.game_running = true;
  rig.script_answers.push_back(test::installed_answer());
  int pins = 0;
  WidgetInstaller installer(rig.ports(), [&pins](const std::filesystem::path&) { ++pins; });

  installer.auto_configure_widget(RunMode::Auto);
  EXPECT_EQ(installer.state().deferred.load(), 1);
  EXPECT_EQ(installer.state().waiter_spawned.load(), 1);
  // A deferred run is not an attempt, so no count is written.
  EXPECT_FALSE(rig.has("widget-install.retry"));
  // A second deferral keeps the one waiter.
  installer.auto_configure_widget(RunMode::Auto);

  // The waiter has to be asleep before time moves, or the step could pass before its sleep begins
  // and leave it waiting.
  clock->wait_for_sleepers(1);
  clock->advance(std::chrono::seconds(15));  // still running: waits on
  // A second sleep proves that the waiter looked, found the game still running and went back to
  // waiting. Closing the game any earlier could let the first look already see it closed.
  clock->wait_for_sleeps_started(2);
  rig.game_running = false;
  clock->advance(std::chrono::seconds(15));
  installer.threads().join_all_for_test();

  EXPECT_EQ(installer.state().deferred.load(), 0);
  EXPECT_EQ(installer.state().waiter_spawned.load(), 0);
  // Two deferrals led to a single run and a single pin, because both shared one waiter.
  EXPECT_EQ(rig.script_runs().size(), 1u);
  EXPECT_EQ(pins, 1);
  EXPECT_TRUE(rig.logs.contains("Valorant kapandı — ertelenen otomatik widget kurulumu şimdi deneniyor"));
}

TEST(WidgetInstallDeferral, WaiterStopsWithTheProgram) {
  core::ScopedTestClock clock{core::TestClock::Mode::manual};
  WidgetRig rig;
  rig.game_running = true;
  WidgetInstaller installer(rig.ports(), nullptr);
  installer.auto_configure_widget(RunMode::Auto);
  clock->wait_for_sleepers(1);
  // The clock is never advanced, so stop has to wake the sleeping waiter itself. The flag is read
  // right afterwards without a join, which means stop also waits for the thread to finish.
  installer.stop();
  EXPECT_EQ(installer.state().waiter_spawned.load(), 0);
  EXPECT_TRUE(rig.script_runs().empty());
}

TEST(WidgetInstallDeferral, AWaiterThatCannotStartIsNotThoughtToRun) {
  core::ScopedTestClock clock{core::TestClock::Mode::manual};
  WidgetRig rig;
  rig.game_running = true;
  WidgetInstaller installer(rig.ports(), nullptr);
  // The deferral is still noted as 1, but the waiter flag must fall back to 0; left at 1, it would
  // make the next deferral believe that a waiter exists and start none.
  installer.threads().set_starter_for_test(test::refuse_new_thread);
  installer.auto_configure_widget(RunMode::Auto);
  EXPECT_EQ(installer.state().deferred.load(), 1);
  EXPECT_EQ(installer.state().waiter_spawned.load(), 0);
  EXPECT_TRUE(rig.logs.contains("orvek-gb-wait iş parçacığı başlatılamadı: no thread"));

  // The next deferral gets its waiter.
  installer.threads().set_starter_for_test(core::start_thread);
  installer.auto_configure_widget(RunMode::Auto);
  EXPECT_EQ(installer.state().waiter_spawned.load(), 1);
  clock->wait_for_sleepers(1);
  installer.stop();
  EXPECT_EQ(installer.state().waiter_spawned.load(), 0);

  // Once the program closes, a deferral is noted and no waiter is thought to run.
  installer.auto_configure_widget(RunMode::Auto);
  EXPECT_EQ(installer.state().waiter_spawned.load(), 0);
  EXPECT_TRUE(rig.logs.contains("orvek-gb-wait iş parçacığı başlatılamadı: program kapanıyor"));
  EXPECT_TRUE(rig.script_runs().empty());
}

// A user asked for this run, so it goes ahead at once although the game is running, and no
// deferral is noted.
TEST(WidgetInstallDeferral, UserModesNeverDefer) {
  WidgetRig rig;
  rig.game_running = true;
  rig.script_answers.push_back(test::installed_answer());
  WidgetInstaller installer(rig.ports(), nullptr);
  EXPECT_TRUE(installer.install_widget_package(InstallKind::Install, RunMode::User));
  EXPECT_EQ(installer.state().deferred.load(), 0);
}

}  // namespace
}  // namespace orvek::display
