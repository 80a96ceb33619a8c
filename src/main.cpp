// Composition root: the only place that builds the platform implementations
// and hands them to the rest of the program.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stop_token>

#include "core/clock.h"
#include "core/log.h"
#include "core/log_backend.h"
#include "core/thread.h"
#include "platform/linux/gtk_ui_loop.h"
#include "platform/linux/gtk_web_windows.h"
#include "platform/linux/process_restart.h"
#include "platform/linux/signals.h"
#include "shell/headless_loop.h"
#include "shell/shell.h"

namespace {

using namespace orvek;

std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// The hosts the pages may reach. Read straight from the environment until the
// settings accessors take this over.
shell::CspSources csp_sources() {
  return {env_text("ORVEK_SERVICE_URL"), env_text("ORVEK_ACCOUNT_URL"), env_text("ORVEK_ASSET_URL")};
}

// Some libraries start threads of their own before main() can block the
// termination signals in them. A signal the kernel hands to such a thread
// lands here and is passed on to the watcher, which takes it with sigwait().
std::atomic<pthread_t> g_watcher{0};
std::atomic<int> g_early_signal{0};

extern "C" void forward_termination_signal(int signal_number) {
  const pthread_t watcher = g_watcher.load();
  if (watcher != 0) {
    pthread_kill(watcher, signal_number);
  } else {
    g_early_signal.store(signal_number);
  }
}

void install_signal_forwarding() {
  struct sigaction action {};
  action.sa_handler = &forward_termination_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// Turns SIGINT and SIGTERM into an orderly exit with code 0.
std::jthread start_signal_watch(shell::Shell& app) {
  return core::start_thread("orvek-signals", [&app](std::stop_token stop) {
    const pthread_t self = pthread_self();
    g_watcher.store(self);
    std::stop_callback wake(stop, [self] { pthread_kill(self, SIGTERM); });
    const int early = g_early_signal.load();
    const int signal_number = early != 0 ? early : platform::linux_os::wait_for_termination();
    g_watcher.store(0);
    if (stop.stop_requested()) return;
    log::info("boot", "signal {} received, exiting", signal_number);
    app.exit(0);
  });
}

}  // namespace

int main(int, char** argv) {
  platform::linux_os::block_termination_signals();
  install_signal_forwarding();
  (void)core::monotonic_ms();
  log::info("boot", "Orvek {} started", ORVEK_VERSION);

  std::unique_ptr<platform::UiLoop> loop;
  std::unique_ptr<platform::WebWindows> windows;
  if (auto gtk = platform::linux_os::GtkUiLoop::open()) {
    loop = std::move(*gtk);
    windows = std::make_unique<platform::linux_os::GtkWebWindows>();
  } else {
    log::info("boot", "no display ({}); running without windows", describe(gtk.error()));
    loop = std::make_unique<shell::HeadlessLoop>();
  }

  shell::RunOutcome outcome;
  {
    shell::Shell app(shell::builtin_shell_config(), csp_sources(), *loop, windows.get());
    if (auto started = app.start(); !started) {
      log::error("boot", "the shell did not start: {}", describe(started.error()));
      log::flush();
      return 1;
    }
    if (app.is_headless()) {
      // Standard output only: the link signs a browser in, so it must never reach a log file.
      std::printf("Orvek main window: %s\n", app.sign_in_url().c_str());
      std::fflush(stdout);
    }
    std::jthread signals = start_signal_watch(app);
    outcome = app.run();
  }
  windows.reset();
  loop.reset();

  if (outcome.restart) {
    const Status restarted = platform::linux_os::restart_process(argv);
    log::error("boot", "restart failed: {}", describe(restarted.error()));
  }
  log::flush();
  return outcome.exit_code;
}
