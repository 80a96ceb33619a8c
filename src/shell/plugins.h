#pragma once
// The shell's own commands, all named "plugin:<plugin>|<command>". They are
// answered by the shell and never reach the program's dispatcher:
//   plugin:app|version          the configured version text
//   plugin:process|restart      starts the program afresh
//   plugin:event|emit           {event, payload}: an event to every window
//   plugin:window|show|hide|minimize  {label}: the window of that label
// and those of the plugins registered with Shell::add_plugin (the updater).

#include <string_view>

#include "shell/invocation.h"

namespace orvek::shell {

class Shell;

[[nodiscard]] inline bool is_plugin_command(std::string_view command) { return command.rfind("plugin:", 0) == 0; }

/// Answers one plugin call on the UI thread.
void run_plugin_command(Shell& shell, Invocation& call);

/// "Command <name> not found", the answer to a name nobody knows.
[[nodiscard]] std::string command_not_found_text(std::string_view command);

}  // namespace orvek::shell
