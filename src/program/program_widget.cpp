/*
 * Fills a table of callbacks that ties the widget code to the platform objects, the hidden child
 * commands and the game tracker, then builds the widget's working parts over it. The installer
 * reaches the pin step through a lambda, and the guide's commands act on the installer. starters()
 * hands the setup step two callbacks, so no widget thread is started by the constructor's own body
 * here. The callbacks hold references, so what they refer to must outlive them.
 */
#include "program/program_widget.h"

#include <algorithm>

#include "app/app_state.h"
#include "app/data_dir.h"
#include "capture/game_window.h"
#include "capture/hidden_commands.h"
#include "capture/process_snapshot.h"
#include "core/log.h"
#include "platform/file_access.h"
#include "platform/known_folders.h"
#include "platform/process_info.h"
#include "platform/process_probe.h"
#include "platform/window_finder.h"
#include "program/run.h"
#include "services/switches.h"
#include "services/telemetry_queue.h"

namespace orvek::program {

namespace {

display::WidgetPorts program_widget_ports(RunPlatform& platform, capture::HiddenCommands& children,
                                          std::function<bool()> is_game_running, capture::GameWindowTracker& game) {
  display::WidgetPorts ports;
  ports.run_command = [&children](platform::Command command) {
    return children.run_hidden_command(std::move(command));
  };
  ports.data_dir = [] { return app::resolve_data_dir(); };
  ports.local_app_data = [&platform] { return platform.known_folders.path(platform::KnownFolder::local_app_data); };
  ports.executable_path = [&platform]() -> std::optional<std::filesystem::path> {
    auto exe = platform.process.executable_path();
    if (!exe) return std::nullopt;
    return *exe;
  };
  // Version and environment are taken once here; the data folder, the sensor switch and the game
  // checks sit behind lambdas and are asked again at each call.
  ports.app_version = app::app_version();
  ports.sys_sensor_on = [] { return services::switch_on(services::SwitchId::SysSensor); };
  ports.snapshot_lists_game = [&platform]() -> std::optional<bool> {
    const auto processes = capture::snapshot_processes(platform.process_probe);
    // A failed snapshot gives nullopt, so a caller can tell "could not look" from false, which
    // means the list was read and held no game.
    if (!processes) return std::nullopt;
    return std::any_of(processes->begin(), processes->end(), [](const auto& entry) { return entry.is_game; });
  };
  ports.is_game_running = std::move(is_game_running);
  ports.game_processes_found = [&game] { return game.check_game_processes() == capture::ProcessCheck::Found; };
  ports.kill_processes_named = [&platform](std::string_view name) {
    (void)platform.process_probe.kill_processes_named(name);
  };
  ports.record_error_code = [](std::string_view code) { services::record_error_code(code); };
  ports.env = platform::process_env();
  return ports;
}

}  // namespace

ProgramWidget::ProgramWidget(RunPlatform& platform, capture::HiddenCommands& children,
                             std::function<bool()> is_game_running, capture::GameWindowTracker& game)
    : ports_(program_widget_ports(platform, children, std::move(is_game_running), game)),
      pin_(ports_, platform.files, platform.app_hives),
      click_through_(platform.window_finder, platform.window_input,
                     [&platform](std::uint32_t pid) -> std::optional<std::string> {
                       auto name = platform.process_probe.image_name(pid);
                       if (!name) return std::nullopt;
                       return *name;
                     }),
      installer_(ports_, [this](const std::filesystem::path& data_dir) { pin_.pin_widget_in_settings(data_dir); }),
      commands_(installer_) {}

display::WidgetStarters ProgramWidget::starters() {
  return {.start_configuration =
              [this] {
                // A thread that cannot start is logged and nothing more, so setup carries on
                // without the automatic configuration.
                if (!installer_.start_autoconfig_thread()) {
                  log::error("gb-auto", "widget auto-configuration thread could not start");
                }
              },
          .start_click_through = [this] { click_through_.start(); }};
}

}  // namespace orvek::program
