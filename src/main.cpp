// Composition root: the only place that builds the platform implementations
// and hands them to the rest of the program.
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "app/data_dir.h"
#include "app/data_files.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/log_backend.h"
#include "core/thread.h"
#include "platform/linux/crash_handler_linux.h"
#include "platform/linux/env_known_folders.h"
#include "platform/linux/file_app_hives.h"
#include "platform/linux/file_registry.h"
#include "platform/linux/gtk_overlay_surface.h"
#include "platform/linux/gtk_ui_loop.h"
#include "platform/linux/gtk_web_windows.h"
#include "platform/linux/linux_system_sensors.h"
#include "platform/linux/os_info_linux.h"
#include "platform/linux/posix_command_runner.h"
#include "platform/linux/posix_files.h"
#include "platform/linux/proc_process_probe.h"
#include "platform/linux/process_info_linux.h"
#include "platform/linux/process_restart.h"
#include "platform/linux/process_setup_linux.h"
#include "platform/linux/raw_files_linux.h"
#include "platform/linux/signals.h"
#include "platform/linux/tesseract_ocr.h"
#include "platform/linux/x11_display_sensors.h"
#include "platform/linux/x11_screen_capture.h"
#include "platform/linux/x11_window_capture.h"
#include "platform/linux/x11_window_finder.h"
#include "platform/linux/x11_window_input.h"
#include "program/run.h"
#include "services/report_store.h"
#include "services/settings.h"
#include "shell/headless_loop.h"
#include "shell/shell.h"

namespace {

using namespace orvek;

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

// Without a display nothing can be listed; window detection then falls back
// to the process table.
class NoDisplayWindowFinder final : public platform::WindowFinder {
 public:
  Result<std::vector<platform::TopLevelWindow>> list_windows() override { return fail("window_list_failed", kWhy); }
  Result<platform::WindowStatus> window_status(platform::WindowId) override { return fail("window_query_failed", kWhy); }
  Result<platform::WindowId> foreground_window() override { return fail("window_query_failed", kWhy); }
  Result<platform::Rect> client_rect_on_screen(platform::WindowId) override {
    return fail("window_query_failed", kWhy);
  }

 private:
  static constexpr const char* kWhy = "no display";
};

std::unique_ptr<platform::WindowFinder> open_window_finder() {
  if (auto x11 = platform::linux_os::X11WindowFinder::open()) return std::move(*x11);
  return std::make_unique<NoDisplayWindowFinder>();
}

// The shell's start-up companion: the one-time link for a browser when there
// are no windows, and the signal watch.
std::jthread on_shell_started(shell::Shell& app) {
  if (app.is_headless()) {
    // Standard output only: the link signs a browser in, so it must never reach a log file.
    std::printf("Orvek main window: %s\n", app.sign_in_url().c_str());
    std::fflush(stdout);
  }
  return start_signal_watch(app);
}

}  // namespace

// The environment, except that the folders of our own settings come from the
// settings, so a build-time default applies when the variable is not set.
platform::EnvLookup environment_with_settings() {
  return [env = platform::process_env()](std::string_view name) -> std::optional<std::string> {
    if (name == "ORVEK_PROGRAM_DATA") return services::program_data_dir();
    if (name == "ORVEK_REGISTRY_ROOT") return services::registry_root_dir();
    return env(name);
  };
}

int main(int argc, char** argv) {
  // Everything this program writes is the user's alone: the data folder
  // holds the account's session, written partly by the web views' own code.
  ::umask(077);
  platform::linux_os::block_termination_signals();
  install_signal_forwarding();
  (void)core::monotonic_ms();

  // The panic hook keeps using the crash handler until the process is gone.
  static platform::linux_os::LinuxCrashHandler crash_handler;
  platform::linux_os::LinuxProcessInfo process;
  // The store's own copy: its retry thread may still claim rows after main's locals are gone.
  services::pending_match_store().set_lease_owner(services::process_lease_owner(platform::make_local_process_info()));
  platform::linux_os::LinuxProcessSetup process_setup;
  platform::linux_os::LinuxOsInfo os;
  platform::linux_os::LinuxRawFiles raw_files;
  platform::linux_os::PosixFileAccess files;
  const platform::EnvLookup env = environment_with_settings();
  platform::linux_os::EnvKnownFolders known_folders(env);
  platform::linux_os::FileRegistry registry(
      platform::linux_os::registry_root(env, app::data_dir_for(app::process_data_dir_sources())));
  platform::linux_os::ProcProcessProbe process_probe;
  platform::x11::X11WindowCapture window_capture;
  platform::x11::X11ScreenCapture screen_capture;
  platform::linux_os::PosixCommandRunner command_runner;
  platform::linux_os::TesseractBackend ocr;
  platform::linux_os::LinuxSystemSensors sensors;
  platform::x11::X11DisplaySensors displays;

  std::unique_ptr<platform::UiLoop> loop;
  std::unique_ptr<platform::WebWindows> windows;
  if (auto gtk = platform::linux_os::GtkUiLoop::open()) {
    loop = std::move(*gtk);
    windows = std::make_unique<platform::linux_os::GtkWebWindows>(app::data_dir_for(app::process_data_dir_sources()) /
                                                                  app::files::kShellWebData);
  } else {
    log::info("boot", "no display ({}); running without windows", describe(gtk.error()));
    loop = std::make_unique<shell::HeadlessLoop>();
  }
  std::unique_ptr<platform::WindowFinder> window_finder = open_window_finder();
  platform::linux_os::FileAppHives app_hives;
  std::unique_ptr<platform::WindowInput> window_input;
  if (auto x11 = platform::x11::X11WindowInput::open()) window_input = std::move(*x11);
  std::function<std::unique_ptr<platform::OverlaySurface>()> overlay_windows;
  if (windows) {
    overlay_windows = [ui = loop.get()] { return std::make_unique<platform::linux_os::GtkOverlaySurface>(*ui); };
  }

  shell::RunOutcome outcome;
  {
    program::RunPlatform platform{
        .crash_handler = crash_handler,
        .process = process,
        .process_setup = process_setup,
        .os = os,
        .raw_files = raw_files,
        .files = files,
        .known_folders = known_folders,
        .registry = registry,
        .app_hives = app_hives,
        .window_finder = *window_finder,
        .process_probe = process_probe,
        .window_capture = window_capture,
        .screen_capture = screen_capture,
        .command_runner = command_runner,
        .ocr = ocr,
        .sensors = sensors,
        .displays = displays,
        .loop = *loop,
        .windows = windows.get(),
        .overlay_windows = overlay_windows,
        .window_input = window_input.get(),
    };
    program::RunOptions options;
    options.args.assign(argv, argv + argc);
    options.on_shell_started = &on_shell_started;
    outcome = program::run(platform, std::move(options));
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
