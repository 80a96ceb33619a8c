#pragma once
// The one door from the pages' command calls to the back end. It recognises
// the 24 command names, reads each command's arguments and runs its handler,
// either at once on the UI thread (answered before dispatch_command returns)
// or as a task on the task runner (answered from the task's thread), and
// answers every call it takes exactly once through the call's resolver.
//
// A handler that throws on the UI thread is left to the shell's command
// edge, which rejects the call; a task handler that throws is caught on its
// thread, reported like any thread failure, and rejects its call.

#include <string>
#include <string_view>

#include "app/command_handlers.h"
#include "app/command_table.h"
#include "app/task_runner.h"
#include "shell/invocation.h"
#include "shell/shell.h"

namespace orvek::app {

class AppHandle;

/// The rejection of start_watching, stop_watching or end_match_now whose
/// task failed: "izleme yaşam döngüsü görevi çöktü: " and the description,
/// or "watch lifecycle task crashed: " and it when the UI is in English.
[[nodiscard]] std::string lifecycle_task_failed_text(std::string_view description, bool english);

/// The rejection of any other task command that failed:
/// "Command <name> failed: " and the description.
[[nodiscard]] std::string task_failed_text(std::string_view command, std::string_view description);

/// How a failed task is described: "task panicked with message \"<what>\"",
/// "task panicked" (no message), or "task was cancelled".
[[nodiscard]] std::string task_panic_description(std::string_view what);
inline constexpr std::string_view kTaskCancelled = "task was cancelled";

/// What the page sees for a handler's error: its detail, or its code when
/// the detail is empty.
[[nodiscard]] std::string rejection_text(const Error& error);

class CommandDispatcher {
 public:
  /// All three must outlive the dispatcher. A task holds the handlers and
  /// the application handle (not the dispatcher), so the task runner must be
  /// shut down before those two go away.
  CommandDispatcher(CommandHandlers& handlers, AppHandle& app, TaskRunner& tasks)
      : handlers_(handlers), app_(app), tasks_(tasks) {}
  CommandDispatcher(const CommandDispatcher&) = delete;
  CommandDispatcher& operator=(const CommandDispatcher&) = delete;

  /// UI thread. True when the name is one of the commands: the call is then
  /// taken over (a task command's invocation is moved out of `call`) and
  /// answered exactly once. False leaves `call` untouched.
  bool dispatch_command(shell::Invocation& call);

  /// For Shell::set_dispatcher; the dispatcher must outlive the shell.
  [[nodiscard]] shell::Dispatcher shell_dispatcher();

 private:
  void start_task(const CommandSpec& spec, shell::Invocation& call);

  CommandHandlers& handlers_;
  AppHandle& app_;
  TaskRunner& tasks_;
};

}  // namespace orvek::app
