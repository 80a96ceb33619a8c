/*
 * Passes emit, minimise and exit requests straight to the shell: no event name, window label or
 * payload is changed or checked here, and each Status comes back as the shell gave it.
 */
#include "app/app_handle.h"
#include "shell/shell.h"

namespace orvek::app {

Status ShellAppHandle::emit_all(std::string_view event, const core::Json& payload) {
  return shell_.emit_all(event, payload);
}

Status ShellAppHandle::emit_to(std::string_view window, std::string_view event, const core::Json& payload) {
  return shell_.emit_to(window, event, payload);
}

Status ShellAppHandle::emit_all_held(std::string_view event, const core::Json& payload) {
  return shell_.emit_all_held(event, payload);
}

Status ShellAppHandle::minimise(std::string_view window) { return shell_.minimise(window); }

void ShellAppHandle::exit(int exit_code) { shell_.exit(exit_code); }

}  // namespace orvek::app
