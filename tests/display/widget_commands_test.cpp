/*
 * Exercises the commands behind the widget's status and its three user actions: reinstall, upgrade
 * check and forced install. A typical test prepares files and flags in a rig, builds an installer
 * on the rig's ports and calls WidgetCommands. An accepted action answers with a word at once
 * while its work goes on in a thread of the installer. A test that needs the outcome therefore
 * joins those threads before it reads the state, the markers or the recorded script runs.
 */
#include "display/widget_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "widget_rig.h"

namespace orvek::display {
namespace {

using test::WidgetRig;

// A failure line that names two packages. The status keeps each name up to its first underscore,
// so Spotify.Music_1_x64__zz. becomes Spotify.Music.
constexpr std::string_view kInUseLine =
    "[t] HATA: Add-AppxPackage: HRESULT: 0x80073D02 The following applications need to be closed "
    "Microsoft.XboxGamingOverlay_7.1_x64__8wekyb3d8bbwe Spotify.Music_1_x64__zz.\n";

TEST(WidgetStatusJson, FreshStateHoldsAllElevenMembers) {
  WidgetRig rig;
  WidgetInstaller installer(rig.ports(), nullptr);
  const core::Json status = WidgetCommands(installer).widget_status();
  // The whole object is compared, so a member added, dropped or renamed in the status fails here
  // too.
  const core::Json expected = core::Json::parse(R"({"installed": false, "gameBar": true, "installing": false,
      "optedOut": false, "deferred": null, "inUse": false, "lockingApps": [], "gameRunning": null,
      "force": "idle", "upgradeCheck": "idle", "lastLog": null})");
  EXPECT_EQ(status, expected);
}

TEST(WidgetStatusJson, BlockedInstallNamesTheLockingApps) {
  WidgetRig rig;
  // The blank lines at the end must be passed over: the last line with text is the one reported,
  // with its time stamp and HATA: prefix taken off the detail.
  rig.put("widget-install.log", "[t] başlıyor\n" + std::string(kInUseLine) + "\n\n");
  rig.sys_sensor = true;
  rig.game_running = true;
  WidgetInstaller installer(rig.ports(), nullptr);
  // A deferral is kept as a number and shown as a word: 0 reads null, as in the fresh state, and 2
  // reads upgrade.
  installer.state().deferred = 2;
  const core::Json status = WidgetCommands(installer).widget_status();
  EXPECT_EQ(status["inUse"], true);
  EXPECT_EQ(status["lockingApps"], core::Json::parse(R"(["Microsoft.XboxGamingOverlay", "Spotify.Music"])"));
  EXPECT_EQ(status["gameRunning"], true);
  EXPECT_EQ(status["deferred"], "upgrade");
  EXPECT_EQ(status["lastLog"]["kind"], "failed");
  EXPECT_TRUE(status["lastLog"]["detail"].get<std::string>().starts_with("Add-AppxPackage: HRESULT"));

  // The log still ends with the same failure and the game still runs, but once the widget is
  // installed the old failure no longer counts as blocking: the app list empties and gameRunning
  // goes back to null.
  rig.set_installed(true);
  const core::Json installed = WidgetCommands(installer).widget_status();
  EXPECT_EQ(installed["inUse"], false);
  EXPECT_EQ(installed["lockingApps"], core::Json::array());
  EXPECT_EQ(installed["gameRunning"], nullptr);
}

TEST(WidgetStatusJson, ReadsOnlyTheEndOfALongLog) {
  WidgetRig rig;
  // One unbroken line of 3 MiB stands before the outcome, so the last line must be found even if
  // reading begins in the middle of a line.
  std::string log(3 * 1024 * 1024, 'x');
  log += "\n[t] zaten kurulu (1.1.0.0)\n";
  rig.put("widget-install.log", log);
  const auto outcome = read_last_install_outcome(rig.data_dir());
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, OutcomeKind::AlreadyInstalled);
}

// Each row arranges one obstacle and expects the word for it. The busy row also has no in-use log
// and no consent, so its answer shows that the running check comes before both of those.
TEST(WidgetActionWords, Refusals) {
  struct Case {
    const char* name;
    std::function<void(WidgetRig&, WidgetInstaller&)> arrange;
    std::function<std::string(WidgetCommands&)> act;
    const char* word;
  } cases[] = {
      {"force while installed", [](WidgetRig& rig, WidgetInstaller&) {
         // The log alone would allow a forced install; the installed widget overrules it.
         rig.put("widget-install.log", std::string(kInUseLine));
         rig.set_installed(true);
       },
       [](WidgetCommands& c) { return c.run_force_widget_install(true); }, "not_in_use"},
      {"busy comes before consent", [](WidgetRig&, WidgetInstaller& i) { i.state().install_running = 1; },
       [](WidgetCommands& c) { return c.run_force_widget_install(false); }, "running"},
      {"no consent", [](WidgetRig& rig, WidgetInstaller&) { rig.put("widget-install.log", std::string(kInUseLine)); },
       [](WidgetCommands& c) { return c.run_force_widget_install(false); }, "no_consent"},
      {"force while the game runs", [](WidgetRig& rig, WidgetInstaller&) {
         rig.put("widget-install.log", std::string(kInUseLine));
         rig.sys_sensor = true;
         rig.game_running = true;
       },
       [](WidgetCommands& c) { return c.run_force_widget_install(true); }, "game_running"},
      {"upgrade check of a missing widget", [](WidgetRig&, WidgetInstaller&) {},
       [](WidgetCommands& c) { return c.check_widget_upgrade(); }, "not_installed"},
      {"reinstall while forcing", [](WidgetRig&, WidgetInstaller& i) { i.state().force_state = 1; },
       [](WidgetCommands& c) { return c.reinstall_widget(); }, "running"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WidgetRig rig;
    WidgetInstaller installer(rig.ports(), nullptr);
    c.arrange(rig, installer);
    WidgetCommands commands(installer);
    EXPECT_EQ(c.act(commands), c.word);
    // An action that answers with a refusal must not have run the script.
    EXPECT_TRUE(rig.script_runs().empty());
  }
}

TEST(WidgetActionWords, AnActionWhoseThreadCannotStartAnswersFailed) {
  struct Action {
    const char* thread;
    // Brings the rig to where the action would be accepted, so that starting the thread is the
    // only thing left to fail: the upgrade check needs an installed widget and the forced install
    // needs an in-use log.
    std::function<void(WidgetRig&)> arrange;
    std::function<std::string(WidgetCommands&)> act;
  };
  const Action actions[] = {
      {"orvek-gb-reinstall", [](WidgetRig&) {}, [](WidgetCommands& c) { return c.reinstall_widget(); }},
      {"orvek-gb-upgrade", [](WidgetRig& rig) { rig.set_installed(true); },
       [](WidgetCommands& c) { return c.check_widget_upgrade(); }},
      {"orvek-gb-force", [](WidgetRig& rig) { rig.put("widget-install.log", std::string(kInUseLine)); },
       [](WidgetCommands& c) { return c.run_force_widget_install(true); }},
  };
  for (const Action& action : actions) {
    for (const bool closing : {false, true}) {
      SCOPED_TRACE(std::string(action.thread) + (closing ? ", program closing" : ", no thread to be had"));
      WidgetRig rig;
      action.arrange(rig);
      WidgetInstaller installer(rig.ports(), nullptr);
      // Results of earlier actions, which a refused one must leave shown.
      installer.state().force_state = 3;
      // The value 3 differs from both idle (0) and running (1), so a refused action that resets or
      // marks either state is caught below.
      installer.state().upgrade_state = 3;
      if (closing) {
        installer.stop();
      } else {
        // Makes thread creation itself fail, while the other branch has the installer refuse new
        // threads because it was stopped.
        installer.threads().set_starter_for_test(test::refuse_new_thread);
      }
      WidgetCommands commands(installer);

      EXPECT_EQ(action.act(commands), kThreadFailedWord);
      EXPECT_EQ(installer.state().force_state.load(), 3);
      EXPECT_EQ(installer.state().upgrade_state.load(), 3);
      // A busy flag left at 1 would make later actions answer running with nothing at work.
      EXPECT_EQ(installer.state().install_running.load(), 0);
      EXPECT_TRUE(rig.logs.contains(std::string(action.thread) + " iş parçacığı başlatılamadı"));
      // A stopped installer starts no more threads, so the second attempt makes sense only for the
      // other case.
      if (closing) continue;

      // Nothing was left looking busy: once threads can be had, it starts.
      installer.threads().set_starter_for_test(core::start_thread);
      EXPECT_EQ(action.act(commands), "started");
      installer.threads().join_all_for_test();
      // Exactly one run in total: the refused attempt ran nothing and the accepted one ran once.
      EXPECT_EQ(rig.script_runs().size(), 1u);
    }
  }
}

TEST(WidgetActionWords, UpgradeCheckTwiceThenItsResult) {
  WidgetRig rig;
  rig.set_installed(true);
  // Marks the series for 1.0.23 as concluded. If the command left this marker in place, the
  // installer would turn the run down and the script would never be reached.
  rig.put("widget-install.attempt", "1.0.23");
  rig.script_answers.push_back({{"zaten kurulu (1.1.0.0)"}, 0, "", false});
  WidgetInstaller installer(rig.ports(), nullptr);
  WidgetCommands commands(installer);
  // Held busy so the second call meets the running check, not the finished one.
  installer.state().upgrade_state = 1;
  // The state is set by hand here, so no thread exists yet and nothing has to be joined before it
  // is put back to 0.
  EXPECT_EQ(commands.check_widget_upgrade(), "running");
  installer.state().upgrade_state = 0;
  EXPECT_EQ(commands.check_widget_upgrade(), "started");
  installer.threads().join_all_for_test();
  EXPECT_EQ(installer.state().upgrade_state.load(), 2);  // current
  // The counter started over: the concluded series was reset by the command.
  EXPECT_EQ(rig.marker("widget-install.retry"), "1.0.23\n1");
  EXPECT_EQ(WidgetCommands(installer).widget_status()["upgradeCheck"], "current");
}

TEST(WidgetActionWords, UpgradeCheckStoppedEarlyReadsFailed) {
  WidgetRig rig;
  rig.set_installed(true);
  // The opt-out is met only inside the run, after the command has already answered started. The
  // thread must still move the state on to 4, or the check would look as if it were running for
  // ever.
  rig.put("widget-optout", "x");
  WidgetInstaller installer(rig.ports(), nullptr);
  EXPECT_EQ(WidgetCommands(installer).check_widget_upgrade(), "started");
  installer.threads().join_all_for_test();
  EXPECT_EQ(installer.state().upgrade_state.load(), 4);
}

TEST(WidgetActionWords, ReinstallClearsMarkersAndTheDeferral) {
  WidgetRig rig;
  // The marker files and state fields set here all stand for an earlier history. The attempt
  // marker of the same version would stop the run, and a count of 3 is a spent allowance, so the
  // command has to clear them before it starts the thread.
  rig.put("widget-optout", "1.0.22");
  rig.put("widget-installed.ok", "1.0.22");
  rig.put("widget-install.attempt", "1.0.23");
  rig.put("widget-install.retry", "1.0.23\n3");
  rig.game_running = true;  // a user run never waits for the game
  rig.script_answers.push_back(test::installed_answer());
  int pins = 0;
  WidgetInstaller installer(rig.ports(), [&pins](const std::filesystem::path&) { ++pins; });
  installer.state().deferred = 1;
  installer.state().force_state = 3;

  EXPECT_EQ(WidgetCommands(installer).reinstall_widget(), "started");
  installer.threads().join_all_for_test();
  // The result of the earlier forced install is wiped as well, so the status does not show it
  // beside the new run.
  EXPECT_EQ(installer.state().force_state.load(), 0);
  EXPECT_EQ(installer.state().deferred.load(), 0);
  EXPECT_EQ(rig.script_runs().size(), 1u);
  // Rewritten by the successful run: it held 1.0.22 before.
  EXPECT_EQ(rig.marker("widget-installed.ok"), "1.0.23");
  EXPECT_FALSE(rig.has("widget-optout"));
  EXPECT_EQ(pins, 1);
}

TEST(WidgetActionWords, ForceInstallStoppedByTheGameGuard) {
  WidgetRig rig;
  rig.put("widget-install.log", std::string(kInUseLine));
  rig.sys_sensor = true;
  // The game starts between the command's own check and the run's guard.
  WidgetPorts ports = rig.ports();
  // Shared and atomic because the command looks on the calling thread and the guard looks on the
  // worker, and both must advance the same counter.
  auto looks = std::make_shared<std::atomic<int>>(0);
  // The first look sees 0 and reports no game; the second sees 1 and reports the game running.
  ports.snapshot_lists_game = [looks] { return std::optional<bool>(looks->fetch_add(1) > 0); };
  WidgetInstaller installer(std::move(ports), nullptr);

  EXPECT_EQ(WidgetCommands(installer).run_force_widget_install(true), "started");
  installer.threads().join_all_for_test();
  // 4 is the state for a forced install that the game stopped, apart from 2 for one that worked.
  EXPECT_EQ(installer.state().force_state.load(), 4);
  EXPECT_TRUE(rig.logs.contains("[GB-AUTO] 'kapat ve kur' sonucu: game_running"));
  // Only the first blocking app is named and the rest are counted: two apps in the log line give
  // one name and +1.
  EXPECT_TRUE(rig.logs.contains("kapatılacak uygulamalar: Microsoft.XboxGamingOverlay +1 diğer uygulama;"));
  EXPECT_TRUE(rig.script_runs().empty());
  const auto codes = rig.recorded_codes();
  // The request is recorded even though the guard then kept the script from running.
  EXPECT_NE(std::find(codes.begin(), codes.end(), "widget_force_requested"), codes.end());
}

TEST(WidgetActionWords, ForceInstallThatWorksReadsOk) {
  WidgetRig rig;
  rig.put("widget-install.log", std::string(kInUseLine));
  rig.script_answers.push_back(test::installed_answer());
  WidgetInstaller installer(rig.ports(), nullptr);
  EXPECT_EQ(WidgetCommands(installer).run_force_widget_install(true), "started");
  installer.threads().join_all_for_test();
  EXPECT_EQ(installer.state().force_state.load(), 2);
  ASSERT_EQ(rig.script_runs().size(), 1u);
  // Indexes 0 to 4 hold -c, the script text, its path, -LogDir and the folder, so the first
  // optional flag stands at 5.
  EXPECT_EQ(rig.script_runs()[0].args[5], "-ForceShutdown");
}

}  // namespace
}  // namespace orvek::display
