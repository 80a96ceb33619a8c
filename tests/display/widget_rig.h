/*
 * Binds the outside calls of a widget installer to one object that answers from its own fields and
 * records what it was asked. A test sets the answers, hands ports() to an installer, then reads
 * back the commands, codes and marker files. Commands pass through run(), which tells the
 * registration query from other commands by the script path among the arguments and takes the next
 * answer from a queue for the rest. Files are real but live under a temporary root. The ports hold
 * a pointer to the rig, so it must outlive whatever uses them.
 */
#pragma once
// A widget installer over a temporary data root: the known folder, the data
// folder and the install folder beside a made-up executable, with scripted
// answers for the install script and the registration query.

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/log_backend.h"
#include "core/sha256.h"
#include "display/widget_install.h"
#include "support/temp_dir.h"

namespace orvek::display::test {

/// What the fake script does on one run: the lines it appends to its log
/// and its exit code, or a start failure / time-out.
struct ScriptAnswer {
  // Written without stamp or line end; run() adds both.
  std::vector<std::string> log_lines;
  int exit_code = 0;
  // Empty means the script ran and exit_code counts. Otherwise the run returns this error and
  // exit_code is ignored.
  std::string error_code;  // "command_timed_out", "command_start_failed"
  /// Makes the widget's package folder appear (an install that worked).
  bool installs = false;
};

class WidgetRig {
 public:
  // Both fake scripts have these bytes, and ports() derives their expected digests from them. A
  // test that writes other content must set the matching digest as well, unless it wants a
  // mismatch.
  static constexpr std::string_view kFakeScript = "#!/bin/sh\n";
  static constexpr std::string_view kFakePackage = "package";
  /// Where the script's own path stands in its host's arguments: after "-c"
  /// and the script's text; its own arguments follow it.
  static constexpr std::size_t kScriptPathArg = 2;

  WidgetRig() {
    std::filesystem::create_directories(data_dir());
    std::filesystem::create_directories(install_folder());
    root.write("bin/widget-dist/widget-install.sh", kFakeScript);
    root.write("bin/widget-dist/get-appx-package.sh", kFakeScript);
    root.write("bin/widget-dist/OrvekWidget_1.1.0.0_x64.msix", kFakePackage);
    set_game_bar(true);
    // The state is one instance for the whole process, so it is cleared here and again in the
    // destructor to keep one test's bytes out of the next.
    WidgetStateBytes::instance().reset_for_test();
  }
  ~WidgetRig() { WidgetStateBytes::instance().reset_for_test(); }

  [[nodiscard]] std::filesystem::path data_dir() const { return root / "data"; }
  [[nodiscard]] std::filesystem::path local() const { return root / "local"; }
  [[nodiscard]] std::filesystem::path install_folder() const { return root / "bin" / "widget-dist"; }
  [[nodiscard]] std::filesystem::path widget_folder() const {
    return local() / "Packages" / "OrvekWidget_8wq3kz6hn0tdp";
  }
  [[nodiscard]] std::filesystem::path game_bar_folder() const {
    return local() / "Packages" / "Microsoft.XboxGamingOverlay_8wekyb3d8bbwe";
  }

  // Either call may be repeated: creating a folder that exists and removing one that does not are
  // both no errors.
  void set_game_bar(bool present) {
    if (present) {
      std::filesystem::create_directories(game_bar_folder());
    } else {
      std::filesystem::remove_all(game_bar_folder());
    }
  }
  // The package folder stands for the installed widget; run() also calls this for an answer with
  // installs set.
  void set_installed(bool installed) {
    if (installed) {
      std::filesystem::create_directories(widget_folder());
    } else {
      std::filesystem::remove_all(widget_folder());
    }
  }
  [[nodiscard]] bool has(std::string_view marker) const { return std::filesystem::exists(data_dir() / marker); }
  // Gives the whole content, including a line end if the writer left one.
  [[nodiscard]] std::string marker(std::string_view name) const { return root.read("data/" + std::string(name)); }
  void put(std::string_view marker, std::string_view content) const {
    root.write("data/" + std::string(marker), content);
  }

  // Builds a new set on each call, so a test can replace single ports in its copy before passing
  // it to an installer.
  WidgetPorts ports() {
    WidgetPorts p;
    p.run_command = [this](platform::Command command) { return run(std::move(command)); };
    p.data_dir = [this] { return data_dir(); };
    p.local_app_data = [this] { return std::optional(local()); };
    p.executable_path = [this] { return std::optional(root / "bin" / "orvek"); };
    p.app_version = "1.0.23";
    p.sys_sensor_on = [this] { return sys_sensor.load(); };
    // This port and the next two answer from the same flag, so the ways of asking about a game
    // agree by default.
    p.snapshot_lists_game = [this] { return std::optional<bool>(game_running.load()); };
    p.is_game_running = [this] { return game_running.load(); };
    p.game_processes_found = [this] { return game_running.load(); };
    // Only notes the name; no process is touched.
    p.kill_processes_named = [this](std::string_view name) {
      std::lock_guard lock(mutex);
      killed.emplace_back(name);
    };
    p.record_error_code = [this](std::string_view code) {
      std::lock_guard lock(mutex);
      codes.emplace_back(code);
    };
    // The fake scripts stand in for the shipped ones.
    p.install_script_sha256 = core::sha256_hex(kFakeScript);
    p.registration_script_sha256 = core::sha256_hex(kFakeScript);
    p.package_sha256 = core::sha256_hex(kFakePackage);
    // Other variables read as unset, so the environment of the machine running the tests has no
    // effect.
    p.env = [this](std::string_view name) -> std::optional<std::string> {
      std::lock_guard lock(mutex);
      if (name == "ORVEK_WIDGET_DEFER") return defer_value;
      return std::nullopt;
    };
    return p;
  }

  // Leaves out registration queries. The result is a copy made under the lock, so later runs do
  // not change it.
  [[nodiscard]] std::vector<platform::Command> script_runs() {
    std::lock_guard lock(mutex);
    std::vector<platform::Command> runs;
    for (const auto& c : commands) {
      // The size is checked first because a short command has no argument at that index.
      if (c.args.size() > kScriptPathArg && c.args[kScriptPathArg].ends_with("widget-install.sh")) runs.push_back(c);
    }
    return runs;
  }
  [[nodiscard]] std::vector<std::string> recorded_codes() {
    std::lock_guard lock(mutex);
    return codes;
  }

  orvek::test::TempDir root;
  log::LogCapture logs;
  std::atomic<bool> game_running{false};
  std::atomic<bool> sys_sensor{false};
  // The rig's own methods hold this while they use the plain fields below. A test that changes
  // those fields while an installer thread is running has to hold it too.
  std::mutex mutex;
  std::optional<std::string> defer_value;
  // Used from the front, one per run. With none left, a run gets the default answer: exit code 0,
  // no log lines and nothing installed.
  std::deque<ScriptAnswer> script_answers;
  std::string registration_output;
  int registration_exit = 0;
  std::vector<platform::Command> commands;
  std::vector<std::string> codes;
  std::vector<std::string> killed;

 private:
  Result<platform::CommandOutput> run(platform::Command command) {
    ScriptAnswer answer;
    {
      std::lock_guard lock(mutex);
      // Recorded before any answer is chosen, so a run that is scripted to fail is still visible
      // to the test.
      commands.push_back(command);
      // A registration query returns here and uses up no scripted answer.
      if (command.args.size() > kScriptPathArg && command.args[kScriptPathArg].ends_with("get-appx-package.sh")) {
        platform::CommandOutput output;
        output.exit_code = registration_exit;
        output.standard_output = registration_output;
        return output;
      }
      if (!script_answers.empty()) {
        answer = script_answers.front();
        script_answers.pop_front();
      }
    }
    std::string appended;
    for (const std::string& line : answer.log_lines) appended += "[2026-01-01 00:00:00] " + line + "\r\n";
    if (!appended.empty()) {
      // The old content is written back with the new lines after it, so the log grows over several
      // runs as a real one does.
      const std::string before = root.read("data/widget-install.log");
      root.write("data/widget-install.log", before + appended);
    }
    // The log and the folder are changed before the error is returned, so a timed-out run can
    // leave both behind.
    if (answer.installs) set_installed(true);
    if (!answer.error_code.empty()) return fail(answer.error_code, "scripted");
    platform::CommandOutput output;
    output.exit_code = answer.exit_code;
    return output;
  }
};

/// A thread starter that fails as a system out of threads does.
inline std::jthread refuse_new_thread(std::string, std::function<void(std::stop_token)>) {
  // The same exception the standard thread constructor throws when no thread can be created.
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "no thread");
}

// The first line is only progress. The last line decides the outcome.
inline ScriptAnswer installed_answer() { return {{"başlıyor", "KURULDU: OrvekWidget 1.1.0.0"}, 0, "", true}; }
// Exit code 1 with the package-in-use HRESULT makes this a transient failure, with the Game Bar as
// the app to close.
inline ScriptAnswer in_use_answer() {
  return {{"HATA: Deployment failed. HRESULT: 0x80073D02 need to be closed "
           "Microsoft.XboxGamingOverlay_7.1_x64__8wekyb3d8bbwe."},
          1,
          "",
          false};
}

}  // namespace orvek::display::test
