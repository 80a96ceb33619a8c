// A shell without windows that answers a small command set, for the browser
// tests. It prints the sign-in line as the program does and ends with exit
// code 0 on SIGINT or SIGTERM.
#include <pthread.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

#include "core/thread.h"
#include "platform/linux/signals.h"
#include "shell/headless_loop.h"
#include "shell/shell.h"

namespace {

using namespace orvek;

// Gives an empty string when args is no object, the key is absent or the value is no string, so a
// malformed call is still answered. The order of the checks matters: the key is read only once it
// is known to exist.
std::string text_arg(const core::Json& args, const char* key) {
  return args.is_object() && args.contains(key) && args[key].is_string() ? args[key].get<std::string>() : std::string();
}

// An absent payload becomes JSON null, so an event can be sent without one.
core::Json payload_arg(const core::Json& args) {
  return args.is_object() && args.contains("payload") ? args["payload"] : core::Json(nullptr);
}

class TestCommands {
 public:
  explicit TestCommands(shell::Shell& shell) : shell_(shell) {}

  // Returns false for an unknown command and leaves the resolver untouched; a true return means
  // the call was answered or, for "later", that a worker will answer it.
  bool operator()(shell::Invocation& call) {
    const std::string& name = call.command;
    const core::Json& args = call.args;
    if (name == "echo") {
      call.resolver.resolve(args);
    } else if (name == "fail") {
      call.resolver.reject(text_arg(args, "message"));
    } else if (name == "emit" || name == "emit_all") {
      const Status sent = name == "emit" ? shell_.emit_to(text_arg(args, "window"), text_arg(args, "event"), payload_arg(args))
                                         : shell_.emit_all(text_arg(args, "event"), payload_arg(args));
      if (sent) {
        call.resolver.resolve(nullptr);
      } else {
        call.resolver.reject(describe(sent.error()));
      }
    } else if (name == "later") {
      std::lock_guard lock(mutex_);
      // The answer is sent after this call has returned, so the resolver is moved out of the
      // invocation and kept alive by the worker's own reference.
      auto resolver = std::make_shared<shell::Resolver>(std::move(call.resolver));
      workers_.push_back(core::start_thread("orvek-test-later", [resolver](std::stop_token) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        resolver->resolve("later from a worker");
      }));
    } else if (name == "mark") {
      // fetch_add returns the count before the addition, so the first mark answers 1.
      call.resolver.resolve(marks_.fetch_add(1) + 1);
    } else if (name == "marks") {
      call.resolver.resolve(marks_.load());
    } else {
      return false;
    }
    return true;
  }

 private:
  shell::Shell& shell_;
  std::atomic<int> marks_{0};
  std::mutex mutex_;
  std::vector<std::jthread> workers_;
};

}  // namespace

int main() {
  // Comes before anything that starts a thread, because a new thread inherits the signal mask of
  // its creator.
  platform::linux_os::block_termination_signals();
  shell::HeadlessLoop loop;
  shell::Shell app(shell::builtin_shell_config(), {}, loop, nullptr);
  // Declared after the shell and so destroyed before it: the workers are joined while the shell
  // still exists.
  TestCommands commands(app);
  app.set_dispatcher([&commands](shell::Invocation& call) { return commands(call); });
  if (auto started = app.start(); !started) {
    std::fprintf(stderr, "shell did not start: %s\n", describe(started.error()).c_str());
    return 1;
  }
  std::printf("Orvek main window: %s\n", app.sign_in_url().c_str());
  // Output to a pipe is buffered, so without the flush a waiting reader would not see the line.
  std::fflush(stdout);
  std::jthread signals = core::start_thread("orvek-signals", [&app](std::stop_token stop) {
    const pthread_t self = pthread_self();
    // At the end of main the jthread requests a stop, and this callback signals the waiting thread
    // to wake it. The stop check below then tells that wake-up from a real termination signal.
    std::stop_callback wake(stop, [self] { pthread_kill(self, SIGTERM); });
    platform::linux_os::wait_for_termination();
    if (!stop.stop_requested()) app.exit(0);
  });
  return app.run().exit_code;
}
