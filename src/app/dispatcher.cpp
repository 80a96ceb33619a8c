#include "app/dispatcher.h"

#include <exception>
#include <memory>
#include <optional>

#include "app/app_state.h"
#include "core/log.h"
#include "core/thread.h"

namespace orvek::app {

namespace {

constexpr std::string_view kLifecycleFailedTr = "izleme yaşam döngüsü görevi çöktü: ";
constexpr std::string_view kLifecycleFailedEn = "watch lifecycle task crashed: ";

void answer(shell::Resolver& resolver, CommandReply reply) {
  if (reply) {
    resolver.resolve(std::move(*reply));
  } else {
    resolver.reject(rejection_text(reply.error()));
  }
}

std::string failed_text(const CommandSpec& spec, std::string_view description) {
  if (spec.runs != CommandRuns::lifecycle_task) return task_failed_text(spec.name, description);
  return lifecycle_task_failed_text(description, app_state().ui_english.load());
}

void run_task(const CommandSpec& spec, shell::Invocation& call, CommandHandlers& handlers, AppHandle& app,
              std::stop_token stop) {
  // A task the runner's shutdown reached before it began does not start a
  // watch (or anything else) on the way out.
  if (stop.stop_requested()) {
    call.resolver.reject(failed_text(spec, kTaskCancelled));
    return;
  }
  std::optional<CommandReply> reply;
  std::string what;
  // The handler's failure goes through the thread's own failure report (log,
  // count, panic hook) like any other thread's; only the call's rejection is
  // ours to send.
  const bool completed = core::run_thread_body(core::current_thread_name(), [&] {
    try {
      ArgReader in(call.args, spec.name);
      reply = spec.route(in, handlers, app);
    } catch (const std::exception& e) {
      what = e.what();
      throw;
    }
  });
  if (completed && reply) {
    answer(call.resolver, std::move(*reply));
    return;
  }
  const std::string description = task_panic_description(what);
  log::error("ipc", "{} task failed: {}", spec.name, description);
  call.resolver.reject(failed_text(spec, description));
}

}  // namespace

std::string lifecycle_task_failed_text(std::string_view description, bool english) {
  return std::string(english ? kLifecycleFailedEn : kLifecycleFailedTr) + std::string(description);
}

std::string task_failed_text(std::string_view command, std::string_view description) {
  return "Command " + std::string(command) + " failed: " + std::string(description);
}

std::string task_panic_description(std::string_view what) {
  if (what.empty()) return "task panicked";
  return "task panicked with message " + core::dump_json(core::Json(std::string(what)));
}

std::string rejection_text(const Error& error) { return error.detail.empty() ? error.code : error.detail; }

bool CommandDispatcher::dispatch_command(shell::Invocation& call) {
  const CommandSpec* spec = find_command(call.command);
  if (spec == nullptr) return false;
  if (spec->runs != CommandRuns::inline_call) {
    start_task(*spec, call);
    return true;
  }
  ArgReader in(call.args, spec->name);
  answer(call.resolver, spec->route(in, handlers_, app_));
  return true;
}

shell::Dispatcher CommandDispatcher::shell_dispatcher() {
  return [this](shell::Invocation& call) { return dispatch_command(call); };
}

void CommandDispatcher::start_task(const CommandSpec& spec, shell::Invocation& call) {
  auto taken = std::make_shared<shell::Invocation>(std::move(call));
  const CommandSpec* task_spec = &spec;
  const Status started =
      tasks_.spawn([task_spec, taken, &handlers = handlers_, &app = app_](std::stop_token stop) {
        run_task(*task_spec, *taken, handlers, app, std::move(stop));
      });
  if (started) return;
  log::error("ipc", "{} could not be started: {}", spec.name, describe(started.error()));
  if (started.error().code == "runner_stopped") {
    taken->resolver.reject("Orvek is shutting down");
  } else {
    taken->resolver.reject(failed_text(spec, started.error().detail));
  }
}


}  // namespace orvek::app
