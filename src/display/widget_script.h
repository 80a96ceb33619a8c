#pragma once
// Runs the widget's install script and the package-registration query as
// hidden child programs, and reads back what the script wrote to its log.

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "display/widget_outcome.h"
#include "display/widget_ports.h"

namespace orvek::display {

inline constexpr std::chrono::seconds kScriptTimeLimit{240};
inline constexpr std::chrono::seconds kRegistrationTimeLimit{30};
/// Above this the log is cut to its last kInstallLogKeptBytes after a run, and
/// the status reads only that much of its end.
inline constexpr std::uintmax_t kInstallLogLimitBytes = 1024 * 1024;
inline constexpr std::size_t kInstallLogKeptBytes = 64 * 1024;

inline constexpr std::string_view kWidgetFamily = "OrvekWidget_8wq3kz6hn0tdp";
inline constexpr std::string_view kGameBarFamily = "Microsoft.XboxGamingOverlay_8wekyb3d8bbwe";
inline constexpr std::string_view kInstallFolderName = "widget-dist";
inline constexpr std::string_view kInstallScriptName = "widget-install.sh";
inline constexpr std::string_view kRegistrationScriptName = "get-appx-package.sh";
inline constexpr std::string_view kWidgetPackageName = "OrvekWidget_1.1.0.0_x64.msix";

struct ScriptFlags {
  bool force_shutdown = false;
  bool observe_game = false;
  bool skip_retry_if_game = false;
};

struct ScriptRun {
  ScriptRunOutcome result = ScriptNoStart{};
  /// The last non-empty line this run appended to the log.
  std::optional<std::string> last_line;
};

/// Blocks up to the script's time limit. While the script runs with
/// `observe_game`, a named helper thread notes (in the log only) when the game
/// starts; it is stopped and joined before this returns.
[[nodiscard]] ScriptRun run_install_script(const WidgetPorts& ports, const std::filesystem::path& script,
                                           const std::filesystem::path& log_dir, ScriptFlags flags);

/// The outcome of the last non-empty line of the install log, read from the
/// log's end only; nothing when there is none.
[[nodiscard]] std::optional<WidgetInstallOutcome> read_last_install_outcome(const std::filesystem::path& data_dir);

enum class Registration { Registered, NotRegistered, Unconfirmed };

/// Asks the package registry, through the install folder's query script,
/// whether the widget's package is registered.
[[nodiscard]] Registration query_widget_registration(const WidgetPorts& ports,
                                                     const std::filesystem::path& install_folder);

}  // namespace orvek::display
