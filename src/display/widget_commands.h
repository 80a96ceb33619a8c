#pragma once
// The widget's state for the guide, and the guide's three actions: reinstall,
// version check, and close-the-blocking-apps-and-install. Every action answers
// at once with a status word and does its work on a thread of its own.

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "display/widget_install.h"

namespace orvek::display {

struct WidgetState {
  bool installed = false;
  bool game_bar = false;
  bool installing = false;
  bool opted_out = false;
  /// "install" or "upgrade" while an automatic run waits for the game to close.
  std::optional<std::string> deferred;
  std::optional<WidgetInstallOutcome> last_log;
  bool in_use = false;
  std::vector<std::string> locking_apps;
  std::optional<bool> game_running;
  std::string force = "idle";
  std::string upgrade_check = "idle";
};

[[nodiscard]] std::string_view force_state_name(std::uint8_t value) noexcept;
[[nodiscard]] std::string_view upgrade_state_name(std::uint8_t value) noexcept;

/// Starts no process; one process snapshot only while the install is blocked.
[[nodiscard]] WidgetState collect_widget_state(WidgetInstaller& installer);
/// All eleven members, always.
[[nodiscard]] core::Json widget_status_json(const WidgetState& state);

/// A status word that no action names: its thread could not be started.
inline constexpr std::string_view kThreadFailedWord = "failed";

class WidgetCommands {
 public:
  explicit WidgetCommands(WidgetInstaller& installer) : installer_(installer) {}

  [[nodiscard]] core::Json widget_status();
  [[nodiscard]] std::string reinstall_widget();
  [[nodiscard]] std::string check_widget_upgrade();
  [[nodiscard]] std::string run_force_widget_install(bool consent);

 private:
  [[nodiscard]] bool busy() const;
  void delete_series_markers(bool with_install_markers);

  WidgetInstaller& installer_;
};

}  // namespace orvek::display
