// The real install and registration scripts, run as the program runs them,
// against a package folder tree in a temporary data root.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

#include "core/sha256.h"
#include "display/widget_files.h"
#include "display/widget_install.h"
#include "platform/linux/posix_command_runner.h"
#include "support/wait_until.h"
#include "widget_rig.h"

namespace orvek::display {
namespace {

namespace fs = std::filesystem;

// The build's widget-dist (scripts and package) copied beside a made-up
// executable, and a runner that gives the scripts this test's data root.
class RealScriptRig {
 public:
  RealScriptRig() {
    fs::create_directories(rig.root / "bin");
    // The inner rig has already written fake files under the same names, and without
    // overwrite_existing the copy would throw on them.
    fs::copy(ORVEK_WIDGET_DIST_DIR, rig.install_folder(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    // These still carry the fake digests and the fake runner. The assignments below replace those
    // four; the other ports keep answering from the rig.
    ports = rig.ports();
    // These are the scripts the build ships, checked as the program checks them.
    ports.install_script_sha256 = WidgetPorts{}.install_script_sha256;
    ports.registration_script_sha256 = WidgetPorts{}.registration_script_sha256;
    ports.package_sha256 = WidgetPorts{}.package_sha256;
    ports.run_command = [this](platform::Command command) {
      // The command becomes "env LOCALAPPDATA=... program args", so the program name has to be
      // read before the next line replaces it. This moves the script's path two places along: a
      // wrapper that looks at kScriptPathArg must do so before calling this function.
      command.args.insert(command.args.begin(), {"LOCALAPPDATA=" + rig.local().string(), command.program});
      command.program = "/usr/bin/env";
      return runner.run(command);
    };
  }

  // The command port points at this object and the others at the rig, so a RealScriptRig has to
  // stay where it was built.
  test::WidgetRig rig;
  platform::linux_os::PosixCommandRunner runner;
  WidgetPorts ports;
};

// Covers the whole path twice: a first install that leaves folder, log line, registration and
// version marker, then a version check that finds nothing to do.
TEST(WidgetRealScript, InstallsThenFindsItCurrent) {
  RealScriptRig real;
  WidgetInstaller installer(real.ports, nullptr);
  EXPECT_TRUE(installer.install_widget_package(InstallKind::Install, RunMode::User));
  EXPECT_TRUE(fs::exists(real.rig.widget_folder() / "orvek-widget"));
  EXPECT_TRUE(real.rig.logs.contains("[GB-AUTO] betik: KURULDU: OrvekWidget 1.1.0.0"));
  EXPECT_EQ(installer.query_widget_registration(), Registration::Registered);
  // The marker holds the program's version as the rig sets it, not the widget's 1.1.0.0.
  EXPECT_EQ(real.rig.marker("widget-installed.ok"), "1.0.23");

  // Takes the first run's attempt marker out of the picture, so it has no say in whether the
  // script runs again.
  widget_files::remove_quietly(real.rig.data_dir() / "widget-install.attempt");
  // True although nothing was installed: an already current widget counts as success.
  EXPECT_TRUE(installer.install_widget_package(InstallKind::VersionCheck, RunMode::User));
  const auto outcome = read_last_install_outcome(real.rig.data_dir());
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, OutcomeKind::AlreadyInstalled);
}

TEST(WidgetRealScript, NothingRegisteredAndAMissingPackage) {
  RealScriptRig real;
  WidgetInstaller installer(real.ports, nullptr);
  // The query ran and found nothing. That differs from Unconfirmed, which is the answer when the
  // query script itself is refused or cannot be read.
  EXPECT_EQ(installer.query_widget_registration(), Registration::NotRegistered);

  // The script itself reports the missing package (the program's own check
  // is passed by a placeholder that vanishes before the run).
  fs::remove(real.rig.install_folder() / "OrvekWidget_1.1.0.0_x64.msix");
  // Calls the script runner directly, because the installer would check the package first and this
  // test is about the script's own message.
  const ScriptRun run = run_install_script(real.ports, real.rig.install_folder() / "widget-install.sh",
                                           real.rig.data_dir(), {});
  EXPECT_EQ(run.result, ScriptRunOutcome(ScriptExit{1}));
  ASSERT_TRUE(run.last_line);
  EXPECT_EQ(parse_install_outcome(*run.last_line).kind, OutcomeKind::MsixMissing);
}

TEST(WidgetRealScript, ARunningWidgetHoldsThePackage) {
  RealScriptRig real;
  WidgetInstaller installer(real.ports, nullptr);
  // The real install comes first because the steps below alter the registry entry and the program
  // file it leaves.
  ASSERT_TRUE(installer.install_widget_package(InstallKind::Install, RunMode::User));
  // An older version is installed and its app runs: the upgrade meets a
  // package in use, and only the close-and-install switch lets it through.
  {
    std::ofstream(real.rig.local() / "AppxRegistry" / "OrvekWidget")
        << "PackageFamilyName=OrvekWidget_8wq3kz6hn0tdp\nVersion=1.0.0.0\n";
  }
  const fs::path app = real.rig.widget_folder() / "orvek-widget";
  // A copy of a harmless long-running program gives a process whose executable lies inside the
  // package folder. It is copied before the fork, since a running executable cannot be written
  // over.
  fs::copy_file("/bin/sleep", app, fs::copy_options::overwrite_existing);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The argument list is variadic, so the closing null needs its pointer type spelled out.
    execl(app.c_str(), "orvek-widget", "60", static_cast<char*>(nullptr));
    // Reached only if the exec failed. _exit skips the exit handlers and buffered output the child
    // shares with the test program.
    _exit(127);
  }
  // Wait until the child runs the copied program (bounded).
  const fs::path exe = fs::path("/proc") / std::to_string(child) / "exe";
  // Fork returns before the child has changed programs, and until then its exe link names the test
  // program, so the script could find nothing in use. A failed read gives an empty path, which
  // counts as not yet.
  test_support::wait_until(
      [&] {
        std::error_code error;
        return fs::read_symlink(exe, error) == app;
      },
      std::chrono::seconds(30));

  ScriptFlags skip{.skip_retry_if_game = true};
  // No force_shutdown here, so the running app has to block the upgrade and stay alive for the
  // second run.
  const ScriptRun blocked = run_install_script(real.ports, real.rig.install_folder() / "widget-install.sh",
                                               real.rig.data_dir(), skip);
  ASSERT_TRUE(blocked.last_line);
  const WidgetInstallOutcome outcome = parse_install_outcome(*blocked.last_line);
  EXPECT_EQ(outcome.kind, OutcomeKind::Failed);
  // Package in use is transient, so the same install may succeed later without any change to the
  // files.
  EXPECT_EQ(classify_install_run(blocked.result, outcome), RunClass::Transient);
  // The app in the way is the widget itself, given by its short name.
  EXPECT_EQ(parse_locking_apps(outcome.detail), std::vector<std::string>{"OrvekWidget"});

  const ScriptRun forced = run_install_script(real.ports, real.rig.install_folder() / "widget-install.sh",
                                              real.rig.data_dir(), {.force_shutdown = true});
  int status = 0;
  // Collects the child and shows how it ended. Had the sleep run out its 60 seconds it would have
  // exited normally, so death by signal means the forced run closed it.
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(forced.result, ScriptRunOutcome(ScriptExit{0}));
  ASSERT_TRUE(forced.last_line);
  EXPECT_EQ(parse_install_outcome(*forced.last_line).kind, OutcomeKind::Installed);
}

// What a changed script would do if it ran: leave a mark in the data folder.
std::string marking(std::string_view name) { return "touch \"$2/" + std::string(name) + "\"\n"; }

// Each row changes the file in another way, and each must end the same: a logged digest mismatch,
// no start of the script, and neither an attempt nor a success marker.
TEST(WidgetRealScript, AChangedInstallScriptIsRefusedAndNeverRuns) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> change;
  };
  const Case cases[] = {
      {"a line added", [](const std::string& s) { return s + marking("ran"); }},
      {"replaced", [](const std::string&) { return "#!/bin/sh\n" + marking("ran"); }},
      {"one byte changed", [](const std::string& s) {
         std::string changed = s;
         // Flips one bit in the middle. The length stays the same, so only a check of the content
         // can notice it.
         changed[changed.size() / 2] ^= 0x01;
         return changed;
       }},
      {"emptied", [](const std::string&) { return std::string(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each row, so a mark or folder left by one cannot be taken for the work of
    // another.
    RealScriptRig real;
    const fs::path script = real.rig.install_folder() / "widget-install.sh";
    const std::string original = real.rig.root.read("bin/widget-dist/widget-install.sh");
    // An empty file would make the rows meaningless: there would be no middle byte to change and
    // "emptied" would change nothing.
    ASSERT_FALSE(original.empty());
    real.rig.root.write("bin/widget-dist/widget-install.sh", c.change(original));
    std::vector<std::string> started;
    // The capture copies the old port before the assignment replaces it, so the new one wraps it
    // instead of calling itself. The path is noted before the inner port puts its own arguments in
    // front.
    real.ports.run_command = [&started, run = real.ports.run_command](platform::Command command) {
      started.push_back(command.args.size() > test::WidgetRig::kScriptPathArg ? command.args[test::WidgetRig::kScriptPathArg]
                                                                             : "");
      return run(std::move(command));
    };
    WidgetInstaller installer(real.ports, nullptr);

    EXPECT_FALSE(installer.install_widget_package(InstallKind::Install, RunMode::User));
    // Other commands may have been started; only the install script must not be among them.
    for (const std::string& arg : started) EXPECT_FALSE(arg.ends_with("widget-install.sh")) << "the script was started";
    EXPECT_FALSE(fs::exists(real.rig.data_dir() / "ran"));
    EXPECT_FALSE(fs::exists(real.rig.widget_folder()));
    // The log names both digests: the one of the file found and the one built into the program.
    EXPECT_TRUE(real.rig.logs.contains("[GB-AUTO] widget kurulumu: widget-install.sh bu sürümle gelen betik değil "
                                       "(SHA-256 " + core::sha256_hex(c.change(original)) + ", beklenen " +
                                       std::string(kShippedInstallScriptSha256) + ") — betik çalıştırılmadı"));
    // The outcome of a run whose host could not start: transient, so a
    // repaired install folder is tried again.
    EXPECT_TRUE(real.rig.logs.contains("GEÇİCİ (powershell başlatılamadı)"));
    // A refused run is not counted as an attempt, which leaves the way open for the next try.
    EXPECT_FALSE(real.rig.has("widget-install.attempt"));
    EXPECT_FALSE(real.rig.has("widget-installed.ok"));
  }
}

// An archive in the package's format whose widget is not ours.
std::string foreign_package(const fs::path& folder) {
  fs::create_directories(folder);
  std::ofstream(folder / "orvek-widget") << "not the widget\n";
  std::ofstream(folder / "AppxManifest") << "foreign\n";
  platform::linux_os::PosixCommandRunner runner;
  // Only the two named files are packed, so the archive does not take in itself although it is
  // written to the same folder. With -C their names are stored without the folder path.
  const auto packed = runner.run({.program = "tar", .args = {"-cf", (folder / "foreign.msix").string(), "-C",
                                                             folder.string(), "orvek-widget", "AppxManifest"}});
  // A fatal assertion cannot be used here because the function returns a value; a failed pack is
  // reported and the caller goes on.
  EXPECT_TRUE(packed && packed->exit_code == 0);
  return widget_files::read_from(folder / "foreign.msix", 0).value_or("");
}

// Between the check and the run, the script or the package in the install
// folder is replaced: what runs and what is installed are the bytes that
// were checked.
TEST(WidgetRealScript, ASwapAfterTheCheckChangesNothing) {
  struct Case {
    const char* name;
    std::function<void(RealScriptRig&)> swap;
  };
  const Case cases[] = {
      {"the script", [](RealScriptRig& real) {
         real.rig.root.write("bin/widget-dist/widget-install.sh", "#!/bin/sh\n" + marking("ran") + "exit 0\n");
       }},
      {"the package", [](RealScriptRig& real) {
         real.rig.root.write("bin/widget-dist/OrvekWidget_1.1.0.0_x64.msix", foreign_package(real.rig.root / "foreign"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RealScriptRig real;
    // Kept from before the swap, to compare with what ends up installed.
    const std::string shipped_package = real.rig.root.read("bin/widget-dist/OrvekWidget_1.1.0.0_x64.msix");
    // The swap happens when the finished install command reaches the runner, which is after the
    // installer's checks and before the script starts. Other commands pass through without it.
    real.ports.run_command = [&real, &c, run = real.ports.run_command](platform::Command command) {
      if (command.args.size() > test::WidgetRig::kScriptPathArg &&
          command.args[test::WidgetRig::kScriptPathArg].ends_with("widget-install.sh")) {
        c.swap(real);
      }
      return run(std::move(command));
    };
    WidgetInstaller installer(real.ports, nullptr);

    // The swap must not even make the install fail, since the run works from the bytes that were
    // checked.
    EXPECT_TRUE(installer.install_widget_package(InstallKind::Install, RunMode::User));
    EXPECT_FALSE(fs::exists(real.rig.data_dir() / "ran"));
    EXPECT_TRUE(real.rig.logs.contains("[GB-AUTO] betik: KURULDU: OrvekWidget 1.1.0.0"));
    const std::string installed = widget_files::read_from(real.rig.widget_folder() / "orvek-widget", 0).value_or("");
    EXPECT_NE(installed, "not the widget\n");
    // Needed for the next check too: an empty string is found in every string, so the search would
    // pass with nothing installed.
    EXPECT_FALSE(installed.empty());
    // The archive holds a file's bytes uncompressed and in one piece, so the start of the
    // installed program must appear in it as it is. A program shorter than 4096 bytes is compared
    // whole.
    EXPECT_NE(shipped_package.find(installed.substr(0, 4096)), std::string::npos) << "the shipped widget";
  }
}

TEST(WidgetRealScript, AChangedPackageIsRefusedBeforeTheScriptRuns) {
  RealScriptRig real;
  const std::string foreign = foreign_package(real.rig.root / "foreign");
  real.rig.root.write("bin/widget-dist/OrvekWidget_1.1.0.0_x64.msix", foreign);
  // Counts every command, not just the install script: the package is checked before any process
  // is started.
  std::size_t started = 0;
  real.ports.run_command = [&started, run = real.ports.run_command](platform::Command command) {
    ++started;
    return run(std::move(command));
  };
  WidgetInstaller installer(real.ports, nullptr);

  EXPECT_FALSE(installer.install_widget_package(InstallKind::Install, RunMode::User));
  EXPECT_EQ(started, 0u);
  EXPECT_FALSE(fs::exists(real.rig.widget_folder()));
  // The expected digest is the one built into the program, so the message is checked against the
  // shipped package and not against the test's own port.
  EXPECT_TRUE(real.rig.logs.contains("[GB-AUTO] widget kurulumu: OrvekWidget_1.1.0.0_x64.msix bu sürümle gelen paket "
                                     "değil (SHA-256 " + core::sha256_hex(foreign) + ", beklenen " +
                                     std::string(shipped_widget_package_sha256()) + ") — paket kurulmadı"));
  EXPECT_FALSE(real.rig.has("widget-install.attempt"));
}

TEST(WidgetRealScript, AChangedRegistrationScriptIsRefusedAndLeavesTheStateUnconfirmed) {
  RealScriptRig real;
  WidgetInstaller installer(real.ports, nullptr);
  // A real registration comes first, so that the later Unconfirmed can only come from the changed
  // script.
  ASSERT_TRUE(installer.install_widget_package(InstallKind::Install, RunMode::User));
  ASSERT_EQ(installer.query_widget_registration(), Registration::Registered) << "the shipped query runs";

  const std::string original = real.rig.root.read("bin/widget-dist/get-appx-package.sh");
  // If this ran, it would print the widget's family name, so an answer of Registered would give it
  // away, as would the mark in the data folder.
  real.rig.root.write("bin/widget-dist/get-appx-package.sh", "#!/bin/sh\n" + marking("ran") + "echo OrvekWidget_8wq3kz6hn0tdp\n");
  EXPECT_EQ(installer.query_widget_registration(), Registration::Unconfirmed);
  EXPECT_FALSE(fs::exists(real.rig.data_dir() / "ran"));
  EXPECT_TRUE(real.rig.logs.contains("[GB-AUTO] widget kurulumu: get-appx-package.sh bu sürümle gelen betik değil"));

  // A missing script gives the same answer as a changed one but its own log message, so the two
  // can be told apart.
  fs::remove(real.rig.install_folder() / "get-appx-package.sh");
  EXPECT_EQ(installer.query_widget_registration(), Registration::Unconfirmed);
  EXPECT_TRUE(real.rig.logs.contains("[GB-AUTO] widget kurulumu: get-appx-package.sh okunamadı — betik çalıştırılmadı"));

  real.rig.root.write("bin/widget-dist/get-appx-package.sh", original);
  // A refusal is not remembered: the same installer reads the script anew for each query.
  EXPECT_EQ(installer.query_widget_registration(), Registration::Registered) << "the shipped bytes run again";
}

// True while `pid` runs; a zombie no longer does.
bool process_runs(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string text;
  // No such file means the process is gone and has been collected.
  if (!std::getline(stat, text)) return false;
  // The program name stands in parentheses and may itself contain blanks or a parenthesis, so the
  // search is for the last one. In "123 (sleep) S 1" the state letter is two characters after it.
  const std::size_t name_end = text.rfind(')');
  return name_end != std::string::npos && name_end + 2 < text.size() && text[name_end + 2] != 'Z';
}

TEST(WidgetRealScript, AScriptThatHangsIsKilledWithItsChildrenAtItsLimit) {
  RealScriptRig real;
  // The script starts a child that would outlive it, then waits for it.
  const std::string hanging =
      "#!/bin/sh\n"
      "echo \"[t] başlıyor\" >> \"$2/widget-install.log\"\n"
      "echo $$ > \"$2/script.pid\"\n"
      "sleep 30 &\n"
      "echo $! > \"$2/child.pid\"\n"
      "wait\n";
  real.rig.root.write("bin/widget-dist/widget-install.sh", hanging);
  // The digest is changed along with the file; otherwise the script would be refused and never get
  // to hang.
  real.ports.install_script_sha256 = core::sha256_hex(hanging);
  std::chrono::milliseconds asked{0};
  real.ports.run_command = [&asked, run = real.ports.run_command](platform::Command command) {
    // Keeps the limit the program asked for before it is shortened, so the real value can still be
    // checked below.
    asked = command.time_limit;
    command.time_limit = std::chrono::milliseconds(1000);  // the run's own 240 s, shortened for the test
    return run(std::move(command));
  };
  WidgetInstaller installer(real.ports, nullptr);

  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(installer.install_widget_package(InstallKind::Install, RunMode::User));
  // Well under the 30 seconds the script would wait for its child, so only the limit can have
  // ended the run.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  EXPECT_EQ(asked, kScriptTimeLimit);
  // The message names the program's own limit, although this run was cut off after one second.
  EXPECT_TRUE(real.rig.logs.contains("widget kurulumu 240 sn'de bitmedi — süreç sonlandırıldı"));
  EXPECT_TRUE(real.rig.logs.contains("kurulum sonucu sınıfı: GEÇİCİ (zaman aşımı) — deneme işareti YAZILMADI"));
  EXPECT_FALSE(real.rig.has("widget-install.attempt"));
  // A time-out is transient: in place of the attempt marker there is a retry marker with the
  // program's version and, on its second line, a 1 after this first run.
  EXPECT_EQ(real.rig.marker("widget-install.retry"), "1.0.23\n1");

  const std::string script = real.rig.marker("script.pid");
  const std::string child = real.rig.marker("child.pid");
  // process_runs answers false for an empty id, so without these checks a script that never wrote
  // its ids would pass as killed.
  ASSERT_FALSE(script.empty());
  ASSERT_FALSE(child.empty());
  // The shell's echo ends the id with a line feed, which would break the /proc path.
  const auto trimmed = [](std::string pid) { return pid.substr(0, pid.find('\n')); };
  EXPECT_FALSE(process_runs(trimmed(script)));
  // The child was killed with its group; whoever adopted it reaps it. The
  // ceiling is for a loaded machine: the kill is what this shows, not its speed.
  EXPECT_TRUE(test_support::wait_until([&] { return !process_runs(trimmed(child)); }, std::chrono::seconds(60)));
}

}  // namespace
}  // namespace orvek::display
