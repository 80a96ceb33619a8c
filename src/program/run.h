#pragma once
// The whole life of the desktop program. main() builds the platform
// implementations and calls run(), which prepares the process in a fixed
// order (panic hook, web-view environment, start-up switches, calibration
// clean-up, data folder and runtime log, the previous session's markers, the
// start-up lines), builds the shell with the setup step, the close rule, the
// command dispatcher and the exit path, and hands the main thread to the
// shell's event loop until the program ends.

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/thread.h"
#include "shell/shell.h"

namespace orvek::platform {
class AppHives;
class CommandRunner;
class CrashHandler;
class DisplaySensors;
class FileAccess;
class KnownFolders;
class OcrBackend;
class OsInfo;
class OverlaySurface;
class ProcessInfo;
class ProcessProbe;
class ProcessSetup;
class RawFiles;
class Registry;
class ScreenCaptureBackend;
class SystemSensors;
class UiLoop;
class WebWindows;
class WindowCaptureBackend;
class WindowFinder;
class WindowInput;
}  // namespace orvek::platform

namespace orvek::program {

/// The platform implementations main() built; each outlives run().
struct RunPlatform {
  platform::CrashHandler& crash_handler;
  platform::ProcessInfo& process;
  platform::ProcessSetup& process_setup;
  platform::OsInfo& os;
  platform::RawFiles& raw_files;
  platform::FileAccess& files;
  platform::KnownFolders& known_folders;
  platform::Registry& registry;
  /// Application hives (Game Bar's settings.dat).
  platform::AppHives& app_hives;
  platform::WindowFinder& window_finder;
  platform::ProcessProbe& process_probe;
  platform::WindowCaptureBackend& window_capture;
  platform::ScreenCaptureBackend& screen_capture;
  /// Hidden child commands (the desktop opener among them).
  platform::CommandRunner& command_runner;
  /// What the watch reads the game with and measures itself by.
  platform::OcrBackend& ocr;
  platform::SystemSensors& sensors;
  platform::DisplaySensors& displays;
  platform::UiLoop& loop;
  /// nullptr without a display: the shell then runs headless.
  platform::WebWindows* windows = nullptr;
  /// Makes one native overlay window; empty without a display, and the
  /// native overlay host then fails to start (the web-view window takes over).
  std::function<std::unique_ptr<platform::OverlaySurface>()> overlay_windows;
  /// Pointer input of other programs' windows (the widget's click-through);
  /// nullptr without a display.
  platform::WindowInput* window_input = nullptr;
};

struct RunOptions {
  /// The command line, the program path first.
  std::vector<std::string> args;
  /// Told of every thread panic after its report is written.
  core::PanicHook next_panic_hook;
  /// Called on the UI thread once the shell has started, before its loop
  /// runs; the thread it returns is stopped and joined before the shell goes.
  std::function<std::jthread(shell::Shell&)> on_shell_started;
};

/// The stack the shell is built on.
inline constexpr std::size_t kShellContextStackBytes = 8u * 1024 * 1024;
inline constexpr const char* kWebViewBackgroundVariable = "WEBVIEW2_DEFAULT_BACKGROUND_COLOR";
inline constexpr const char* kTransparentBackground = "00000000";
/// The exit code when building the shell failed on its own thread.
inline constexpr int kShellContextPanicExitCode = 101;

/// Main thread. Returns when the event loop has ended, with its exit code
/// and whether the program asked to be started again.
[[nodiscard]] shell::RunOutcome run(RunPlatform& platform, RunOptions options);

}  // namespace orvek::program
