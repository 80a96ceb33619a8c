#pragma once
// What the widget installer uses of the rest of the program, as plain
// functions so that tests run every rule over fakes: the data folder, the
// known folders, hidden child commands, the game checks, telemetry, the
// environment. main's wiring fills them from the real services.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "display/widget_script_digests.h"
#include "platform/command_runner.h"
#include "platform/known_folders.h"

namespace orvek::display {

/// The SHA-256 (lower-case hex) of the widget package this build packed.
[[nodiscard]] std::string_view shipped_widget_package_sha256();

struct WidgetPorts {
  /// Runs a child without a window or a shell (argument vector, time limit).
  std::function<Result<platform::CommandOutput>(platform::Command)> run_command;
  /// The program's data folder: markers, the script's log.
  std::function<std::filesystem::path()> data_dir;
  /// The per-user local application-data folder; nothing when unknown.
  std::function<std::optional<std::filesystem::path>()> local_app_data;
  /// The running executable; nothing when its path cannot be read.
  std::function<std::optional<std::filesystem::path>()> executable_path;
  std::string app_version;
  /// ORVEK_SYS_SENSOR.
  std::function<bool()> sys_sensor_on;
  /// Whether a process snapshot lists a process of the game; nothing when
  /// the snapshot cannot be taken.
  std::function<std::optional<bool>()> snapshot_lists_game;
  /// The cheap check of the watch (cached window, then the process table).
  std::function<bool()> is_game_running;
  /// Either game process found by a fresh look at the process table.
  std::function<bool()> game_processes_found;
  /// Ends every process of this image name (the Game Bar processes).
  std::function<void(std::string_view image_name)> kill_processes_named;
  std::function<void(std::string_view code)> record_error_code;
  /// Read at every use: ORVEK_WIDGET_DEFER and ORVEK_WIDGET_RETRY_GAMECHECK.
  platform::EnvLookup env;
  /// Stands in for the system's script host: runs the install folder's scripts.
  std::string script_host = "/bin/sh";
  /// The SHA-256 (lower-case hex) each install-folder script must have to be
  /// run: the ones this build ships.
  std::string install_script_sha256 = std::string(kShippedInstallScriptSha256);
  std::string registration_script_sha256 = std::string(kShippedRegistrationScriptSha256);
  /// The SHA-256 the package must have to be handed to the install script.
  std::string package_sha256 = std::string(shipped_widget_package_sha256());
};

}  // namespace orvek::display
