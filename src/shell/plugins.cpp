/*
 * Answers the calls whose names begin with "plugin:". A handler registered for the plugin part of
 * the name goes first, then the built-in commands, and a name that matches neither is rejected as
 * not found. The built-in ones check their arguments, act through the Shell and answer through the
 * call's resolver with a value or an error text.
 */
#include "shell/plugins.h"

#include "shell/shell.h"

namespace orvek::shell {

namespace {

std::string window_error_text(const Error& error, std::string_view label) {
  if (error.code == "unknown_window") return "window " + std::string(label) + " not found";
  if (error.code == "headless") return "Orvek runs without windows (no display)";
  return describe(error);
}

void answer(Invocation& call, const Status& done, std::string_view label) {
  if (done) {
    call.resolver.resolve(nullptr);
  } else {
    call.resolver.reject(window_error_text(done.error(), label));
  }
}

void emit_from_page(Shell& shell, Invocation& call) {
  const core::Json& args = call.args;
  if (!args.is_object() || !args.contains("event") || !args["event"].is_string()) {
    call.resolver.reject("plugin:event|emit needs a text \"event\"");
    return;
  }
  const std::string event = args["event"].get<std::string>();
  // A missing payload goes out as null, so listeners see the key either way.
  const core::Json payload = args.contains("payload") ? args["payload"] : core::Json(nullptr);
  const Status sent = shell.emit_all(event, payload);
  if (sent) {
    call.resolver.resolve(nullptr);
  } else {
    call.resolver.reject("invalid event name: " + event);
  }
}

void window_op(Shell& shell, Invocation& call, std::string_view op) {
  const core::Json& args = call.args;
  if (!args.is_object() || !args.contains("label") || !args["label"].is_string()) {
    call.resolver.reject("plugin:window|" + std::string(op) + " needs a text \"label\"");
    return;
  }
  const std::string label = args["label"].get<std::string>();
  if (op == "show") return answer(call, shell.show(label), label);
  if (op == "hide") return answer(call, shell.hide(label), label);
  // The caller passes only show, hide or minimize, so what is left here is minimize.
  answer(call, shell.minimise(label), label);
}

}  // namespace

std::string command_not_found_text(std::string_view command) { return "Command " + std::string(command) + " not found"; }

void run_plugin_command(Shell& shell, Invocation& call) {
  const std::string_view name = call.command;
  const std::size_t bar = name.find('|');
  // The prefix is 7 characters long: in "plugin:app|version" the bar is at 10 and substr(7, 3)
  // gives "app". The caller must have checked the prefix, which also keeps `bar - 7` from
  // wrapping. Without a bar the plugin name is empty.
  const std::string_view plugin = bar == std::string_view::npos ? std::string_view{} : name.substr(7, bar - 7);
  // Looked up before the built-in names, so a plugin registered as "app" takes over every
  // "plugin:app|" command, and answering is then its task.
  if (const PluginHandler* handler = shell.find_plugin(plugin)) {
    (*handler)(call);
    return;
  }
  if (name == "plugin:app|version") {
    call.resolver.resolve(shell.config().version);
  } else if (name == "plugin:process|restart") {
    // The reply goes out before the restart is asked for, since the shutdown that follows stops
    // the transport carrying it.
    call.resolver.resolve(nullptr);
    shell.restart();
  } else if (name == "plugin:event|emit") {
    emit_from_page(shell, call);
  } else if (name == "plugin:window|show" || name == "plugin:window|hide" || name == "plugin:window|minimize") {
    window_op(shell, call, name.substr(name.find('|') + 1));
  } else {
    call.resolver.reject(command_not_found_text(name));
  }
}

}  // namespace orvek::shell
